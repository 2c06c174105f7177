#pragma once
// The small steps of a task's worker run: moving the task to its next stage
// and reporting it, each fenced by the run's right to change its task; the
// pause after an AI stage; holding while the user has paused the task; the
// analysis request and its hand-back; the quota reports; and the file-name
// stem taken from the analysis title.
//
// Every step runs on the run's pool thread. Task fields change only under
// the service lock; waits, backend calls and store calls happen outside it.

#include <functional>
#include <optional>
#include <string>

#include "app/domain/account.h"
#include "app/domain/resource.h"
#include "app/models/task_state.h"
#include "app/services/downloads/download_records.h"
#include "app/services/tasks/analysis/analysis_scheduler.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/task_runtime.h"

namespace kovra::detail {

struct WorkerSettings {
  // Draws the pause after an AI stage (kept within 1 to 5 s); empty: none.
  std::function<double()> ai_stage_delay_seconds;
  // Takes that pause; empty: waits on the task's cancel event, so a cancel
  // or the shut-down ends it at once.
  std::function<void(double seconds)> ai_stage_wait;
  // Monotonic seconds for the progress reports; empty: the steady clock.
  std::function<double()> monotonic;
  // One poll of a paused run (0.05 s on the task's cancel event); empty:
  // real waits.
  EventWait event_wait;
};

// An analysis as the download gets it: the video only, no images.
AnalysisResult video_only_analysis(const AnalysisResult& result);

class WorkerSteps {
 public:
  WorkerSteps(TaskEngine& engine, WorkerSettings settings);

  TaskEngine& engine() const { return engine_; }
  double now() const;

  // Under the lock: Cancelled unless the run may change its task, then
  // `report`, then Cancelled again if it may no longer (the report has then
  // gone out).
  void emit_then_revalidate(const RunIdentity& run, const std::function<void()>& report) const;

  // Moves the task to `stage` with `progress` (and a second timeline line
  // when given) and reports it. A task the user paused before this step
  // stays paused: one paused while waiting for its analysis ends the run
  // (AnalysisPaused; resume starts it again), any other waits here for
  // resume, cancel or a newer start.
  void transition_stage(const RunIdentity& run, TaskStage stage, int progress,
                        const std::optional<std::string>& timeline_message = std::nullopt) const;

  // The pause after an AI stage; nothing after any other stage. Cancelled
  // when the task was cancelled meanwhile.
  void wait_after_ai_stage(const RunIdentity& run) const;

  // One 0.05 s poll while the task is paused (returns early on a cancel).
  void wait_pause_step(const RunIdentity& run) const;

  // The task's analysis (or a refresh, with the download's budget hooks),
  // through the service's analysis scheduling.
  AnalysisResult request_analysis(const RunIdentity& run, const TaskWorkContext& context,
                                  const DownloadRecovery& recovery = {}) const;
  // The scheduler's view of the run.
  AnalysisRun analysis_run(const RunIdentity& run) const;

  // Hands an analysis that will not be used back and reports the quota that
  // comes back; a failed hand-back is dropped without a trace.
  void release_analysis(const std::optional<AnalysisResult>& result) const;
  // After a failed download: hands the analysis back only when nothing of
  // it was published and the failure was not a local one.
  void release_unused_analysis(const std::optional<AnalysisResult>& result, const DownloadBatchFailure& failure) const;
  // After a commit: refreshes the account and reports its quota, when the
  // gateway can; failures are dropped.
  void refresh_quota_after_commit() const;

  void emit_quota_summary(const AnalysisResult& result) const;
  void emit_quota_summary(const AnalysisRelease& release) const;
  void emit_quota_summary(const AccountSnapshot& account) const;

  // For a task submitted without a file-name prefix: the analysis title
  // becomes its file-name stem and is saved into its recovery record. The
  // stem changes only once the record holds it too (or there is no record
  // to save), so task and record always agree. Returns the context the run
  // goes on with.
  TaskWorkContext apply_analysis_title(const RunIdentity& run, TaskWorkContext context,
                                       const std::string& title) const;

 private:
  TaskEngine& engine_;
  WorkerSettings settings_;
};

}  // namespace kovra::detail
