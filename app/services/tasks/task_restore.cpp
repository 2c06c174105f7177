/*
 * Rebuilds the task tables after a restart from the saved history and the store's recovery
 * records. History entries are copied, and unsupported-material failures are pinned as final,
 * under the lock. Each live record is then either retired, because its history task ended, or
 * restored onto the history task or onto one rebuilt from the record. A restored task gets a fresh
 * recovering control record and is registered; history tasks without a record are never
 * registered.
 */
#include "app/services/tasks/task_restore.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "app/services/tasks/task_restore_rules.h"

namespace kovra::detail {

std::vector<DownloadTask> restore_tasks(TaskEngine& engine, const std::vector<DownloadTask>& history) {
  std::vector<std::shared_ptr<DownloadTask>> tasks;
  std::unordered_map<std::string, std::shared_ptr<DownloadTask>> by_id;
  {
    const TaskEngine::Guard lock = engine.guard();
    for (const DownloadTask& entry : history) {
      auto task = std::make_shared<DownloadTask>(entry);
      engine.keep_unsupported_terminal_locked(*task);
      // If two history entries share an id, both stay in tasks; the final filter keeps only the
      // one registered, the later.
      by_id[task->id] = task;  // of two with one id, the later
      tasks.push_back(std::move(task));
    }
  }
  RecoveryStore* store = engine.recovery_store();
  // Without a store, nothing is registered and no copies are returned.
  if (!store) return {};
  std::vector<RecoveryRecord> records;
  try {
    records = store->load_all();
  } catch (...) {
    // A failed load also skips removing the partial files of expired records.
    return {};
  }
  // discard_partial swallows its file errors, so one stubborn partial does not stop the restore.
  for (const RecoveryRecord& expired : store->expired_records()) {
    engine.discard_partial(expired.output_dir(), expired.task_id());
  }

  std::unordered_set<std::string> restored;
  for (const RecoveryRecord& record : records) {
    const auto found = by_id.find(record.task_id());
    std::shared_ptr<DownloadTask> task = found == by_id.end() ? nullptr : found->second;
    // A record with no history task is always restored, since record_fate returns RESTORE for
    // null.
    if (record_fate(task.get()) == RecordFate::RETIRE) {
      engine.delete_recovery(record.task_id());
      continue;
    }
    if (!task) {
      // Rebuilt tasks go after all history tasks, in the order the store returned their records.
      task = std::make_shared<DownloadTask>(rebuilt_task(record));
      by_id[task->id] = task;
      tasks.push_back(task);
    }
    restore_from_record(*task, record);
    // What the partial file holds, read before the task is shared.
    if (const auto share = engine.partial_share(task->output_dir, task->id)) {
      show_share_on_disk(*task, share->on_disk, share->total);
    }
    // The material stays in the store; a retry reads it back.
    auto runtime = std::make_shared<TaskRuntime>();
    // The runtime starts without material; only owner, title choice and the recovering flag come
    // from the record.
    runtime->owner = record.owner();
    runtime->use_analysis_title = record.use_analysis_title();
    runtime->recovering = true;
    // The lock is taken only after partial_share, so that file read never happens under it.
    const TaskEngine::Guard lock = engine.guard();
    engine.register_task(task, runtime);
    restored.insert(task->id);
  }

  std::vector<DownloadTask> copies;
  const TaskEngine::Guard lock = engine.guard();
  for (const auto& task : tasks) {
    // With two history entries "x", only the object found under "x" in the tables yields a copy.
    if (restored.contains(task->id) && engine.find_task(task->id) == task) copies.emplace_back(*task);
  }
  return copies;
}

}  // namespace kovra::detail
