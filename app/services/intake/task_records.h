#pragma once
// The download page's own record of every task it shows, oldest first: the
// loaded history in its order, then each task in the order the page first
// learnt of it. A report replaces its task's record whole, unless it is
// older than the report the record came from: the engine's worker threads
// report to the page queued and its controls at once, so a report can
// arrive after a newer one (is_older_report), and the newer one stands.
//
// Each record is an immutable shared object, the page's one copy of the
// task: the task list shows the same objects and the history writer takes
// them as they are, so a snapshot copies no task, and a changed task is a
// new object while the old one lives on only where it is still held.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/models/task_id_index.h"
#include "app/models/task_state.h"
#include "app/storage/local_history.h"

namespace kovra {

class TaskRecords {
 public:
  TaskRecords() = default;
  TaskRecords(const TaskRecords&) = delete;
  TaskRecords& operator=(const TaskRecords&) = delete;

  // Oldest first.
  const SharedTasks& all() const { return tasks_; }
  bool empty() const { return tasks_.empty(); }
  std::size_t size() const { return tasks_.size(); }
  const DownloadTask* find(const std::string& task_id) const;
  // The record itself, or null.
  SharedTask shared(const std::string& task_id) const;

  // Whether `report` is news for the page: a task it holds no record of, or
  // a report no older than the one its record came from.
  bool takes(const DownloadTask& report) const;
  // Replaces the record of the task's id whole, or adds it at the end;
  // returns the stored record.
  const SharedTask& store(DownloadTask task);
  const SharedTask& store(SharedTask record);
  // Replaces every record; of two with one id, the later counts, in the
  // place of the first.
  void assign(std::vector<DownloadTask> tasks);
  // Empties the records and hands them over, so that the caller decides
  // where the last of them is let go of.
  SharedTasks take_all();

  // The records newest first, as the history is written.
  HistorySnapshot snapshot() const;

 private:
  SharedTasks tasks_;  // oldest first
  TaskIdIndex positions_;
};

}  // namespace kovra
