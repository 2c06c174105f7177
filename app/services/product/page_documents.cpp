#include "app/services/product/page_documents.h"

#include <QThreadPool>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/domain/text.h"
#include "app/platform/thread_name.h"

namespace kovra {

// Where a reader's answers go: its context while the reader lives.
struct ThreadedPageDocumentReader::Link {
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

ThreadedPageDocumentReader::ThreadedPageDocumentReader(QObject* context) : link_(std::make_shared<Link>()) {
  link_->context = context;
}

ThreadedPageDocumentReader::~ThreadedPageDocumentReader() {
  std::lock_guard lock(link_->mutex);
  link_->context = nullptr;
}

void ThreadedPageDocumentReader::read(std::string text, std::size_t max_characters, Read done) {
  run_on_page_document_thread([link = link_, text = std::move(text), max_characters, done = std::move(done)]() mutable {
    PageDocument document;
    try {
      if (std::optional<Json> read = read_page_document(text, max_characters)) {
        document = share_page_document(std::move(*read));
      }
    } catch (...) {
      // Out of memory for an enormous answer: as if no document had come.
    }
    text = std::string();
    // The reader cannot go while its answer is being posted.
    std::lock_guard lock(link->mutex);
    if (!link->context) return;
    QMetaObject::invokeMethod(
        link->context,
        [link, done = std::move(done), document = std::move(document)]() mutable {
          // The reader may have gone since, on this very thread.
          if (!link->live()) return;
          // Nothing leaves an event handler.
          try {
            done(std::move(document));
          } catch (...) {
          }
        },
        Qt::QueuedConnection);
  });
}

}  // namespace kovra
