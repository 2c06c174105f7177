#include "app/services/downloads/transfer_attempts.h"

#include <algorithm>
#include <string>

#include "app/domain/errors.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::detail {
namespace {

using transfers::TransferCommand;
using transfers::TransferFailure;
using transfers::TransferFailureKind;
using transfers::TransferResult;

// Keys of partial files whose identity the engine reported.
constexpr std::string_view CHECKPOINT_KEY_PREFIX = "checkpoint:";
// The smallest back-off when nothing caps the attempts, so that an
// uncapped run never spins.
constexpr double SMALLEST_UNCAPPED_DELAY = 1.0;

[[noreturn]] void fail_direct_window() {
  throw TransferFailure(TransferFailureKind::TRANSIENT,
                        {.preserve_partial = true, .media_reason = MediaFailureReason::NETWORK});
}

// The state of one phase; lives for one run() call.
class PhaseRun {
 public:
  PhaseRun(DownloadTransferEngine& engine, std::optional<std::int64_t> attempt_cap,
           const std::vector<double>& retry_delays, const BudgetClock& clock, const ControlWaits& waits,
           RecoveryBudget& budget, const AttemptOptions& options)
      : engine_(engine),
        attempt_cap_(attempt_cap),
        retry_delays_(retry_delays),
        clock_(clock),
        waits_(waits),
        budget_(budget),
        options_(options) {}

  TransferResult run(const CommandFactory& command_factory) {
    while (true) {
      try {
        return try_once(command_factory);
      } catch (TransferFailure& failure) {
        if (!prepare_next_try(failure)) throw;
      }
    }
  }

 private:
  TransferResult try_once(const CommandFactory& command_factory) {
    made_progress_ = false;
    pass_control_point();
    const TransferCommand command = command_factory();
    pass_control_point();

    original_progress_ = command.progress;
    candidate_key_ = command.checkpoint_stem.empty() ? command.candidate_fingerprint : command.checkpoint_stem;
    TransferCommand observed = command;
    observed.progress = [this](std::int64_t downloaded, std::int64_t total) { record_progress(downloaded, total); };
    observed.checkpoint_observed = [this](std::int64_t offset) { observe_checkpoint(offset); };
    observed.checkpoint_identity_observed = [this](const std::string& identity) {
      candidate_key_ = std::string(CHECKPOINT_KEY_PREFIX) + identity;
    };
    observed.control = [this] { pass_control_point(); };
    // Every transfer under the budget is pinned to the next resolved address.
    observed.address_attempt = budget_.address_attempt;
    budget_.address_attempt += 1;
    media_started_ = true;
    return engine_.transfer(observed);
  }

  // Seconds that may still pass before the phase must stop.
  double remaining_budget() {
    const double remaining = clock_.check(budget_);
    if (!options_.direct_phase || !media_started_) return remaining;
    const double phase_remaining = DIRECT_PHASE_WINDOW_SECONDS - (clock_.now(&budget_) - *budget_.last_progress_at);
    if (phase_remaining <= 0.0) fail_direct_window();
    return std::min(remaining, phase_remaining);
  }

  void wait_for_control() {
    waits_.wait_for_control(options_.pause_event, options_.cancel_event, &budget_, options_.preserve_partial_event);
  }

  void pass_control_point() {
    wait_for_control();
    remaining_budget();
  }

  // Bytes already in a resumed partial are the starting mark, not progress.
  void observe_checkpoint(std::int64_t offset) {
    std::int64_t& highest = budget_.highest_bytes[candidate_key_];
    highest = std::max(highest, offset);
  }

  void record_progress(std::int64_t downloaded, std::int64_t total) {
    // Only a byte count beyond the highest ever recorded for the partial counts.
    std::int64_t& highest = budget_.highest_bytes[candidate_key_];
    if (downloaded > highest) {
      highest = downloaded;
      budget_.last_progress_at = clock_.now(&budget_);
      made_progress_ = true;
    }
    remaining_budget();
    if (original_progress_) original_progress_(downloaded, total);
  }

  // Decides what follows a failed try: true to try again (after any wait),
  // false to raise the failure itself; a failure of its own is raised here.
  bool prepare_next_try(const TransferFailure& failure) {
    if (failure.account_error) throw ClientError(*failure.account_error);
    if (options_.relay_phase && failure.relay_token_expired) {
      if (relay_renewals_ >= 1) return false;
      relay_renewals_ += 1;
      remaining_budget();
      return true;
    }
    if (options_.relay_phase && failure.paused) {
      // The relay stops on a pause; it starts again with a fresh grant
      // once the pause is over.
      wait_for_control();
      remaining_budget();
      return true;
    }
    if (failure.kind != TransferFailureKind::TRANSIENT) return false;
    if (options_.direct_phase && media_started_ &&
        clock_.now(&budget_) - *budget_.last_progress_at >= DIRECT_PHASE_WINDOW_SECONDS) {
      fail_direct_window();
    }
    attempt_ += 1;
    if (attempt_cap_ && attempt_ >= *attempt_cap_) return false;

    wait_for_control();
    const double remaining = remaining_budget();
    if (made_progress_) backoff_index_ = 0;
    double delay = retry_delays_[std::min(backoff_index_, retry_delays_.size() - 1)];
    backoff_index_ += 1;
    if (!attempt_cap_) delay = std::max(SMALLEST_UNCAPPED_DELAY, delay);
    delay = std::min(delay, remaining);
    if (options_.retry_scheduled) options_.retry_scheduled(attempt_ + 1, attempt_cap_.value_or(0), delay);
    waits_.wait_for_retry_delay(delay, options_.cancel_event, options_.pause_event, budget_,
                                options_.preserve_partial_event);
    return true;
  }

  DownloadTransferEngine& engine_;
  const std::optional<std::int64_t> attempt_cap_;
  const std::vector<double>& retry_delays_;
  const BudgetClock& clock_;
  const ControlWaits& waits_;
  RecoveryBudget& budget_;
  const AttemptOptions& options_;

  std::int64_t attempt_ = 0;
  std::size_t backoff_index_ = 0;
  bool media_started_ = false;
  int relay_renewals_ = 0;

  bool made_progress_ = false;
  transfers::ProgressCallback original_progress_;
  std::string candidate_key_;
};

}  // namespace

TransferAttempts::TransferAttempts(std::shared_ptr<DownloadTransferEngine> engine,
                                   std::optional<std::int64_t> attempt_cap, std::vector<double> retry_delays,
                                   BudgetClock clock, ControlWaits waits)
    : engine_(std::move(engine)),
      attempt_cap_(attempt_cap),
      retry_delays_(std::move(retry_delays)),
      clock_(std::move(clock)),
      waits_(std::move(waits)) {}

TransferResult TransferAttempts::run(const CommandFactory& command_factory, RecoveryBudget& budget,
                                     const AttemptOptions& options) const {
  PhaseRun phase(*engine_, attempt_cap_, retry_delays_, clock_, waits_, budget, options);
  return phase.run(command_factory);
}

}  // namespace kovra::detail
