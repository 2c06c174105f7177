#pragma once
// The one service-wide pacing record of analysis requests: when the next
// request may go out, how the gap between requests grows after retryable
// errors and shrinks after other answers, the maintenance windows that
// announced maintenance opens, and the automatic-recovery budget.
//
// Every member takes the schedule's own lock, which is re-entrant and held
// only for arithmetic: never while waiting, never around the task service's
// lock (which may be held by the caller). The recovery clock and the random
// source are read outside the lock.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/domain/errors.h"
#include "app/services/downloads/maintenance_clock.h"
#include "app/services/tasks/analysis/analysis_recovery_budget.h"

namespace kovra {

// Monotonic seconds; never the wall clock.
using RecoveryClock = std::function<double()>;
// A uniform number from 0.0 (included) to 1.0 (excluded); called from
// several threads.
using RandomUnit = std::function<double()>;

struct AnalysisScheduleSettings {
  // The base gap between two requests; a value that is not finite becomes
  // 2.0, a negative one 0.0.
  double base_spacing_seconds = 2.0;
  // Length of the automatic-recovery budget; finite and from 0 to 600, 0
  // switching the budget off (else InvalidValue).
  double recovery_timeout_seconds = 600.0;
  RecoveryClock clock;     // the steady clock when empty
  RandomUnit random_unit;  // a shared generator when empty
};

// What the slot wait learns from one look at the schedule.
struct AnalysisWaitPlan {
  // Seconds to wait before the next look; 0 when a request may go now.
  double delay = 0.0;
  // A maintenance window is open: neither the recovery deadline nor the
  // download's remaining time cuts this wait.
  bool maintenance = false;
  // Whole seconds to the next-allowed time, shown while the service
  // recovers from an error; none otherwise.
  std::optional<int> seconds_to_show;
};

class AnalysisSchedule : public std::enable_shared_from_this<AnalysisSchedule> {
 public:
  explicit AnalysisSchedule(AnalysisScheduleSettings settings = {});
  AnalysisSchedule(const AnalysisSchedule&) = delete;
  AnalysisSchedule& operator=(const AnalysisSchedule&) = delete;

  double base_spacing() const { return base_spacing_; }
  double recovery_timeout() const { return recovery_timeout_; }
  bool budget_on() const { return recovery_timeout_ > 0.0; }

  // The recovery clock; InvalidValue("analysis recovery clock must be
  // finite") for a reading that is not finite.
  double now() const;
  // `base` stretched by the random source (see jittered_retry_delay).
  double jittered_delay(double base) const;

  // A service-maintenance answer: ANALYSIS_BUSY with the reason
  // "maintenance", a whole hint of 1 to 360 s and no server policy.
  static bool is_maintenance(const ClientError* error);

  // Moves the schedule on after one answer (`error` null after a success),
  // `retry_index` being the caller's attempt index and `request_started_at`
  // the request's send time (the answer time when none is given).
  void record_response(const ClientError* error, int retry_index,
                       std::optional<double> request_started_at = std::nullopt);

  // One look of the slot wait: raises the recovery error once the budget is
  // spent, else tells how long to wait and what to show.
  AnalysisWaitPlan plan_wait();
  // After the slot was taken: raises the recovery error once the budget is
  // spent, else answers whether the next-allowed time has come.
  bool ready_to_send();
  bool in_maintenance() const;
  // Seconds from now to the next-allowed time, at least 0.
  double seconds_until_next() const;

  // Registers the request about to be sent as the one in flight.
  void attach_probe(double started_at);
  // Marks the request in flight finished and forgets it.
  void finish_probe();

  // Confirmed maintenance seconds at `now` (the clock's reading when none).
  double maintenance_elapsed(std::optional<double> now = std::nullopt) const;
  // Raises the recovery error once the budget is spent.
  void check_recovery();
  void reset_recovery(bool preserve_cooldown = false);
  bool recovery_exhausted() const;
  // Re-arms a spent budget and keeps the stored code, so that waits still
  // show their countdown: for the user's retry and for a new submission.
  void rearm_spent_budget();

  // A clock that measures confirmed maintenance from now on. The schedule
  // must be owned by a shared_ptr; the clock keeps it alive.
  MaintenanceClock new_maintenance_clock();

  AnalysisScheduleState snapshot() const;

 private:
  double read_clock() const;

  const double base_spacing_;
  const double recovery_timeout_;
  RecoveryClock clock_;
  RandomUnit random_unit_;
  mutable std::recursive_mutex lock_;
  AnalysisScheduleState state_;
};

}  // namespace kovra
