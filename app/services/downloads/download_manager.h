#pragma once
// The download orchestration: turns one analysed link into one published
// video file.
//
// A download tries the analysis's video candidates best first
// (quality_policy.h). Every transfer attempt obtains a fresh grant through
// the resolver, runs through the transfer engine and is watched by one
// no-progress budget per download (600 s unless set lower), from which
// paused time and confirmed server maintenance are left out. Transient
// failures are retried after 1, 2, 4, 8, 15, 15 … s. An expired grant or
// source, and a failed media fetch of an original-quality video, lead to a
// refreshed analysis (at most 2 per download); after that an
// original-quality video falls back once to the relay, which may finish the
// direct partial file. A candidate that is unavailable or damaged gives way
// to the next one; any other failure ends the download at once.
//
// The program builds one manager at start-up and shares it between every
// task worker: it keeps no state of a download, so calls on different
// threads run side by side.
//
//   auto manager = std::make_shared<DownloadManager>(
//       engine, DownloadManagerSettings{.resolver = transfer_resolver(session),
//                                       .relay_resolver = relay_resolver(session)});

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/downloads/candidate_commands.h"
#include "app/services/downloads/control_waits.h"
#include "app/services/downloads/download_options.h"
#include "app/services/downloads/download_records.h"
#include "app/services/downloads/recovery_budget.h"
#include "app/services/downloads/transfer_attempts.h"

namespace kovra {

class SessionService;

class DownloadManager {
 public:
  // Raises InvalidValue "invalid recovery timeout" for a budget that is not
  // finite, not above 0 or above 600 s, then "invalid retry delays" for no
  // delays or a delay that is negative or not finite.
  DownloadManager(std::shared_ptr<DownloadTransferEngine> transfer, DownloadManagerSettings settings);

  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Downloads the best video of `result` that can be fetched, on the
  // calling thread. Raises DownloadBatchFailure when none could be;
  // ClientErrors (an account refusal, a refresh that found no video) and
  // the errors of the callbacks pass unchanged. A TransferFailure never
  // leaves it.
  DownloadOutcome download(const AnalysisResult& result, const DownloadOptions& options) const;

  // Removes the task's partial files and their checkpoint records from
  // `output_dir`. Raises PartialDiscardUnsupported when the settings gave no
  // way to; file errors are the engine's to report (the HTTP engine's
  // removal reports none).
  void discard_partial(const std::filesystem::path& output_dir, const std::string& task_id) const;
  // How much of the task's file its partial files in `output_dir` hold (the
  // fullest partial's size and the complete size its record names), read
  // from the file's status and record; nothing when there is none.
  std::optional<transfers::CheckpointShare> partial_share(const std::filesystem::path& output_dir,
                                                          const std::string& task_id) const;

  // The settings as the manager uses them.
  std::optional<std::int64_t> attempt_cap() const { return attempt_cap_; }
  const std::vector<double>& retry_delays() const { return retry_delays_; }
  double no_progress_timeout() const { return clock_.no_progress_timeout(); }
  bool interruptible_sleep() const { return waits_.interruptible(); }
  bool can_relay() const { return commands_.can_relay(); }

 private:
  std::optional<std::int64_t> attempt_cap_;
  std::vector<double> retry_delays_;
  DiscardTaskCheckpoint discard_task_checkpoint_;
  TaskCheckpointShare task_checkpoint_share_;
  detail::BudgetClock clock_;
  detail::ControlWaits waits_;
  detail::CandidateCommands commands_;
  detail::TransferAttempts attempts_;
};

// The account session's exchanges as the manager's resolvers.
ResolveTransfer transfer_resolver(std::shared_ptr<SessionService> session);
ResolveRelay relay_resolver(std::shared_ptr<SessionService> session);

}  // namespace kovra
