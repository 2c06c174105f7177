/*
 * Helpers over one task's control record: copying its secret material into a run's context,
 * dropping that material, and setting or clearing the single pending-start and restart-after
 * generation slots.
 */
#include "app/services/tasks/task_runtime.h"

namespace kovra::detail {

TaskWorkContext work_context_of(const TaskRuntime& runtime) {
  return TaskWorkContext{
      .material = runtime.material, .recovery_ticket = runtime.recovery_ticket, .recovery_record = runtime.recovery_record};
}

void drop_recovery_material(TaskRuntime& runtime) {
  runtime.material.clear();
  runtime.recovery_ticket.reset();
  runtime.recovery_record.reset();
  runtime.recovery_rehydrated = false;
}

bool release_start_reservation(TaskRuntime& runtime, std::int64_t generation) {
  // Only this generation's reservation is released: reserve 3 then release 2 returns false and 3
  // stays pending; with no reservation held, the comparison is unequal and the result is false as
  // well.
  if (runtime.pending_start_generation != generation) return false;
  runtime.pending_start_generation.reset();
  return true;
}

void reserve_start(TaskRuntime& runtime, std::int64_t generation) {
  runtime.pending_start_generation = generation;
}

void register_restart_handoff(TaskRuntime& runtime, std::int64_t generation) {
  runtime.restart_after_generation = generation;
}

void discard_restart_handoff(TaskRuntime& runtime) {
  runtime.restart_after_generation.reset();
}

}  // namespace kovra::detail
