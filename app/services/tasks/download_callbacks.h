#pragma once
// The callbacks a task run hands to its download: byte progress onto the
// task's download band, the automatic resume notice, the step once the
// video is published, recovery notices, and the analysis refresh that a
// download asks for when its source has expired. Each report is fenced by
// the run's right to change its task, so a cancelled, superseded or
// shut-down run ends at its next report.

#include <memory>

#include "app/services/downloads/download_options.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/task_runtime.h"
#include "app/services/tasks/worker_steps.h"

namespace kovra::detail {

// Fills the callbacks of `options` for one run. `context` is the run's work
// context (its material decides nothing here; the refresh uses it).
void add_download_callbacks(DownloadOptions& options, const WorkerSteps& steps, const RunIdentity& run,
                            std::shared_ptr<const TaskWorkContext> context);

// The refresh of a run's analysis during its download: a new analysis of
// the same task through the analysis scheduling, its quota reported, as a
// video-only analysis. Cancelled before any request for a cancelled task;
// MATERIAL_UNSUPPORTED when the new analysis holds no video.
AnalysisResult refresh_run_analysis(const WorkerSteps& steps, const RunIdentity& run, const TaskWorkContext& context,
                                    const DownloadRecovery& recovery);

}  // namespace kovra::detail
