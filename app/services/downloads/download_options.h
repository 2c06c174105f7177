#pragma once
// The settings of the one DownloadManager the program builds, and the
// options of one download, the named arguments of DownloadManager::download.
//
// A download is called from a task worker thread:
//
//   manager.download(result, {.output_dir = folder,
//                             .task_id = task.id,
//                             .filename_stem = title,
//                             .pause_event = controls.pause,
//                             .cancel_event = controls.cancel,
//                             .preserve_partial_event = controls.keep_partial,
//                             .progress = report_bytes,
//                             .refresh_analysis_with_budget = refresh,
//                             .maintenance_clock = new_maintenance_clock,
//                             .allow_source_refresh = true,
//                             .completed_resources = task.completed});
//
// Every member but output_dir and task_id may be left at its default; an
// empty callable is simply not called, an empty event is one never set.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/downloads/download_records.h"
#include "app/services/downloads/maintenance_clock.h"
#include "app/transfers/checkpoint_store.h"
#include "app/transfers/control_event.h"

namespace kovra {

// Monotonic time in seconds.
using MonotonicClock = std::function<double()>;
// Blocks the calling thread for a number of seconds.
using SleepFunction = std::function<void(double seconds)>;
// Removes a task's partial files and checkpoint records from a folder.
using DiscardTaskCheckpoint = std::function<void(const std::filesystem::path& output_dir, std::string_view task_id)>;

// The HTTP transfer engine's removal of a task's partial files.
void discard_http_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id);
// How much of a task's file its partial files hold.
using TaskCheckpointShare = std::function<std::optional<transfers::CheckpointShare>(
    const std::filesystem::path& output_dir, std::string_view task_id)>;

struct DownloadManagerSettings {
  // Exchanges a handle for a direct grant (required).
  ResolveTransfer resolver;
  // Exchanges a handle for a relay grant; empty: no candidate is ever relayed.
  ResolveRelay relay_resolver;
  // Attempt cap per phase for transient failures; a value below 1 counts as
  // 1, none means no cap (the program's setting: then only the no-progress
  // budget ends a run of transient failures).
  std::optional<std::int64_t> transient_attempts;
  // Back-off waits between tries, in seconds; the last repeats. Non-empty,
  // each finite and not negative.
  std::vector<double> retry_delays{1.0, 2.0, 4.0, 8.0, 15.0};
  // Empty: the system's own sleep. Then every wait blocks on the cancel
  // event in slices of 0.05 s, so a cancel ends it at once. Any other sleep
  // is called as it is (a retry delay is one call of it).
  SleepFunction sleep;
  // Empty: the system's steady clock.
  MonotonicClock monotonic;
  // How long a download may go on without progress: above 0, at most 600.
  double no_progress_timeout_seconds = 600.0;
  // How DownloadManager::discard_partial removes a task's partial files.
  // Empty for an engine without such an operation: discard_partial then
  // raises PartialDiscardUnsupported.
  DiscardTaskCheckpoint discard_task_checkpoint = discard_http_task_checkpoint;
  // How DownloadManager::partial_share reads a task's partial files; empty:
  // it knows of none.
  TaskCheckpointShare task_checkpoint_share = transfers::task_checkpoint_share;
};

using ControlEventPointer = std::shared_ptr<const transfers::ControlEvent>;

struct DownloadOptions {
  // The task's output folder and id (both required). The id prefixes every
  // partial-file name of the task and the fallback file name.
  std::filesystem::path output_dir;
  std::string task_id;
  // Wished-for base name of the published file; trimmed, and the task id
  // followed by "_video" when nothing is left. The transfer engine makes it
  // a safe file name inside output_dir.
  std::string filename_stem;

  // The task's control events, owned and set by the task service.
  ControlEventPointer pause_event;
  ControlEventPointer cancel_event;
  // Set together with a cancel to keep the partial file for a later resume.
  ControlEventPointer preserve_partial_event;

  // Byte progress of every transfer.
  ProgressCallback progress;
  // Called once when a video has been published, with (1, 1).
  ResourceCompleted resource_completed;
  // A new analysis of the same request, when a grant or source expired or
  // before falling back to the relay. The budgeted form is preferred.
  RefreshAnalysis refresh_analysis;
  BudgetedRefreshAnalysis refresh_analysis_with_budget;
  // Opens a clock of confirmed server maintenance for the span of a
  // refresh; that time is not charged to the no-progress budget.
  MaintenanceClockFactory maintenance_clock;
  // Whether an expired source may be renewed by a refresh; also a condition
  // of the original-quality relay.
  bool allow_source_refresh = false;
  RetryScheduled retry_scheduled;
  // Videos an earlier run of this task already published; a video of this
  // analysis whose file still exists is taken over and nothing is fetched.
  CompletedResources completed_resources;
  RecoveryStatus recovery_status;
};

}  // namespace kovra
