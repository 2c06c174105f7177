#pragma once
// The state of the service-wide analysis schedule and the automatic-recovery
// budget kept in it: the confirmed maintenance time, the budget time that
// leaves it out, the budget check and its reset.
//
// Every function here works on a state whose lock the caller holds. Times
// are seconds on the schedule's recovery clock.

#include <functional>
#include <memory>
#include <optional>

#include "app/domain/errors.h"
#include "app/services/downloads/maintenance_clock.h"

namespace kovra {

// The 40th counted failure spends the budget whatever time is left.
inline constexpr int RECOVERY_FAILURE_LIMIT = 40;

struct AnalysisScheduleState {
  // Earliest time at which the next analysis request may be sent; only ever
  // moved forward.
  double next_at = 0.0;
  // Current minimum gap after an answer.
  double spacing = 0.0;
  // Budget time at which automatic recovery gives up; set by the first
  // counted failure after a reset.
  std::optional<double> recovery_deadline;
  int recovery_failures = 0;
  // The code the service is recovering from; while set, a wait shows its
  // seconds, and a spent budget stops tasks with it.
  std::optional<ErrorCode> recovery_code;
  bool recovery_exhausted = false;
  // The latest maintenance window, and the confirmed maintenance seconds
  // accumulated before it began.
  double maintenance_started_at = 0.0;
  double maintenance_until = 0.0;
  double maintenance_elapsed_seconds = 0.0;
  // The analysis request in flight, if any.
  std::shared_ptr<MaintenanceProbe> probe;
};

// Confirmed maintenance seconds at `now`: the accumulated total plus the
// latest window up to `now`, never beyond its end.
double confirmed_maintenance_at(const AnalysisScheduleState& state, double now);

// The recovery clock with confirmed maintenance left out: it stands still
// while a maintenance window is open.
inline double budget_time_at(const AnalysisScheduleState& state, double now) {
  return now - confirmed_maintenance_at(state, now);
}

// Raises ClientError(recovery code, else NETWORK_UNSTABLE) and marks the
// budget spent once it is spent. Passes while a request is in flight (its
// time may still prove to be maintenance), while the budget is off
// (`timeout` 0) and while no budget runs. `now` is read only when needed.
void check_analysis_recovery(AnalysisScheduleState& state, double timeout, const std::function<double()>& now);

// Clears the deadline, the failure count and the spent mark; the recovery
// code too unless `preserve_cooldown`, so that waiting tasks go on showing
// their countdown. Never touches the pacing or the maintenance fields.
void reset_analysis_recovery(AnalysisScheduleState& state, bool preserve_cooldown = false);

// Counts one failure with automatic retry delays answered at `now`: stores
// its code and, with the budget on, starts the budget and counts the failure.
void count_recovery_failure(AnalysisScheduleState& state, ErrorCode code, double now, double timeout);

}  // namespace kovra
