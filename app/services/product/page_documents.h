#pragma once
// The product tab's work on what its pages answer and on its history file,
// off the UI thread. A page decides how large its answers are (up to 14 M
// characters), and converting, measuring, reading, checking, copying and
// destroying a document all cost time in proportion: none of it may hold up
// the window. So the UI thread never looks inside a document: it passes
// documents on as shared pointers and acts on small findings that the work
// worked out beside them, at a cost that does not grow with the answer.
//
// The window runs the work on one thread for the process, "product-pages",
// one job at a time in the order given, so jobs that read and change the
// same document never overlap. A PageDocument is shared and, whoever lets
// go of it last, destroyed on that thread too. Tests run the work by hand.

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/json.h"

namespace kovra {

// A document read from a page script's answer; never changed once shared.
using PageDocument = std::shared_ptr<const Json>;

// A page script's answer as the engine handed it over: its text, shared with
// the engine's own value, neither converted nor measured yet.
using PageAnswer = QString;

// A page snapshot as the capture browser hands it over: the page's own
// document and, after a web-product phase, the packet that phase gathered
// (the one more payload entry after the page's own), both shared as they
// are, never copied; and whether the capture takes it as final.
struct PageSnapshot {
  PageDocument page;
  PageDocument web_product;
  bool accept_partial = false;
};

// The answer `text` as a JSON object of at most `max_characters` characters
// (code points), or nothing for any other text.
std::optional<Json> read_page_document(std::string_view text, std::size_t max_characters);
// The same for an answer as the engine handed it over, measured before it is
// converted (a lone surrogate counts as one character).
std::optional<Json> read_page_document(const PageAnswer& answer, std::size_t max_characters);

// Runs `job` on the page documents' thread: one thread for the process,
// "product-pages", jobs in the order given. It lives as long as the process.
void run_on_page_document_thread(std::function<void()> job);

// `value` shared; the last owner to let go has it destroyed on the page
// documents' thread.
template <typename T>
std::shared_ptr<T> shared_off_thread(T value) {
  return std::shared_ptr<T>(new T(std::move(value)),
                            [](T* doomed) { run_on_page_document_thread([doomed] { delete doomed; }); });
}

inline PageDocument share_page_document(Json document) { return shared_off_thread(std::move(document)); }

// Where the product tab runs its work on documents and files.
class PageWork {
 public:
  virtual ~PageWork() = default;
  // Runs `work` off the UI thread, then `done` on the UI thread: queued,
  // never within this call, and never once this object is gone (`done` is
  // then let go of unrun). Jobs run one at a time in the order given, and
  // each `done` after the `done`s of the jobs given before it.
  virtual void run(std::function<void()> work, std::function<void()> done) = 0;
};

// Runs `work` by `pages` and hands its result to `done`; `failed` stands in
// for the result of a `work` that throws. Nothing leaves either.
template <typename Result, typename Work, typename Done>
void run_page_work(PageWork& pages, Work work, Done done, Result failed = Result()) {
  auto result = std::make_shared<std::optional<Result>>();
  pages.run(
      [result, work = std::move(work), failed = std::move(failed)]() mutable {
        try {
          result->emplace(work());
        } catch (...) {
          result->emplace(std::move(failed));
        }
      },
      [result, done = std::move(done)]() mutable {
        if (*result) done(std::move(**result));
      });
}

// The window's way: work on the page documents' thread, `done` queued to the
// thread of `context`. Whatever a `done` that never runs holds goes with it
// on the page documents' thread.
class ThreadedPageWork final : public PageWork {
 public:
  // Built and destroyed on the UI thread; `context`, an object of that
  // thread, must outlive this object.
  explicit ThreadedPageWork(QObject* context);
  ~ThreadedPageWork() override;
  ThreadedPageWork(const ThreadedPageWork&) = delete;
  ThreadedPageWork& operator=(const ThreadedPageWork&) = delete;

  void run(std::function<void()> work, std::function<void()> done) override;

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

}  // namespace kovra

Q_DECLARE_METATYPE(kovra::PageSnapshot)
