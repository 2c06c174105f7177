#pragma once
// The two endings of a task run that stops without an outcome of its own: a
// run that was cancelled, and one that met an error nothing else maps. Both
// change the task only while the run is still its task's current run, so a
// control that took the task over (a cancel, a sign-out, the shut-down, a
// newer start) keeps what it decided.

#include <optional>

#include "app/domain/resource.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/worker_steps.h"

namespace kovra::detail {

// A cancelled run. Hands its analysis back when nothing of it was
// downloaded. A task still active becomes CANCELLED (record retired,
// partial files removed), or, when the run was being kept for later, a
// retryable failure that keeps both; a task already ended keeps its fields.
// The control record drops its material in every case.
void finish_cancelled(const WorkerSteps& steps, const RunIdentity& run, const std::optional<AnalysisResult>& analysis);

// An unexpected failure (also a start whose run the pool refused). Hands
// the analysis back, fails the task with INTERNAL_ERROR (not retryable) and
// retires its record; a record that cannot be retired turns the failure
// into RECOVERY_STORAGE_ERROR. Partial files stay.
void finish_unexpected_failure(const WorkerSteps& steps, const RunIdentity& run,
                               const std::optional<AnalysisResult>& analysis);

}  // namespace kovra::detail
