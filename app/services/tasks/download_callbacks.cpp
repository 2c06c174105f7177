/*
 * Wires one run's download callbacks to its task. Each callback does its task update inside
 * steps.emit_then_revalidate with the run's identity, so the change is made only while the run may
 * still change its task. The two analysis-refresh callbacks go back through the worker steps to
 * request a fresh analysis, either with no recovery budget or with the budget check and wait the
 * download passes in. That request reports quota and is reduced to a video-only result.
 */
#include "app/services/tasks/download_callbacks.h"

#include <algorithm>

#include "app/services/tasks/download_progress.h"
#include "app/services/tasks/task_interruptions.h"

namespace kovra::detail {

AnalysisResult refresh_run_analysis(const WorkerSteps& steps, const RunIdentity& run, const TaskWorkContext& context,
                                    const DownloadRecovery& recovery) {
  // A cancelled run is stopped here, before it sends any new analysis request.
  steps.engine().raise_if_cancelled(run);
  const AnalysisResult refreshed = steps.request_analysis(run, context, recovery);
  try {
    // The quota report goes out under the same fence. If the run was cancelled meanwhile, the
    // analysis just obtained is released before the cancellation continues, so it is not left held
    // by a run that is ending.
    steps.emit_then_revalidate(run, [&] { steps.emit_quota_summary(refreshed); });
  } catch (const Cancelled&) {
    steps.release_analysis(refreshed);
    throw;
  }
  // A refresh that returns no videos ends the download as unsupported material instead of handing
  // it an empty analysis.
  if (refreshed.videos().empty()) throw ClientError(ErrorCode::MATERIAL_UNSUPPORTED);
  return video_only_analysis(refreshed);
}

void add_download_callbacks(DownloadOptions& options, const WorkerSteps& steps, const RunIdentity& run,
                            std::shared_ptr<const TaskWorkContext> context) {
  // Shared by every progress report of this run, and only touched under the
  // service lock.
  auto throttle = std::make_shared<ProgressThrottle>();
  const TaskEngine& engine = steps.engine();

  // The callbacks hold references to steps and to its engine, so they must not be called after
  // these are destroyed.
  options.progress = [&steps, &engine, run, throttle](std::int64_t downloaded, std::int64_t total) {
    downloaded = std::max<std::int64_t>(0, downloaded);
    total = std::max<std::int64_t>(0, total);
    const int mapped = download_band_progress(downloaded, total);
    steps.emit_then_revalidate(run, [&] {
      // The throttle is consulted inside the fenced call, so a report it lets through is also the
      // one that changes the task.
      if (!throttle->admit(mapped, steps.now())) return;
      DownloadTask& task = *run.task;
      task.progress = mapped;
      task.speed_text.clear();
      // A report with an unknown size (0) leaves the last known total in place.
      if (total > 0) task.total_bytes = total;
      task.downloaded_text = format_downloaded_size(downloaded);
      engine.emit(task);
    });
  };

  options.retry_scheduled = [&steps, &engine, run](std::int64_t attempt, std::int64_t limit, double) {
    steps.emit_then_revalidate(run, [&] {
      DownloadTask& task = *run.task;
      task.speed_text = resume_speed_text(attempt, limit);
      task.timeline.push_back({DownloadTask::clock_text(), resume_timeline_message(attempt, limit)});
      engine.emit(task);
    });
  };

  options.resource_completed = [&steps, &engine, run](std::int64_t done, std::int64_t total) {
    steps.emit_then_revalidate(run, [&] {
      run.task->progress = published_resource_progress(done, total);
      engine.emit(*run.task);
    });
  };

  options.recovery_status = [&steps, &engine, run](const std::string& message) {
    steps.emit_then_revalidate(run, [&] {
      DownloadTask& task = *run.task;
      task.speed_text = message;
      task.timeline.push_back({DownloadTask::clock_text(), message});
      engine.emit(task);
    });
  };

  // The plain refresh passes an empty DownloadRecovery, which carries no budget check and no wait.
  options.refresh_analysis = [&steps, run, context] { return refresh_run_analysis(steps, run, *context, {}); };
  options.refresh_analysis_with_budget = [&steps, run, context](const BudgetCheck& remaining,
                                                                const ControlWait& wait_ready) {
    return refresh_run_analysis(steps, run, *context, DownloadRecovery{.remaining = remaining, .wait_ready = wait_ready});
  };
}

}  // namespace kovra::detail
