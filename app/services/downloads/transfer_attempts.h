#pragma once
// One phase (direct or relay) of one candidate's download: tries until a
// transfer succeeds or a failure decides the phase. Every try asks its
// command factory for a fresh command (a fresh grant), routes the
// transfer's progress reports and control points through the download's
// no-progress budget, and runs it through the transfer engine. Transient
// failures are retried after a back-off of 1, 2, 4, 8, 15, 15 … s (back to
// 1 s after a try that made progress); in a direct phase that may still fall
// back to the relay, 120 s of budget time without progress end the phase
// with a NETWORK media failure.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ports/transfer_engine.h"
#include "app/services/downloads/control_waits.h"
#include "app/services/downloads/download_options.h"
#include "app/services/downloads/recovery_budget.h"
#include "app/transfers/transfer_records.h"

namespace kovra {

using DownloadTransferEngine = TransferEngine<transfers::TransferCommand, transfers::TransferResult>;

}  // namespace kovra

namespace kovra::detail {

// Budget time without progress after which a direct phase that could fall
// back to the relay gives up.
inline constexpr double DIRECT_PHASE_WINDOW_SECONDS = 120.0;

using CommandFactory = std::function<transfers::TransferCommand()>;

struct AttemptOptions {
  ControlEventPointer pause_event;
  ControlEventPointer cancel_event;
  ControlEventPointer preserve_partial_event;
  RetryScheduled retry_scheduled;
  // A direct transfer after which the relay may still take over.
  bool direct_phase = false;
  // A transfer through the relay: one token renewal, restarts after a pause.
  bool relay_phase = false;
};

class TransferAttempts {
 public:
  TransferAttempts(std::shared_ptr<DownloadTransferEngine> engine, std::optional<std::int64_t> attempt_cap,
                   std::vector<double> retry_delays, BudgetClock clock, ControlWaits waits);

  // The successful transfer's result. Raises the deciding TransferFailure,
  // a ClientError for a failure that carries an account error, or whatever
  // else the factory or the engine raises.
  transfers::TransferResult run(const CommandFactory& command_factory, RecoveryBudget& budget,
                                const AttemptOptions& options) const;

 private:
  std::shared_ptr<DownloadTransferEngine> engine_;
  std::optional<std::int64_t> attempt_cap_;
  std::vector<double> retry_delays_;
  BudgetClock clock_;
  ControlWaits waits_;
};

}  // namespace kovra::detail
