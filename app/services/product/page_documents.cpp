#include "app/services/product/page_documents.h"

#include <QThreadPool>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/domain/text.h"
#include "app/platform/thread_name.h"

namespace kovra {
namespace {

// Whether `text` holds more than `limit` code points, counted no further
// than needed; a lone surrogate is one.
bool longer_than(const QString& text, std::size_t limit) {
  const auto units = static_cast<std::size_t>(text.size());
  if (units <= limit) return false;
  // Every code point takes one or two units.
  if ((units + 1) / 2 > limit) return true;
  std::size_t count = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) ++at;
    if (++count > limit) return true;
  }
  return false;
}

}  // namespace

// Where the work's `done`s go: their context while the work object lives.
struct ThreadedPageWork::Link {
  std::mutex mutex;
  QObject* context = nullptr;

  bool live() {
    std::lock_guard lock(mutex);
    return context != nullptr;
  }
};

std::optional<Json> read_page_document(std::string_view text, std::size_t max_characters) {
  // A byte count within the limit is a character count within it.
  if (text.size() > max_characters && text::code_point_count(text) > max_characters) return std::nullopt;
  try {
    Json parsed = json::parse_strict(text);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<Json> read_page_document(const PageAnswer& answer, std::size_t max_characters) {
  if (longer_than(answer, max_characters)) return std::nullopt;
  return read_page_document(answer.toStdString(), max_characters);
}

void run_on_page_document_thread(std::function<void()> job) {
  // Never destroyed: a document may still be let go of while the process ends.
  static QThreadPool* const pool = [] {
    auto* threads = new QThreadPool();
    threads->setMaxThreadCount(1);
    return threads;
  }();
  pool->start([job = std::move(job)] {
    platform::set_current_thread_name("product-pages");
    job();
  });
}

ThreadedPageWork::ThreadedPageWork(QObject* context) : link_(std::make_shared<Link>()) { link_->context = context; }

ThreadedPageWork::~ThreadedPageWork() {
  std::lock_guard lock(link_->mutex);
  link_->context = nullptr;
}

void ThreadedPageWork::run(std::function<void()> work, std::function<void()> done) {
  run_on_page_document_thread([link = link_, work = std::move(work), done = std::move(done)]() mutable {
    // Nothing leaves a job: out of memory for an enormous answer is as if
    // the work had found nothing.
    try {
      work();
    } catch (...) {
    }
    work = nullptr;
    // The work object cannot go while its `done` is being posted.
    std::lock_guard lock(link->mutex);
    if (!link->context) return;
    QMetaObject::invokeMethod(
        link->context,
        [link, done = std::move(done)]() mutable {
          // The work object may have gone since, on this very thread.
          if (!link->live()) return;
          // Nothing leaves an event handler.
          try {
            done();
          } catch (...) {
          }
        },
        Qt::QueuedConnection);
  });
}

}  // namespace kovra
