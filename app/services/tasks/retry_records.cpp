/*
 * Reads a task's one recovery record from the store and checks that it still fits the task and its
 * control record, for a retry whose material is no longer in memory.
 */
#include "app/services/tasks/retry_records.h"

#include <vector>

#include "app/domain/material_validation.h"

namespace kovra::detail {

RecordLoad load_retry_record(RecoveryStore* store, const std::string& task_id) {
  if (!store) return {std::nullopt, ErrorCode::LOCAL_STORAGE_ERROR};
  std::vector<RecoveryRecord> matching;
  try {
    for (RecoveryRecord& record : store->load_all()) {
      if (record.task_id() == task_id) matching.push_back(std::move(record));
    }
  } catch (...) {
    return {std::nullopt, ErrorCode::RECOVERY_STORAGE_ERROR};
  }
  // All records are scanned rather than stopping at the first match, so a duplicate task id fails
  // the same way as a missing one.
  if (matching.size() != 1) return {std::nullopt, ErrorCode::LOCAL_STORAGE_ERROR};
  return {std::move(matching.front()), std::nullopt};
}

bool record_matches_task(const TaskEngine& engine, const RecoveryRecord& record, const DownloadTask& task,
                         const TaskRuntime& runtime) {
  if (record.task_id() != task.id) return false;
  // A control record without an owner matches no record, and the engine must still accept the
  // record's owner.
  if (!runtime.owner || record.owner() != *runtime.owner) return false;
  if (!engine.owner_matches(record.owner())) return false;
  if (record.output_dir() != task.output_dir) return false;
  if (!record.filename_stem().empty() && record.filename_stem() != task.filename_stem) return false;
  if (record.use_analysis_title() != runtime.use_analysis_title) return false;
  if (!record.material().empty()) return first_valid_link(record.material()) == task.submitted_link;
  return task.submitted_link.empty();
}

}  // namespace kovra::detail
