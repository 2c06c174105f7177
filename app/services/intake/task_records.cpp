/*
 * Keeps the page's task records in a vector of shared immutable tasks, with positions_ mapping
 * each id to its slot. find and shared both look up through that index, and store keeps the vector
 * and the index in step.
 */
#include "app/services/intake/task_records.h"

#include <utility>

namespace kovra {

const DownloadTask* TaskRecords::find(const std::string& task_id) const {
  const auto position = positions_.find(task_id, tasks_);
  return position ? tasks_[*position].get() : nullptr;
}

SharedTask TaskRecords::shared(const std::string& task_id) const {
  const auto position = positions_.find(task_id, tasks_);
  return position ? tasks_[*position] : nullptr;
}

bool TaskRecords::takes(const DownloadTask& report) const {
  const DownloadTask* held = find(report.id);
  // A report of equal age is not older, so it counts as news and a repeated report still replaces
  // the record.
  return !held || !is_older_report(report, *held);
}

const SharedTask& TaskRecords::store(DownloadTask task) {
  return store(std::make_shared<const DownloadTask>(std::move(task)));
}

const SharedTask& TaskRecords::store(SharedTask record) {
  // A record replaced by one with the same id keeps its place.
  if (const auto position = positions_.find(record->id, tasks_)) return tasks_[*position] = std::move(record);
  tasks_.push_back(std::move(record));
  // The new slot's position is added only after the push, when tasks_ already holds the record the
  // index is told about.
  positions_.add(tasks_.size() - 1, tasks_);
  return tasks_.back();
}

void TaskRecords::assign(std::vector<DownloadTask> tasks) {
  tasks_.clear();
  positions_.clear();
  tasks_.reserve(tasks.size());
  positions_.reserve(tasks.size(), tasks_);
  for (DownloadTask& task : tasks) store(std::move(task));
}

SharedTasks TaskRecords::take_all() {
  positions_.clear();
  // exchange moves the old vector out and leaves tasks_ empty, so no record is released here.
  return std::exchange(tasks_, {});
}

HistorySnapshot TaskRecords::snapshot() const { return HistorySnapshot(tasks_.rbegin(), tasks_.rend()); }

}  // namespace kovra
