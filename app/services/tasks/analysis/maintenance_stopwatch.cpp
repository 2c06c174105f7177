/*
 * Works out a maintenance clock's share of confirmed maintenance from the schedule state's running
 * total, the figure confirmed_maintenance_at reports. Starting records that total as a baseline.
 * An open clock reads the total minus the baseline. Closing freezes those figures once. A request
 * in flight without a maintenance answer at the start counts only from the start on. One still
 * unanswered at the close adds its seconds only after its answer proves to be maintenance. Every
 * call expects the caller to hold the state's lock.
 */
#include "app/services/tasks/analysis/maintenance_stopwatch.h"

#include <algorithm>

namespace kovra {

namespace {

// Example: a probe sent at 10 s, the clock started at 12 s, a maintenance answer at 20 s. The
// total grows by the whole 10 s flight, the subtraction below removes min(12, 20) − 10 = 2 s, and
// the clock shows the 8 s from 12 to 20.
double open_elapsed(const MaintenanceStopwatch& watch, const AnalysisScheduleState& state, double now) {
  double excluded = confirmed_maintenance_at(state, now) - watch.baseline;
  if (watch.pending_probe) {
    // The maintenance answer added the request's whole flight to the total;
    // the part before this clock started is not this clock's.
    if (const auto answered_at = watch.pending_probe->maintenance_response_at()) {
      excluded -= std::max(0.0, std::min(watch.started_at, *answered_at) - watch.pending_probe->started_at());
    }
  }
  // The floor keeps a total that moved less than the subtracted flight from giving a negative
  // figure.
  return std::max(0.0, excluded);
}

}  // namespace

MaintenanceStopwatch start_maintenance_stopwatch(const AnalysisScheduleState& state, double now) {
  MaintenanceStopwatch watch;
  watch.started_at = now;
  watch.baseline = confirmed_maintenance_at(state, now);
  // A probe already answered with maintenance is part of the baseline.
  if (state.probe && !state.probe->maintenance_response_at()) watch.pending_probe = state.probe;
  return watch;
}

double maintenance_stopwatch_elapsed(const MaintenanceStopwatch& watch, const AnalysisScheduleState& state,
                                     double now) {
  // A closed clock never reads the state again, so later changes to the total do not move it.
  if (watch.closed) {
    double seconds = watch.closed->confirmed_seconds;
    if (watch.closed->pending_probe && watch.closed->pending_probe->maintenance_response_at()) {
      // Example: closed at 40 s with a probe unanswered since 30 s adds its 10 s only once that
      // probe reports a maintenance answer.
      seconds += watch.closed->pending_seconds;
    }
    return seconds;
  }
  return open_elapsed(watch, state, now);
}

MaintenancePause close_maintenance_stopwatch(MaintenanceStopwatch& watch, const AnalysisScheduleState& state,
                                             double now) {
  // Closing is idempotent: the first pause is stored and returned unchanged, so two closes never
  // count the pending request twice.
  if (watch.closed) return *watch.closed;
  MaintenancePause pause;
  pause.confirmed_seconds = open_elapsed(watch, state, now);
  const auto& ending = state.probe;
  if (ending && !ending->maintenance_response_at()) {
    pause.pending_probe = ending;
    // The pending span starts at the later of the clock's start and the probe's start. Example:
    // clock at 25 s, probe at 30 s, close at 40 s gives 10 s.
    pause.pending_seconds = std::max(0.0, now - std::max(watch.started_at, ending->started_at()));
  }
  watch.closed = pause;
  return pause;
}

}  // namespace kovra
