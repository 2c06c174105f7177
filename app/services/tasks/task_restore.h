#pragma once
// The restart restore: the history loaded at start-up compared with the
// recovery records the store still holds. Ended tasks have their records
// retired; every other task with a live record comes back as a retryable
// failure, rebuilt from its record when the history lost it, showing the
// share of its file that its partial holds; partial files of expired
// records are removed. Nothing is started or reported.

#include <vector>

#include "app/models/task_state.h"
#include "app/services/tasks/task_engine.h"

namespace kovra::detail {

// Copies of the tasks taken back, the history's first (in its order), then
// the rebuilt ones (oldest record first). Nothing is taken back without a
// store, or when the store cannot be read.
std::vector<DownloadTask> restore_tasks(TaskEngine& engine, const std::vector<DownloadTask>& history);

}  // namespace kovra::detail
