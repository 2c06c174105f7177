#include "app/ui/download/history_saving.h"

#include <QTimer>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "app/platform/posix_file.h"
#include "app/services/intake/status_notice.h"

namespace kovra {

HistorySaving::HistorySaving(std::shared_ptr<LocalHistoryStore> store, HistoryWriter::Executor executor,
                             TaskRecords& records)
    : records_(records) {
  // Outcomes come back on the UI thread; one still on its way when the
  // page goes is dropped with it.
  writer_ = std::make_unique<HistoryWriter>(
      std::move(store),
      [this](const HistoryWriter::Outcome& outcome) {
        QMetaObject::invokeMethod(this, [this, outcome] { written(outcome); }, Qt::QueuedConnection);
      },
      std::move(executor));
}

void HistorySaving::attach(QTimer* flush_timer, Hooks hooks) {
  flush_timer_ = flush_timer;
  hooks_ = std::move(hooks);
  flush_timer_->setSingleShot(true);
  flush_timer_->setInterval(HISTORY_PROGRESS_FLUSH_INTERVAL_MS);
  connect(flush_timer_, &QTimer::timeout, this, [this] { flush(); });
}

void HistorySaving::open() {
  open_ = true;
  if (dirty_) flush();
}

bool HistorySaving::queue(bool immediate) {
  dirty_ = true;
  if (immediate) return flush();
  if (!flush_timer_->isActive()) flush_timer_->start(HISTORY_PROGRESS_FLUSH_INTERVAL_MS);
  return true;
}

bool HistorySaving::persist() {
  dirty_ = true;
  return flush();
}

bool HistorySaving::flush() {
  flush_timer_->stop();
  if (!dirty_ || !open_) return true;
  try {
    ticket_ = records_.empty() ? writer_->clear() : writer_->save(records_.snapshot());
  } catch (...) {
    // Nothing was handed over (no memory, no thread); the next change tries again.
    return false;
  }
  dirty_ = false;
  return true;
}

void HistorySaving::clear(SharedTasks released) {
  flush_timer_->stop();
  dirty_ = false;
  retry_attempts_ = 0;
  // The notice follows once the file is gone (written).
  try {
    ticket_ = clear_ticket_ = writer_->clear(std::move(released));
  } catch (const std::exception&) {
    // Nothing was handed over: the file stays until a later save replaces it.
  }
}

void HistorySaving::finish() { writer_->finish(); }

void HistorySaving::written(const HistoryWriter::Outcome& outcome) {
  try {
    // A newer request is on its way; its outcome decides.
    if (outcome.ticket != ticket_) return;
    if (outcome.ticket == clear_ticket_) {
      // The file stays after a failed clear until a later save replaces it.
      if (!outcome.error && hooks_.notice_text) hooks_.notice_text(QStringLiteral("本地历史已清除"));
      return;
    }
    if (outcome.error) {
      try {
        std::rethrow_exception(outcome.error);
      } catch (const posix::FileError&) {
      } catch (const std::system_error&) {
      } catch (const std::invalid_argument&) {  // InvalidValue among them: data that cannot be written
      } catch (...) {
        // Another kind of failure: the changes go out with the next request.
        return;
      }
      dirty_ = true;
      constexpr int retries = static_cast<int>(std::size(HISTORY_SAVE_RETRY_DELAYS_MS));
      if (retry_attempts_ < retries) {
        flush_timer_->start(HISTORY_SAVE_RETRY_DELAYS_MS[retry_attempts_]);
        ++retry_attempts_;
      }
      warning_shown_ = true;
      if (hooks_.notice) hooks_.notice(QString::fromUtf8(LOCAL_HISTORY_WARNING), QStringLiteral("warning"));
      return;
    }
    retry_attempts_ = 0;
    if (warning_shown_) {
      warning_shown_ = false;
      if (!hooks_.notice) return;
      if (hooks_.page_working && hooks_.page_working()) {
        hooks_.notice(QStringLiteral("任务执行中，本地任务记录已恢复保存"), QStringLiteral("success"));
      } else {
        hooks_.notice(QString::fromUtf8(READY_NOTICE.data(), static_cast<qsizetype>(READY_NOTICE.size())),
                      QStringLiteral("muted"));
      }
    }
  } catch (...) {
    // Nothing leaves the event's handler.
  }
}

}  // namespace kovra
