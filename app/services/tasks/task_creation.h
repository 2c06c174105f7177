#pragma once
// A submission turned into tasks: one task per material line, each with its
// recovery record saved before any task exists (all or nothing), then each
// registered with its control record and announced before the next.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/models/task_state.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/task_service.h"

namespace kovra::detail {

// Returns copies of the new tasks in line order; `announce` gets each copy
// right after its task is registered. Raises ClientError(PROTOCOL_ERROR) for
// a malformed submission, InvalidValue for a record over its limits, and the
// store's error for a failed save; then nothing is registered and every
// record this call saved is retired, the one whose save failed included (it
// may have reached the disk all the same).
std::vector<DownloadTask> create_submission(TaskEngine& engine, const std::string& material_text,
                                            const std::filesystem::path& output_dir, const CreateTasksOptions& options,
                                            const std::function<void(const DownloadTask& task)>& announce);

}  // namespace kovra::detail
