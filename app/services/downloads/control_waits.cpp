#include "app/services/downloads/control_waits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "app/transfers/transfer_failure.h"

namespace kovra::detail {
namespace {

using transfers::TransferFailure;
using transfers::TransferFailureKind;

constexpr double SLICE_SECONDS = 0.05;

bool is_set(const ControlEventPointer& event) { return event && event->is_set(); }

void system_sleep(double seconds) {
  if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A timed wait on the event never waits less than asked: a part of a
// millisecond rounds up.
std::chrono::milliseconds wait_limit(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::max(0.0, seconds) * 1000.0)));
}

}  // namespace

void raise_cancelled(const ControlEventPointer& preserve_partial_event) {
  throw TransferFailure(TransferFailureKind::CANCELLED, {.preserve_partial = is_set(preserve_partial_event)});
}

ControlWaits::ControlWaits(BudgetClock clock, SleepFunction sleep)
    : clock_(std::move(clock)), interruptible_(!sleep), sleep_(sleep ? std::move(sleep) : SleepFunction(system_sleep)) {}

void ControlWaits::wait_slice(double seconds, const ControlEventPointer& cancel_event,
                              const ControlEventPointer& preserve_partial_event) const {
  if (cancel_event && interruptible_) {
    if (cancel_event->wait_for(wait_limit(seconds))) raise_cancelled(preserve_partial_event);
    return;
  }
  sleep_(seconds);
}

void ControlWaits::wait_for_control(const ControlEventPointer& pause_event, const ControlEventPointer& cancel_event,
                                    RecoveryBudget* budget, const ControlEventPointer& preserve_partial_event) const {
  if (is_set(cancel_event)) raise_cancelled(preserve_partial_event);
  const bool paused_at_first_look = is_set(pause_event);
  double paused_at = clock_.now(budget);
  bool was_paused = false;
  std::optional<MaintenanceClock> pause_clock;
  // From here the wait counts as paused. During a refresh the pause gets a
  // maintenance clock of its own, and the pause is then measured on the
  // plain monotonic clock.
  const auto begin_pause = [&] {
    was_paused = true;
    if (budget && budget->maintenance_clock_factory) {
      pause_clock = budget->maintenance_clock_factory();
      paused_at = clock_.now();
    }
  };
  if (paused_at_first_look) begin_pause();

  while (is_set(pause_event)) {
    // A pause that began after the first look is still a pause: counted
    // from this slice on, so a long pause is never charged to the budget.
    if (!was_paused) {
      paused_at = clock_.now(budget);
      begin_pause();
    }
    wait_slice(SLICE_SECONDS, cancel_event, preserve_partial_event);
    if (!(cancel_event && interruptible_) && is_set(cancel_event)) raise_cancelled(preserve_partial_event);
  }

  if (!was_paused || !budget || !budget->last_progress_at) return;
  if (!pause_clock) {
    *budget->last_progress_at += clock_.now(budget) - paused_at;
    return;
  }
  *budget->last_progress_at += std::max(0.0, clock_.now() - paused_at);
  const MaintenancePause paused = pause_clock->close();
  BudgetClock::pause_maintenance_overlap(*budget);
  budget->pause_maintenance_seconds += paused.confirmed_seconds;
  if (!paused.pending_probe) return;
  if (budget->pending_pause_probe && budget->pending_pause_probe.get() != paused.pending_probe.get()) {
    throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true});
  }
  budget->pending_pause_probe = paused.pending_probe;
  budget->pending_pause_seconds += paused.pending_seconds;
}

void ControlWaits::wait_for_retry_delay(double delay, const ControlEventPointer& cancel_event,
                                        const ControlEventPointer& pause_event, RecoveryBudget& budget,
                                        const ControlEventPointer& preserve_partial_event) const {
  double remaining = delay;
  while (remaining > 0.0) {
    wait_for_control(pause_event, cancel_event, &budget, preserve_partial_event);
    const double step = interruptible_ ? std::min(remaining, SLICE_SECONDS) : remaining;
    const double started_at = clock_.now(&budget);
    wait_slice(step, cancel_event, preserve_partial_event);
    const double elapsed = std::max(0.0, clock_.now(&budget) - started_at);
    // Every pass advances the budget clock by at least its whole step, so a
    // sleep that returns early never stretches the budget.
    budget.clock_offset += std::max(0.0, step - elapsed);
    remaining -= step;
  }
  wait_for_control(pause_event, cancel_event, &budget, preserve_partial_event);
}

}  // namespace kovra::detail
