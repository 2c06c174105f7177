#pragma once
// The task service's control record of one task, kept beside the task for
// the life of the service, and the work context handed to one run. Every
// field is read and written under the service lock; the control events are
// the one channel by which the controls reach running work, which polls
// them.
//
// The material, recovery ticket and recovery record held here are secrets:
// they live in types that wipe themselves and never reach a task report.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/domain/recovery.h"
#include "app/domain/secret_text.h"
#include "app/domain/secrets.h"
#include "app/services/downloads/download_records.h"
#include "app/services/tasks/analysis/batch_turns.h"
#include "app/transfers/control_event.h"

namespace kovra::detail {

using ControlEventPointer = std::shared_ptr<transfers::ControlEvent>;

// What one run is given of its task's material, as the runtime held it when
// the run was started; later changes of the runtime do not reach it.
struct TaskWorkContext {
  SecretText material;
  std::optional<TransferTicket> recovery_ticket;
  std::optional<RecoveryRecord> recovery_record;
};

struct TaskRuntime {
  explicit TaskRuntime(SecretText submitted = {}) : material(std::move(submitted)) {}
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The submitted line while it is held in memory; empty once dropped, and
  // for a task brought back after a restart until a retry reloads it.
  SecretText material;
  // The account or machine that created the task.
  std::optional<RecoveryOwner> owner;
  // No file-name prefix was given: the files are named after the analysis.
  bool use_analysis_title = false;
  std::optional<RecoveryRecord> recovery_record;
  std::optional<TransferTicket> recovery_ticket;
  // material, ticket and record were reloaded from the store for a retry.
  bool recovery_rehydrated = false;
  // The next run continues an interrupted download and skips the AI stages.
  bool recovering = false;
  // The run is being stopped for later (sign-out, shut-down): record and
  // partial files stay, and the run may no longer change the task.
  bool preserve_recovery = false;

  ControlEventPointer pause_event = std::make_shared<transfers::ControlEvent>();
  ControlEventPointer cancel_event = std::make_shared<transfers::ControlEvent>();
  ControlEventPointer preserve_partial_event = std::make_shared<transfers::ControlEvent>();

  // Videos already published by earlier runs of the task.
  CompletedResources completed_resources;
  // The task's place in its batch (its own lock; see batch_turns.h).
  BatchTurn batch;

  // The number of starts so far; a run of an older number may no longer
  // change the task.
  std::int64_t start_generation = 0;
  // A start that has taken its number but not yet recorded its run.
  std::optional<std::int64_t> pending_start_generation;
  // Start the task again once the run of this number has ended.
  std::optional<std::int64_t> restart_after_generation;

  bool start_pending() const { return pending_start_generation.has_value(); }
};

// The runtime's material as a run's work context.
TaskWorkContext work_context_of(const TaskRuntime& runtime);

// Drops the material, ticket and record from memory.
void drop_recovery_material(TaskRuntime& runtime);

// Releases the start reservation of `generation`: true when it was this
// generation's (its event is then set), false and no change otherwise.
bool release_start_reservation(TaskRuntime& runtime, std::int64_t generation);

// Takes a start reservation for `generation`.
void reserve_start(TaskRuntime& runtime, std::int64_t generation);

// Registers a restart once the run (or pending start) of `generation` ends.
void register_restart_handoff(TaskRuntime& runtime, std::int64_t generation);

// Gives up a registered restart and sets its event; nothing when none.
void discard_restart_handoff(TaskRuntime& runtime);

}  // namespace kovra::detail
