#pragma once
// The wait between two analysis attempts: a cancellation ends it at once, and
// it never outlasts the caller's recovery budget.

#include <functional>

#include "app/services/tasks/analysis/batch_turns.h"
#include "app/transfers/control_event.h"

namespace kovra {

// The real wait: blocks on `event` for at most `seconds` (rounded up to
// whole milliseconds; none for 0 or less).
bool wait_on_event(const transfers::ControlEvent& event, double seconds);

struct AnalysisRetryWaiters {
  // The primitive of the built-in waiter (wait_on_event unless injected).
  EventWait event_wait;
  // A waiter that takes a whole delay in one call, in place of the built-in
  // one; the recovery budget is not read while it waits. Empty by default.
  EventWait retry_wait;
};

// Waits up to `delay` seconds on `cancel_event`. With `recovery_remaining`
// (seconds left in the download's budget, raising once it is spent) the wait
// is cut to the budget and, with the built-in waiter, re-reads it at least
// every 0.05 s. A cancellation raises through `raise_if_cancelled`; a
// waiter that reports the event set while the task is not cancelled raises
// std::runtime_error("analysis retry wait stopped without cancellation"),
// and an injected waiter that fails raises std::runtime_error("analysis
// retry wait failed").
void wait_for_analysis_retry(double delay, const transfers::ControlEvent& cancel_event,
                             const std::function<void()>& raise_if_cancelled,
                             const std::function<double()>& recovery_remaining, const AnalysisRetryWaiters& waiters);

}  // namespace kovra
