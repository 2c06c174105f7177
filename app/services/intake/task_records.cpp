#include "app/services/intake/task_records.h"

#include <utility>

namespace kovra {

const DownloadTask* TaskRecords::find(const std::string& task_id) const {
  const auto position = positions_.find(task_id);
  return position == positions_.end() ? nullptr : tasks_[position->second].get();
}

SharedTask TaskRecords::shared(const std::string& task_id) const {
  const auto position = positions_.find(task_id);
  return position == positions_.end() ? nullptr : tasks_[position->second];
}

bool TaskRecords::takes(const DownloadTask& report) const {
  const DownloadTask* held = find(report.id);
  return !held || !is_older_report(report, *held);
}

const SharedTask& TaskRecords::store(DownloadTask task) {
  return store(std::make_shared<const DownloadTask>(std::move(task)));
}

const SharedTask& TaskRecords::store(SharedTask record) {
  if (auto node = positions_.extract(record->id)) {
    // The key viewed the id of the record it replaces: it views the new one.
    const std::size_t position = node.mapped();
    node.key() = record->id;
    tasks_[position] = std::move(record);
    positions_.insert(std::move(node));
    return tasks_[position];
  }
  positions_.emplace(record->id, tasks_.size());
  return tasks_.emplace_back(std::move(record));
}

void TaskRecords::clear_positions() {
  positions_ = decltype(positions_)(&index_memory_);
  index_memory_.release();
}

void TaskRecords::assign(std::vector<DownloadTask> tasks) {
  tasks_.clear();
  clear_positions();
  tasks_.reserve(tasks.size());
  positions_.reserve(tasks.size());
  for (DownloadTask& task : tasks) store(std::move(task));
}

SharedTasks TaskRecords::take_all() {
  clear_positions();
  return std::exchange(tasks_, {});
}

HistorySnapshot TaskRecords::snapshot() const { return HistorySnapshot(tasks_.rbegin(), tasks_.rend()); }

}  // namespace kovra
