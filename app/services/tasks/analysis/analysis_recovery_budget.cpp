/*
 * Arithmetic over AnalysisScheduleState. Budget time is the recovery clock minus confirmed
 * maintenance, and the deadline is measured on that scale, so maintenance windows do not use up
 * the budget.
 */
#include "app/services/tasks/analysis/analysis_recovery_budget.h"

#include <algorithm>

namespace kovra {

double confirmed_maintenance_at(const AnalysisScheduleState& state, double now) {
  // Example: 10 s accumulated and a window from 100 to 130. At now 115 this gives 10 + 15 = 25. At
  // now 140 the window is capped at 130, giving 40. At now 90 the max gives 10.
  return state.maintenance_elapsed_seconds +
         std::max(0.0, std::min(now, state.maintenance_until) - state.maintenance_started_at);
}

void check_analysis_recovery(AnalysisScheduleState& state, double timeout, const std::function<double()>& now) {
  if (state.probe) return;
  if (timeout == 0.0) return;
  if (!state.recovery_deadline) return;
  const double at = now();
  if (state.recovery_exhausted || budget_time_at(state, at) >= *state.recovery_deadline) {
    state.recovery_exhausted = true;
    throw ClientError(state.recovery_code.value_or(ErrorCode::NETWORK_UNSTABLE));
  }
}

void reset_analysis_recovery(AnalysisScheduleState& state, bool preserve_cooldown) {
  state.recovery_deadline.reset();
  state.recovery_failures = 0;
  if (!preserve_cooldown) state.recovery_code.reset();
  state.recovery_exhausted = false;
}

void count_recovery_failure(AnalysisScheduleState& state, ErrorCode code, double now, double timeout) {
  state.recovery_code = code;
  if (timeout <= 0.0) return;
  // The deadline is fixed by the first counted failure; later failures do not push it out.
  if (!state.recovery_deadline) state.recovery_deadline = budget_time_at(state, now) + timeout;
  ++state.recovery_failures;
  state.recovery_exhausted = state.recovery_failures >= RECOVERY_FAILURE_LIMIT;
}

}  // namespace kovra
