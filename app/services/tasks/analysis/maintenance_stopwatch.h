#pragma once
// The arithmetic of one maintenance clock: how much confirmed maintenance
// falls within its life, counting a request that was in flight when it
// started only from the start on, and a request still unanswered when it
// closed only if that request's answer later proves to be maintenance.
//
// The functions work on a schedule state whose lock the caller holds; the
// analysis schedule wraps them into the MaintenanceClock it hands out.

#include <memory>
#include <optional>

#include "app/services/downloads/maintenance_clock.h"
#include "app/services/tasks/analysis/analysis_recovery_budget.h"

namespace kovra {

struct MaintenanceStopwatch {
  double started_at = 0.0;
  // Confirmed maintenance at the start.
  double baseline = 0.0;
  // The request in flight at the start that had no maintenance answer yet.
  std::shared_ptr<const MaintenanceProbe> pending_probe;
  // Set by the first close, and returned by every later one.
  std::optional<MaintenancePause> closed;
};

MaintenanceStopwatch start_maintenance_stopwatch(const AnalysisScheduleState& state, double now);

// Confirmed maintenance seconds since the start, at `now`, never negative;
// for a closed stopwatch the closed figures (without reading the state), plus
// the pending seconds once the pending request was answered with maintenance.
double maintenance_stopwatch_elapsed(const MaintenanceStopwatch& watch, const AnalysisScheduleState& state, double now);

// Closes the stopwatch at `now` (once; later calls return the same pause).
MaintenancePause close_maintenance_stopwatch(MaintenanceStopwatch& watch, const AnalysisScheduleState& state,
                                             double now);

}  // namespace kovra
