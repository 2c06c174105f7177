#pragma once
// The worker run of one started task, on a thread of the task worker pool:
// the AI stage walk, the analysis, the hand-over of the video to the
// download with the run's callbacks, and the commit of the published file
// (VERIFYING 98 %, COMPLETED 100 %, record retired, quota refreshed). Every
// failure becomes task fields, a retry decision and a decision about the
// task's recovery record; nothing leaves the run.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/domain/errors.h"
#include "app/services/downloads/download_records.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/task_runtime.h"
#include "app/services/tasks/worker_steps.h"

namespace kovra::detail {

class TaskWorker {
 public:
  TaskWorker(TaskEngine& engine, WorkerSettings settings);

  // The run of start number `generation`. A run whose number is no longer
  // the task's returns at once without touching anything.
  void run(const std::string& task_id, std::int64_t generation, std::shared_ptr<TaskWorkContext> context) const noexcept;

  const WorkerSteps& steps() const { return steps_; }

 private:
  struct RunState {
    RunIdentity identity;
    std::shared_ptr<TaskWorkContext> context;
    std::optional<AnalysisResult> analysis;
  };

  void main_flow(RunState& state) const;
  void walk_stages_before_analysis(const RunIdentity& run, bool recovering) const;
  void walk_stages_after_analysis(const RunIdentity& run, bool recovering) const;
  DownloadOutcome download(const RunState& state, const AnalysisResult& video) const;
  void commit(const RunState& state, const DownloadOutcome& outcome) const;

  void map_outcome(RunState& state, const std::exception_ptr& error) const;
  void map_client_error(const RunState& state, const ClientError& raised) const;
  void map_batch_failure(const RunState& state, const DownloadBatchFailure& failure) const;
  void final_clean_up(const RunState& state) const;

  WorkerSteps steps_;
};

}  // namespace kovra::detail
