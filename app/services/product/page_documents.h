#pragma once
// The capture browser's page-script answers as JSON documents, read and torn
// down off the UI thread. A page decides how large its answers are (up to
// 14 M characters), and reading, copying and destroying a document all cost
// time in proportion: none of it may hold up the window.
//
// A PageDocument is shared and, whoever lets go of it last, destroyed on the
// page documents' own thread. The window's reader parses there too and hands
// each document back on the UI thread; tests read by hand.

#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/json.h"

namespace kovra {

using PageDocument = std::shared_ptr<Json>;

// The answer `text` as a JSON object of at most `max_characters` characters
// (code points), or nothing for any other text.
std::optional<Json> read_page_document(std::string_view text, std::size_t max_characters);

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

// How the capture reads the answers of its page scripts.
class PageDocumentReader {
 public:
  // The document, or null when the answer was no JSON object within its limit.
  using Read = std::function<void(PageDocument document)>;

  virtual ~PageDocumentReader() = default;
  // Reads `text` (see read_page_document); `done` runs later, on the UI thread.
  virtual void read(std::string text, std::size_t max_characters, Read done) = 0;
};

// The window's reader: parses on the page documents' thread and runs `done`
// on the thread of `context`, queued, never once the reader is gone. A
// document nobody takes then is destroyed off that thread as well.
class ThreadedPageDocumentReader final : public PageDocumentReader {
 public:
  // Built and destroyed on the UI thread; `context`, an object of that
  // thread, must outlive the reader.
  explicit ThreadedPageDocumentReader(QObject* context);
  ~ThreadedPageDocumentReader() override;
  ThreadedPageDocumentReader(const ThreadedPageDocumentReader&) = delete;
  ThreadedPageDocumentReader& operator=(const ThreadedPageDocumentReader&) = delete;

  void read(std::string text, std::size_t max_characters, Read done) override;

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

}  // namespace kovra
