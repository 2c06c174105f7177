#pragma once
// The no-progress budget of one download and the clock it is measured on.
//
// Budget time = monotonic time + clock offset − excluded maintenance −
// maintenance of the running refresh + maintenance that fell inside pauses.
// Paused time is taken out by moving the progress mark forward; retry waits
// advance the clock by at least their nominal length; confirmed server
// maintenance during an analysis refresh is not charged. One budget lives
// for one download call and is touched by that call's thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/services/downloads/download_options.h"
#include "app/services/downloads/maintenance_clock.h"

namespace kovra::detail {

struct RecoveryBudget {
  // Budget time from which the current no-progress window is measured;
  // set by the first budget check.
  std::optional<double> last_progress_at;
  // Highest byte count reached per partial-file key; only a new high counts
  // as progress.
  std::map<std::string, std::int64_t> highest_bytes;
  // The address attempt of the next transfer; grows with every transfer.
  std::int64_t address_attempt = 0;
  // Added to every reading of the monotonic clock; retry waits advance it.
  double clock_offset = 0.0;
  // The maintenance clock of the refresh in progress (a reading in seconds),
  // and the factory it came from, which a pause during it opens its own
  // clock from. Both empty outside a refresh.
  std::function<double()> maintenance_clock;
  MaintenanceClockFactory maintenance_clock_factory;
  // Confirmed maintenance of refreshes that have ended.
  double excluded_seconds = 0.0;
  // Confirmed maintenance that fell inside pauses: added back, since the
  // pause that held it is already left out of the window.
  double pause_maintenance_seconds = 0.0;
  // The analysis request still unanswered when a pause ended, and the summed
  // overlap of such pauses with it (0.0 whenever there is no probe).
  std::shared_ptr<const MaintenanceProbe> pending_pause_probe;
  double pending_pause_seconds = 0.0;
};

class BudgetClock {
 public:
  // An empty `monotonic` reads the system's steady clock.
  BudgetClock(MonotonicClock monotonic, double no_progress_timeout);

  // The budget clock; with no budget, the plain monotonic time. A clock
  // that fails to read (a value, type or range error) or reads a value that
  // is not finite raises TRANSIENT with preserve_partial.
  double now(RecoveryBudget* budget = nullptr) const;

  // Confirmed maintenance of the running refresh's clock, at least 0.0.
  static double maintenance_exclusion(const RecoveryBudget& budget);
  // Maintenance inside pauses; settles a pending probe that has finished.
  static double pause_maintenance_overlap(RecoveryBudget& budget);

  // Seconds left of the budget (above 0); the first check starts the
  // window. Raises TRANSIENT with preserve_partial when it is spent.
  double check(RecoveryBudget& budget) const;

  double no_progress_timeout() const { return no_progress_timeout_; }

 private:
  MonotonicClock monotonic_;
  double no_progress_timeout_;
};

}  // namespace kovra::detail
