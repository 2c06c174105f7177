/*
 * Implements the retry wait in three modes: an injected whole-delay waiter, a single event wait
 * when no budget is given, or a loop of short slices that re-reads the budget between them. Every
 * mode ends with raise_if_cancelled.
 */
#include "app/services/tasks/analysis/analysis_retry_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace kovra {

namespace {

constexpr double BUDGET_SLICE_SECONDS = 0.05;

}  // namespace

bool wait_on_event(const transfers::ControlEvent& event, double seconds) {
  // A seconds value that is not finite, infinity included, gives a zero wait; e.g. 0.0012 s
  // becomes ceil(1.2) = 2 ms.
  const double milliseconds = std::isfinite(seconds) ? std::ceil(std::max(0.0, seconds) * 1000.0) : 0.0;
  return event.wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds)));
}

void wait_for_analysis_retry(double delay, const transfers::ControlEvent& cancel_event,
                             const std::function<void()>& raise_if_cancelled,
                             const std::function<double()>& recovery_remaining, const AnalysisRetryWaiters& waiters) {
  if (recovery_remaining) delay = std::min(delay, recovery_remaining());
  // Binding the const reference to the temporary EventWait extends its lifetime to the end of the
  // function.
  const EventWait& event_wait = waiters.event_wait ? waiters.event_wait : EventWait(wait_on_event);
  bool cancelled = false;
  if (waiters.retry_wait) {
    try {
      cancelled = waiters.retry_wait(cancel_event, delay);
    } catch (const std::exception&) {
      throw std::runtime_error("analysis retry wait failed");
    }
  } else if (!recovery_remaining) {
    cancelled = event_wait(cancel_event, delay);
  } else {
    while (delay > 0.0) {
      // e.g. delay 0.12 with 10 s of budget left waits in slices of 0.05, 0.05, then about 0.02.
      const double slice = std::min({BUDGET_SLICE_SECONDS, delay, recovery_remaining()});
      // A budget that answers nothing left without raising ends the wait
      // instead of spinning on empty slices.
      if (!(slice > 0.0)) break;
      if (event_wait(cancel_event, slice)) {
        cancelled = true;
        break;
      }
      delay -= slice;
    }
  }
  if (cancelled) {
    raise_if_cancelled();
    throw std::runtime_error("analysis retry wait stopped without cancellation");
  }
  // A cancellation that came at the very end still counts.
  raise_if_cancelled();
  // Read once more so that a budget spent during the wait raises here.
  if (recovery_remaining) recovery_remaining();
}

}  // namespace kovra
