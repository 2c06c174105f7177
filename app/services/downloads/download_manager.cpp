/*
 * Validates the settings, builds the manager's shared machinery from them, and hands each download
 * to the download road. The constructor checks the timeout and the delays before any member takes
 * something out of the settings. It then shares the budget clock with the waits and the attempts,
 * and gives the resolvers to the candidate commands. Each call of download puts the machinery
 * together afresh and runs on the caller's thread. Its discard callback leads back to
 * discard_partial on this manager.
 */
#include "app/services/downloads/download_manager.h"

#include <cmath>

#include "app/domain/value_errors.h"
#include "app/services/account/session_service.h"
#include "app/services/downloads/download_road.h"
#include "app/transfers/http_transfer.h"

namespace kovra {
namespace {

// The largest budget, and the default: ten minutes without progress.
constexpr double MAX_NO_PROGRESS_TIMEOUT_SECONDS = 600.0;

void check_timeout(double timeout) {
  // Examples: 0, -1, NaN and infinity fail the first two tests; 600 passes; 600.5 fails the last
  // test.
  if (!std::isfinite(timeout) || !(timeout > 0.0) || timeout > MAX_NO_PROGRESS_TIMEOUT_SECONDS) {
    throw InvalidValue("invalid recovery timeout");
  }
}

void check_delays(const std::vector<double>& delays) {
  if (delays.empty()) throw InvalidValue("invalid retry delays");
  for (double delay : delays) {
    // A zero delay is allowed: the back-off then only passes the pause-and-cancel gate and retries
    // at once.
    if (!std::isfinite(delay) || delay < 0.0) throw InvalidValue("invalid retry delays");
  }
}

// The timeout is checked first: with both wrong, the timeout is reported.
const DownloadManagerSettings& validated(const DownloadManagerSettings& settings) {
  check_timeout(settings.no_progress_timeout_seconds);
  check_delays(settings.retry_delays);
  return settings;
}

std::optional<std::int64_t> attempt_cap_of(std::optional<std::int64_t> transient_attempts) {
  if (!transient_attempts) return std::nullopt;
  // Examples: 0 and -3 become 1, 5 stays 5, and no value means no cap.
  return std::max<std::int64_t>(1, *transient_attempts);
}

}  // namespace

void discard_http_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id) {
  transfers::HttpTransfer::discard_task_checkpoint(output_dir, task_id);
}

// Members are built in declaration order, so validated runs first, on the full settings. Only then
// are the delays and callables moved out. attempts_ comes last, so the cap, delays, clock and
// waits it takes are already built.
DownloadManager::DownloadManager(std::shared_ptr<DownloadTransferEngine> transfer, DownloadManagerSettings settings)
    : attempt_cap_(attempt_cap_of(validated(settings).transient_attempts)),
      retry_delays_(std::move(settings.retry_delays)),
      discard_task_checkpoint_(std::move(settings.discard_task_checkpoint)),
      task_checkpoint_share_(std::move(settings.task_checkpoint_share)),
      clock_(std::move(settings.monotonic), settings.no_progress_timeout_seconds),
      waits_(clock_, std::move(settings.sleep)),
      commands_(std::move(settings.resolver), std::move(settings.relay_resolver)),
      attempts_(std::move(transfer), attempt_cap_, retry_delays_, clock_, waits_) {}

DownloadOutcome DownloadManager::download(const AnalysisResult& result, const DownloadOptions& options) const {
  // Built anew on each call, so no state of one download reaches another.
  const detail::DownloadMachinery machinery{
      .clock = clock_,
      .waits = waits_,
      .commands = commands_,
      .attempts = attempts_,
      .discard_partial = [this](const std::filesystem::path& output_dir,
                                const std::string& task_id) { discard_partial(output_dir, task_id); },
  };
  return detail::run_download_road(machinery, result, options);
}

void DownloadManager::discard_partial(const std::filesystem::path& output_dir, const std::string& task_id) const {
  // Raises rather than return quietly, so a caller never believes the partial files are gone when
  // they are not.
  if (!discard_task_checkpoint_) throw PartialDiscardUnsupported();
  discard_task_checkpoint_(output_dir, task_id);
}

std::optional<transfers::CheckpointShare> DownloadManager::partial_share(const std::filesystem::path& output_dir,
                                                                        const std::string& task_id) const {
  if (!task_checkpoint_share_) return std::nullopt;
  return task_checkpoint_share_(output_dir, task_id);
}

ResolveTransfer transfer_resolver(std::shared_ptr<SessionService> session) {
  // The shared pointer keeps the session alive for as long as the resolver is held.
  return [session = std::move(session)](const std::string& request_id, const std::string& candidate_id,
                                        const TransferTicket& handle) {
    return session->exchange_transfer(request_id, candidate_id, handle);
  };
}

ResolveRelay relay_resolver(std::shared_ptr<SessionService> session) {
  return [session = std::move(session)](const std::string& request_id, const std::string& candidate_id,
                                        const TransferTicket& handle, MediaFailureReason reason) {
    return session->exchange_relay(request_id, candidate_id, handle, reason);
  };
}

}  // namespace kovra
