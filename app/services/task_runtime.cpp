/*
 * Helpers over a TaskRuntime's fields. They copy the recovery material into a work context or
 * clear it. They also manage two generation-tagged handoffs, a pending start and a restart, each
 * paired with a ControlEvent that is set when the handoff is released or discarded.
 */
#include "app/services/task_runtime.h"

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
  // A stale generation leaves the current reservation alone; e.g. releasing 3 while 4 is pending
  // returns false and sets nothing.
  if (runtime.pending_start_generation != generation) return false;
  // The event is moved out and the fields are cleared before set(), so by the time it is signalled
  // the reservation is already gone.
  const ControlEventPointer event = std::move(runtime.pending_start_event);
  runtime.pending_start_generation.reset();
  runtime.pending_start_event.reset();
  if (event) event->set();
  return true;
}

void reserve_start(TaskRuntime& runtime, std::int64_t generation) {
  runtime.pending_start_generation = generation;
  runtime.pending_start_event = std::make_shared<transfers::ControlEvent>();
}

void register_restart_handoff(TaskRuntime& runtime, std::int64_t generation) {
  runtime.restart_after_generation = generation;
  runtime.restart_handoff_event = std::make_shared<transfers::ControlEvent>();
}

void discard_restart_handoff(TaskRuntime& runtime) {
  const ControlEventPointer event = std::move(runtime.restart_handoff_event);
  runtime.restart_after_generation.reset();
  runtime.restart_handoff_event.reset();
  if (event) event->set();
}

}  // namespace kovra::detail
