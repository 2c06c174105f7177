#pragma once
// The two waits of a download: the pause-and-cancel gate that every try,
// refresh and control point of a transfer passes, and the back-off wait
// between tries. Both poll the task's events in slices of 0.05 s; with the
// system's own sleep a slice is a timed wait on the cancel event, so a
// cancel ends a wait at once.

#include "app/services/downloads/download_options.h"
#include "app/services/downloads/recovery_budget.h"

namespace kovra::detail {

// The failure both waits raise on a cancel: CANCELLED, keeping the partial
// file exactly when the keep-partial event is set at that moment.
[[noreturn]] void raise_cancelled(const ControlEventPointer& preserve_partial_event);

class ControlWaits {
 public:
  // An empty `sleep` stands for the system's own sleep, which makes the
  // waits interruptible by the cancel event.
  ControlWaits(BudgetClock clock, SleepFunction sleep);

  bool interruptible() const { return interruptible_; }

  // Returns at once unless paused; while paused waits, and afterwards moves
  // the budget's progress mark forward by the paused time (keeping any
  // confirmed maintenance inside the pause from being counted twice).
  // Raises CANCELLED when the cancel event is or becomes set.
  void wait_for_control(const ControlEventPointer& pause_event, const ControlEventPointer& cancel_event,
                        RecoveryBudget* budget, const ControlEventPointer& preserve_partial_event) const;

  // Waits `delay` seconds of budget time (a pause suspends the countdown).
  // Note the order: the cancel event before the pause event.
  void wait_for_retry_delay(double delay, const ControlEventPointer& cancel_event,
                            const ControlEventPointer& pause_event, RecoveryBudget& budget,
                            const ControlEventPointer& preserve_partial_event) const;

 private:
  // One slice: a timed wait on the cancel event when interruptible, else a
  // call of the sleep function followed by a look at the cancel event.
  void wait_slice(double seconds, const ControlEventPointer& cancel_event,
                  const ControlEventPointer& preserve_partial_event) const;

  BudgetClock clock_;
  bool interruptible_;  // before sleep_: it looks at the argument before sleep_ takes it
  SleepFunction sleep_;
};

}  // namespace kovra::detail
