#pragma once
// What a retry needs of a task's recovery record when the task's material is
// no longer in memory (after a restart, a failure or a sign-out): the one
// record of the task, read from the store, and the test that it is this
// task's record in its present state.

#include <optional>
#include <string>
#include <utility>

#include "app/domain/errors.h"
#include "app/domain/recovery.h"
#include "app/models/task_state.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/task_runtime.h"

namespace kovra::detail {

// The record, or the code the retry fails with: LOCAL_STORAGE_ERROR without
// a store or without exactly one record of the task, RECOVERY_STORAGE_ERROR
// when the store cannot be read.
using RecordLoad = std::pair<std::optional<RecoveryRecord>, std::optional<ErrorCode>>;
RecordLoad load_retry_record(RecoveryStore* store, const std::string& task_id);

// Task id, owner (the control record's, and one of the current identity's),
// output folder, file-name stem (a record of an older format has none, and
// matches any), the analysis-title flag, and the link: the first valid link
// of the record's material must be the task's submitted link, or both be
// empty for a record that holds a ticket. Lock held.
bool record_matches_task(const TaskEngine& engine, const RecoveryRecord& record, const DownloadTask& task,
                         const TaskRuntime& runtime);

}  // namespace kovra::detail
