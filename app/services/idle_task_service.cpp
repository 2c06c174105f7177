/*
 * Implements the one submission call that is not inline: it ignores its arguments and always
 * raises INTERNAL_ERROR.
 */
#include "app/services/idle_task_service.h"

#include "app/domain/errors.h"

namespace kovra {

std::vector<DownloadTask> IdleTaskService::create_tasks(const std::string&, const std::filesystem::path&,
                                                        const CreateTasksOptions&) {
  throw ClientError(ErrorCode::INTERNAL_ERROR);
}

}  // namespace kovra
