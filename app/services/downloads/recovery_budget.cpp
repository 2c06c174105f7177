#include "app/services/downloads/recovery_budget.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "app/transfers/transfer_failure.h"

namespace kovra::detail {
namespace {

using transfers::TransferFailure;
using transfers::TransferFailureKind;

[[noreturn]] void fail_transient() {
  throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true});
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The monotonic reading; a clock that cannot give a number is a transient
// failure that carries nothing of its cause.
double read_monotonic(const MonotonicClock& monotonic) {
  double now = 0.0;
  try {
    now = monotonic();
  } catch (const std::invalid_argument&) {  // InvalidValue included
    fail_transient();
  } catch (const std::domain_error&) {
    fail_transient();
  } catch (const std::out_of_range&) {
    fail_transient();
  } catch (const std::range_error&) {
    fail_transient();
  } catch (const std::overflow_error&) {
    fail_transient();
  } catch (const std::underflow_error&) {
    fail_transient();
  }
  if (!std::isfinite(now)) fail_transient();
  return now;
}

}  // namespace

BudgetClock::BudgetClock(MonotonicClock monotonic, double no_progress_timeout)
    : monotonic_(monotonic ? std::move(monotonic) : MonotonicClock(steady_seconds)),
      no_progress_timeout_(no_progress_timeout) {}

double BudgetClock::now(RecoveryBudget* budget) const {
  const double now = read_monotonic(monotonic_);
  if (!budget) return now;
  // Left to right: the exclusion is read before the overlap, whose reading
  // may settle the pending probe.
  double reading = now + budget->clock_offset;
  reading -= budget->excluded_seconds;
  reading -= maintenance_exclusion(*budget);
  reading += pause_maintenance_overlap(*budget);
  return reading;
}

double BudgetClock::maintenance_exclusion(const RecoveryBudget& budget) {
  if (!budget.maintenance_clock) return 0.0;
  const double elapsed = budget.maintenance_clock();
  if (!std::isfinite(elapsed)) fail_transient();
  return std::max(0.0, elapsed);
}

double BudgetClock::pause_maintenance_overlap(RecoveryBudget& budget) {
  if (!budget.pending_pause_probe) return budget.pause_maintenance_seconds;
  // Finished first: a probe seen finished has its final answer in place.
  const bool finished = budget.pending_pause_probe->finished();
  const bool maintenance = budget.pending_pause_probe->maintenance_response_at().has_value();
  const double overlap = maintenance ? budget.pending_pause_seconds : 0.0;
  if (finished) {
    budget.pause_maintenance_seconds += overlap;
    budget.pending_pause_probe.reset();
    budget.pending_pause_seconds = 0.0;
    return budget.pause_maintenance_seconds;
  }
  return budget.pause_maintenance_seconds + overlap;
}

double BudgetClock::check(RecoveryBudget& budget) const {
  const double now = this->now(&budget);
  if (!budget.last_progress_at) budget.last_progress_at = now;
  const double remaining = no_progress_timeout_ - (now - *budget.last_progress_at);
  // Not above 0 (a NaN included): spent.
  if (!(remaining > 0.0)) fail_transient();
  return remaining;
}

}  // namespace kovra::detail
