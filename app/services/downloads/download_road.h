#pragma once
// The road of one download: take over videos an earlier run published,
// order the candidates, and for each run the direct phase, refreshes of the
// analysis and at most one relay phase until one publishes its file.

#include "app/services/downloads/candidate_commands.h"
#include "app/services/downloads/control_waits.h"
#include "app/services/downloads/download_options.h"
#include "app/services/downloads/download_records.h"
#include "app/services/downloads/recovery_budget.h"
#include "app/services/downloads/transfer_attempts.h"

namespace kovra::detail {

// The recovery texts the road reports.
inline constexpr std::string_view RELAY_RECOVERY_STATUS = "正在恢复原画下载";
inline constexpr std::string_view NEXT_CANDIDATE_STATUS = "正在尝试其他可用资源";

// Refreshes of the analysis per download, for all candidates together.
inline constexpr int MAX_REFRESHES = 2;

// The manager's parts that a road uses; all of them outlive the road.
struct DownloadMachinery {
  const BudgetClock& clock;
  const ControlWaits& waits;
  const CandidateCommands& commands;
  const TransferAttempts& attempts;
  // The manager's discard_partial.
  std::function<void(const std::filesystem::path& output_dir, const std::string& task_id)> discard_partial;
};

DownloadOutcome run_download_road(const DownloadMachinery& machinery, const AnalysisResult& result,
                                  const DownloadOptions& options);

}  // namespace kovra::detail
