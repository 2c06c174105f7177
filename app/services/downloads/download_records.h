#pragma once
// The vocabulary shared by the download orchestration and its callers: the
// callables through which the account session and the task worker plug into
// a download, and the two records a download ends in: DownloadOutcome on
// success, DownloadBatchFailure when the video could not be downloaded.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/transfers/transfer_records.h"

namespace kovra {

// Exchanges a candidate's transfer handle for a direct grant:
// (analysis request id, candidate id, handle). SessionService::exchange_transfer.
using ResolveTransfer =
    std::function<TransferGrant(const std::string& request_id, const std::string& candidate_id,
                                const TransferTicket& handle)>;

// Exchanges the handle for an original-quality relay grant, naming why the
// direct fetch failed. SessionService::exchange_relay.
using ResolveRelay =
    std::function<RelayGrant(const std::string& request_id, const std::string& candidate_id,
                             const TransferTicket& handle, MediaFailureReason reason)>;

// Bytes of the file so far and the size it must reach (0: unknown).
using ProgressCallback = transfers::ProgressCallback;

// Completed resources and the number of resources, after a publication.
using ResourceCompleted = std::function<void(std::int64_t completed, std::int64_t total)>;

// A new analysis of the same request (same request id).
using RefreshAnalysis = std::function<AnalysisResult()>;

// Seconds left of the download's no-progress budget; throws the download's
// TransferFailure when it is spent.
using BudgetCheck = std::function<double()>;
// Waits out a pause of the task; throws the cancellation failure on a cancel.
using ControlWait = std::function<void()>;
// A refresh that keeps the download's budget and control events in view
// while it waits for the analysis.
using BudgetedRefreshAnalysis = std::function<AnalysisResult(const BudgetCheck& check, const ControlWait& wait)>;

// Told before every back-off wait: the ordinal of the coming try (the first
// try is 1), the attempt cap (0 when there is none) and the delay in seconds.
using RetryScheduled = std::function<void(std::int64_t next_attempt, std::int64_t attempt_cap, double delay)>;

// Receives the road's recovery texts ("正在恢复原画下载", "正在尝试其他可用资源").
using RecoveryStatus = std::function<void(const std::string& status)>;

// Published videos: (candidate id, published file), in the order they were
// completed. Keys are unique.
using CompletedResources = std::vector<std::pair<std::string, std::filesystem::path>>;

// What a successful download returns.
struct DownloadOutcome {
  std::vector<std::filesystem::path> paths;  // the published files
  std::string selected_video_id;             // the video downloaded or found complete
  // Every completed video; hand these to the next download of the same
  // task (DownloadOptions::completed_resources) so they are not fetched again.
  CompletedResources completed_resources;
  bool operator==(const DownloadOutcome&) const = default;
};

// The failure that ends a download whose video could not be fetched. Not a
// ClientError: the task worker turns it into task fields. Its text is the
// kind's value text alone ("unavailable", "transient", ...).
class DownloadBatchFailure : public std::exception {
 public:
  struct Details {
    std::int64_t completed_count = 0;
    std::int64_t failed_count = 0;
    CompletedResources completed_resources;
    std::string selected_video_id;
  };

  DownloadBatchFailure(transfers::TransferFailureKind kind, Details details);

  const char* what() const noexcept override;

  const transfers::TransferFailureKind kind;
  const std::int64_t completed_count;
  const std::int64_t failed_count;
  const CompletedResources completed_resources;
  const std::string selected_video_id;
};

// An engine without a way to remove a task's partial files. The download
// and the task service ignore it, as they ignore file-system errors there.
class PartialDiscardUnsupported : public std::logic_error {
 public:
  PartialDiscardUnsupported() : std::logic_error("the transfer engine cannot discard partial files") {}
};

}  // namespace kovra
