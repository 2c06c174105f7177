#include "app/services/intake/task_records.h"

namespace kovra {

const DownloadTask* TaskRecords::find(const std::string& task_id) const {
  const auto position = positions_.find(task_id);
  return position == positions_.end() ? nullptr : &tasks_[position->second];
}

bool TaskRecords::takes(const DownloadTask& report) const {
  const DownloadTask* held = find(report.id);
  return !held || !is_older_report(report, *held);
}

void TaskRecords::store(const DownloadTask& task) {
  if (const auto position = positions_.find(task.id); position != positions_.end()) {
    tasks_[position->second] = task;
    shared_[position->second].reset();
    return;
  }
  positions_[task.id] = tasks_.size();
  tasks_.push_back(task);
  shared_.push_back(nullptr);
}

void TaskRecords::assign(std::vector<DownloadTask> tasks) {
  clear();
  tasks_.reserve(tasks.size());
  for (DownloadTask& task : tasks) {
    if (const auto position = positions_.find(task.id); position != positions_.end()) {
      tasks_[position->second] = std::move(task);
      continue;
    }
    positions_[task.id] = tasks_.size();
    tasks_.push_back(std::move(task));
  }
  shared_.assign(tasks_.size(), nullptr);
}

void TaskRecords::clear() {
  tasks_.clear();
  shared_.clear();
  positions_.clear();
  shared_up_to_ = 0;
}

HistorySnapshot TaskRecords::snapshot() {
  HistorySnapshot snapshot;
  snapshot.reserve(tasks_.size());
  for (std::size_t i = tasks_.size(); i-- > 0;) {
    std::shared_ptr<const DownloadTask>& shared = shared_[i];
    if (!shared) shared = std::make_shared<const DownloadTask>(tasks_[i]);
    snapshot.push_back(shared);
  }
  return snapshot;
}

bool TaskRecords::share_more(std::size_t limit) {
  std::size_t copied = 0;
  for (; shared_up_to_ < tasks_.size() && copied < limit; ++shared_up_to_) {
    std::shared_ptr<const DownloadTask>& shared = shared_[shared_up_to_];
    if (shared) continue;
    shared = std::make_shared<const DownloadTask>(tasks_[shared_up_to_]);
    ++copied;
  }
  return shared_up_to_ < tasks_.size();
}

}  // namespace kovra
