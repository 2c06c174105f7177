#pragma once
// The download page's saving of its local task history. A change that
// matters is written at once, progress at most once per 250 ms (the
// window's single-shot flush timer). The HistoryWriter writes off the UI
// thread, taking the page's immutable shared records as they are (no task
// is copied), and its outcome comes back as an event: a failed write shows LOCAL_HISTORY_WARNING and is tried again
// after HISTORY_SAVE_RETRY_DELAYS_MS, a later success takes the warning
// back; a clear empties the file and then says "本地历史已清除". Until the
// start-up reading has brought the history in, nothing is written (what
// little is known would replace it); the changes go out once it is in.
// UI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/services/intake/task_records.h"
#include "app/storage/history_writer.h"

class QTimer;

namespace kovra {

inline constexpr int HISTORY_PROGRESS_FLUSH_INTERVAL_MS = 250;
inline constexpr int HISTORY_SAVE_RETRY_DELAYS_MS[] = {1000, 3000, 10000};
inline constexpr const char* LOCAL_HISTORY_WARNING = "本地任务记录暂未保存，当前任务处理不受影响";

class HistorySaving : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void(const QString& text, const QString& role)> notice;
    // Replaces only the notice line's text, keeping its role.
    std::function<void(const QString& text)> notice_text;
    // Tasks run or the current batch is unfinished.
    std::function<bool()> page_working;
  };

  // Writes `records` to `store` through a writer that runs its requests
  // with `executor` (null: the writer's own thread).
  HistorySaving(std::shared_ptr<LocalHistoryStore> store, HistoryWriter::Executor executor, TaskRecords& records);

  void attach(QTimer* flush_timer, Hooks hooks);
  // The history is in: saving begins, with the changes made meanwhile.
  void open();

  // A flush hands the records to the writer and returns; true when nothing
  // is left unhanded (false only for a failure before that).
  bool queue(bool immediate);
  bool persist();
  bool flush();
  // The records were emptied by the user: what waited is dropped and the
  // file emptied. `released`, the records let go of, are freed by the
  // writer, off the UI thread.
  void clear(SharedTasks released);
  // Blocks until everything handed to the writer is on disk.
  void finish();

  int retry_attempts() const { return retry_attempts_; }
  bool dirty() const { return dirty_; }

 private:
  void written(const HistoryWriter::Outcome& outcome);

  TaskRecords& records_;
  QTimer* flush_timer_ = nullptr;
  Hooks hooks_;
  bool open_ = false;
  bool dirty_ = false;
  bool warning_shown_ = false;
  int retry_attempts_ = 0;
  std::uint64_t ticket_ = 0;        // the last request handed to the writer
  std::uint64_t clear_ticket_ = 0;  // the user's last clear
  // Last, so it is finished first: its outcomes are posted to this object.
  std::unique_ptr<HistoryWriter> writer_;
};

}  // namespace kovra
