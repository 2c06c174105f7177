#pragma once
// Plain task copies as the shared records the download page's rules take.

#include <memory>
#include <utility>
#include <vector>

#include "app/models/task_state.h"

namespace kovra::testing {

inline SharedTasks shared_tasks(std::vector<DownloadTask> tasks) {
  SharedTasks shared;
  shared.reserve(tasks.size());
  for (DownloadTask& task : tasks) shared.push_back(std::make_shared<const DownloadTask>(std::move(task)));
  return shared;
}

}  // namespace kovra::testing
