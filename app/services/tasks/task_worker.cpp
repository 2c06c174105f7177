/*
 * Runs one start of a task on the worker pool. It checks that the start is still the task's
 * newest, walks the shown stages, asks for the analysis, downloads the first video and commits the
 * files. It then maps any failure into task fields and releases the batch turn. Task fields are
 * touched only under the engine guard; analysis, download and waits run outside it. Each locked
 * step rechecks whether the run may still change the task, and a run that may not leaves the task
 * to the control that took it over.
 */
#include "app/services/tasks/task_worker.h"

#include <filesystem>
#include <system_error>

#include "app/domain/enum_text.h"
#include "app/services/downloads/quality_policy.h"
#include "app/services/tasks/download_callbacks.h"
#include "app/services/tasks/download_progress.h"
#include "app/services/tasks/run_endings.h"
#include "app/services/tasks/run_outcomes.h"
#include "app/services/tasks/task_interruptions.h"
#include "app/services/tasks/task_messages.h"
#include "app/services/tasks/title_stems.h"
#include "app/services/tasks/worker_stages.h"

namespace kovra::detail {
namespace {

std::vector<std::string> file_names(const CompletedResources& resources) {
  std::vector<std::string> names;
  // Only file names are shown on the task; the full paths stay in the resources.
  for (const auto& [id, path] : resources) names.push_back(path.filename().string());
  return names;
}

}  // namespace

TaskWorker::TaskWorker(TaskEngine& engine, WorkerSettings settings) : steps_(engine, std::move(settings)) {}

void TaskWorker::run(const std::string& task_id, std::int64_t generation,
                     std::shared_ptr<TaskWorkContext> context) const noexcept {
  TaskEngine& engine = steps_.engine();
  RunState state;
  // The run first finds its task and runtime under the guard. An unknown id, a newer start or a
  // failure of this lookup ends the run before any step.
  try {
    const TaskEngine::Guard lock = engine.guard();
    state.identity = RunIdentity{engine.find_task(task_id), engine.find_runtime(task_id), generation};
    if (!state.identity.task || !state.identity.runtime) return;
    // A newer start owns the task.
    if (state.identity.runtime->start_generation != generation) return;
  } catch (...) {
    return;
  }
  state.context = std::move(context);

  // Failures of the flow become task fields through map_outcome; the clean-up then runs in every
  // case.
  try {
    main_flow(state);
  } catch (...) {
    try {
      map_outcome(state, std::current_exception());
    } catch (...) {
      // A failure of the mapping itself leaves the task as it stands.
    }
  }
  try {
    final_clean_up(state);
  } catch (...) {
  }
}

// ---- the main flow -----------------------------------------------------------

void TaskWorker::main_flow(RunState& state) const {
  TaskEngine& engine = steps_.engine();
  const RunIdentity& run = state.identity;
  bool recovering;
  {
    const TaskEngine::Guard lock = engine.guard();
    engine.raise_if_work_inactive_locked(run);
    // Paused before the run began: the pause stands and the run ends.
    if (run.runtime->pause_event->is_set()) throw AnalysisPaused();
    // The recovering flag is read once, under the guard, and fixes the stage walk for both halves
    // of the run.
    recovering = run.runtime->recovering;
  }
  walk_stages_before_analysis(run, recovering);

  state.analysis = steps_.request_analysis(run, *state.context);
  engine.raise_if_cancelled(run);
  // The run's context is replaced by the one returned with the analysis title applied; download
  // and failure mapping read this new context.
  state.context =
      std::make_shared<TaskWorkContext>(steps_.apply_analysis_title(run, *state.context, state.analysis->title()));

  bool has_video;
  {
    const TaskEngine::Guard lock = engine.guard();
    engine.raise_if_work_inactive_locked(run);
    has_video = !state.analysis->videos().empty();
    if (has_video) {
      run.task->media = MediaSummary{.video_count = 1, .image_count = 0};
      // Before any file exists, the shown total is the size of the first candidate after ordering;
      // commit may replace it with the measured size.
      run.task->total_bytes = order_video_candidates(state.analysis->videos()).front().size_bytes();
    }
  }
  if (!has_video) {
    // The window learns what the analysis cost even though nothing comes of it.
    steps_.emit_quota_summary(*state.analysis);
    throw ClientError(ErrorCode::MATERIAL_UNSUPPORTED);
  }
  const AnalysisResult video = video_only_analysis(*state.analysis);
  steps_.emit_quota_summary(*state.analysis);

  walk_stages_after_analysis(run, recovering);
  commit(state, download(state, video));
}

void TaskWorker::walk_stages_before_analysis(const RunIdentity& run, bool recovering) const {
  // A recovering run skips the AI stages and shows the resuming line at 44, the progress the
  // normal walk reaches at PREPARING.
  if (recovering) {
    steps_.transition_stage(run, TaskStage::PREPARING, 44, std::string(RESUMING_DOWNLOAD_LINE));
    return;
  }
  for (TaskStage stage : {TaskStage::READING, TaskStage::RECOGNIZING, TaskStage::ANALYZING, TaskStage::MATCHING}) {
    steps_.transition_stage(run, stage, opening_stage_progress(stage));
    // Each stage is shown, then the run waits before the next.
    steps_.wait_after_ai_stage(run);
  }
}

void TaskWorker::walk_stages_after_analysis(const RunIdentity& run, bool recovering) const {
  if (recovering) {
    steps_.transition_stage(run, TaskStage::DOWNLOADING, DOWNLOAD_PROGRESS_START);
    return;
  }
  // Progress climbs 28, 34, 40, 44 and then to the download band's start; a recovering run jumps
  // straight to the last.
  static constexpr std::pair<TaskStage, int> STAGES[] = {{TaskStage::MATCHED, 28},
                                                         {TaskStage::OPTIMIZING, 34},
                                                         {TaskStage::DELIVERING, 40},
                                                         {TaskStage::PREPARING, 44},
                                                         {TaskStage::DOWNLOADING, DOWNLOAD_PROGRESS_START}};
  for (const auto& [stage, progress] : STAGES) {
    steps_.transition_stage(run, stage, progress);
    steps_.wait_after_ai_stage(run);
  }
}

DownloadOutcome TaskWorker::download(const RunState& state, const AnalysisResult& video) const {
  TaskEngine& engine = steps_.engine();
  const RunIdentity& run = state.identity;
  DownloadOptions options;
  add_download_callbacks(options, steps_, run, state.context);
  options.pause_event = run.runtime->pause_event;
  options.cancel_event = run.runtime->cancel_event;
  options.preserve_partial_event = run.runtime->preserve_partial_event;
  options.maintenance_clock = engine.scheduler().maintenance_clock_factory();
  // Only a run that still holds the submitted link may renew an expired
  // source or use the original-quality relay.
  options.allow_source_refresh = !state.context->material.empty();
  {
    const TaskEngine::Guard lock = engine.guard();
    // Rechecked because the stages ran outside the guard; a run that lost the task ends as
    // Cancelled, which map_outcome hands to finish_cancelled.
    if (!engine.commit_allowed_locked(run)) throw Cancelled();
    const DownloadTask& task = *run.task;
    options.output_dir = task.output_dir;
    options.task_id = task.id;
    // A task with no stored stem is named after its title.
    options.filename_stem = !task.filename_stem.empty() ? task.filename_stem : filename_stem_from_title(task.title);
    // Videos published by earlier runs are handed to the download, so it can take them over.
    options.completed_resources = run.runtime->completed_resources;
  }
  return engine.downloads().download(video, options);
}

void TaskWorker::commit(const RunState& state, const DownloadOutcome& outcome) const {
  TaskEngine& engine = steps_.engine();
  const RunIdentity& run = state.identity;
  std::vector<std::int64_t> sizes;
  for (const auto& path : outcome.paths) {
    // Sizes are measured before the guard is taken; a path that is not a regular file, or cannot
    // be checked, is left out of the sum.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    sizes.push_back(static_cast<std::int64_t>(std::filesystem::file_size(path)));
  }

  bool committed = false;
  // The loop repeats only while the task is paused: each pass takes the guard, and the pause wait
  // runs outside it.
  while (true) {
    {
      const TaskEngine::Guard lock = engine.guard();
      if (!engine.commit_allowed_locked(run)) {
        // Another control took the task over. The files are published all
        // the same: the control record keeps them, so that a retry takes
        // them over instead of downloading them again.
        if (engine.find_task(run.task->id) == run.task && engine.find_runtime(run.task->id) == run.runtime &&
            run.runtime->start_generation == run.generation) {
          run.runtime->completed_resources = outcome.completed_resources;
        }
        break;
      }
      DownloadTask& task = *run.task;
      if (task.status != TaskStatus::PAUSED) {
        run.runtime->completed_resources = outcome.completed_resources;
        task.downloaded_files.clear();
        for (const auto& path : outcome.paths) task.downloaded_files.push_back(path.filename().string());
        // The measured sizes replace the analysis size only when at least one file was found:
        // files of 10 and 20 bytes give total_bytes 30, while no file keeps the earlier value.
        if (!sizes.empty()) {
          std::int64_t total = 0;
          for (std::int64_t size : sizes) total += size;
          task.total_bytes = total;
        }
        task.set_stage(TaskStage::VERIFYING);
        task.progress = 98;
        // VERIFYING at 98 is emitted and the run revalidated before COMPLETED is set.
        steps_.emit_then_revalidate(run, [&] { engine.emit(task); });
        task.set_stage(TaskStage::COMPLETED);
        // Secrets are cleared and recovering is reset before the completed task is emitted.
        engine.clear_recovery_secrets(*run.runtime);
        run.runtime->recovering = false;
        engine.emit(task);
        committed = true;
        break;
      }
    }
    // Paused as the download ended: the task completes once resumed.
    steps_.wait_pause_step(run);
  }

  if (!committed) {
    // An analysis is handed back only when none of it was published.
    if (outcome.paths.empty() && outcome.completed_resources.empty()) steps_.release_analysis(state.analysis);
    return;
  }
  // The recovery record goes only after a commit, outside the guard; a run that lost the task
  // keeps it.
  engine.delete_recovery(run.task->id);
  steps_.refresh_quota_after_commit();
}

// ---- outcomes ---------------------------------------------------------------------

void TaskWorker::map_outcome(RunState& state, const std::exception_ptr& error) const {
  try {
    // Rethrowing sorts the failure by type; the first matching catch decides, and any other type
    // becomes an unexpected failure.
    std::rethrow_exception(error);
  } catch (const SupersededWork&) {
    // The task belongs to a newer start; a pause has set its fields already.
  } catch (const AnalysisPaused&) {
  } catch (const Cancelled&) {
    finish_cancelled(steps_, state.identity, state.analysis);
  } catch (const ClientError& client_error) {
    map_client_error(state, client_error);
  } catch (const DownloadBatchFailure& failure) {
    map_batch_failure(state, failure);
  } catch (...) {
    finish_unexpected_failure(steps_, state.identity, state.analysis);
  }
}

void TaskWorker::map_client_error(const RunState& state, const ClientError& raised) const {
  TaskEngine& engine = steps_.engine();
  const RunIdentity& run = state.identity;
  const ClientError error = as_task_error(raised);
  // The batch stop and the analysis release happen even when the run may no longer change the
  // task.
  run.runtime->batch.stop_on_quota(error.code());
  steps_.release_analysis(state.analysis);
  bool retire_record;
  {
    const TaskEngine::Guard lock = engine.guard();
    if (!engine.commit_allowed_locked(run)) return;
    const ClientFailureDecision decision =
        decide_client_failure(error, !state.context->material.empty(), engine.scheduler().recovery_exhausted());
    DownloadTask& task = *run.task;
    task.set_failed(decision.message, std::string(to_text(error.code())));
    task.diagnostic_id = error.policy() ? error.policy()->diagnostic_id() : std::string();
    task.diagnostic_reason = error.policy() ? error.policy()->reason() : std::string();
    task.speed_text.clear();
    task.can_retry = decision.can_retry;
    // Only a failure that cannot be retried gives up its record, and the deletion waits until the
    // guard is released.
    retire_record = !task.can_retry;
    engine.clear_recovery_secrets(*run.runtime);
    engine.emit(task);
  }
  // The session signal is raised outside the guard.
  if (error.code() == ErrorCode::AUTH_REQUIRED) engine.report_session_invalidated();
  if (retire_record) engine.delete_recovery(run.task->id);
}

void TaskWorker::map_batch_failure(const RunState& state, const DownloadBatchFailure& failure) const {
  TaskEngine& engine = steps_.engine();
  const RunIdentity& run = state.identity;
  steps_.release_unused_analysis(state.analysis, failure);
  const BatchFailureDecision decision =
      decide_batch_failure(failure.kind, state.context->recovery_ticket.has_value());
  bool retire_record;
  {
    const TaskEngine::Guard lock = engine.guard();
    if (!engine.commit_allowed_locked(run)) return;
    DownloadTask& task = *run.task;
    // A retry takes over what was published instead of fetching it again.
    run.runtime->completed_resources = failure.completed_resources;
    task.downloaded_files = file_names(failure.completed_resources);
    // A cancel is never retryable, so its record is always deleted below.
    if (decision.cancelled) {
      task.status = TaskStatus::CANCELLED;
      task.can_retry = false;
    } else {
      task.set_failed(decision.message, std::string(to_text(decision.code)));
      task.can_retry = decision.can_retry;
    }
    retire_record = !task.can_retry;
    engine.clear_recovery_secrets(*run.runtime);
    engine.emit(task);
  }
  if (retire_record) engine.delete_recovery(run.task->id);
}

void TaskWorker::final_clean_up(const RunState& state) const {
  TaskEngine& engine = steps_.engine();
  const RunIdentity& run = state.identity;
  const TaskEngine::Guard lock = engine.guard();
  // A superseded run leaves the runtime, its secrets and its batch turn to the newer start.
  if (run.runtime->start_generation != run.generation) return;
  const DownloadTask& task = *run.task;
  // A task queued again, or paused in its analysis wait, keeps reloaded
  // material for its next run.
  const bool waits_to_run = task.status == TaskStatus::QUEUED ||
                            (task.status == TaskStatus::PAUSED && task.analysis_waiting);
  // Only material reloaded from the store for a retry is dropped here.
  if (run.runtime->recovery_rehydrated && !waits_to_run) engine.clear_recovery_secrets(*run.runtime);
  // The batch turn is released for every run of the current generation, whatever its outcome.
  run.runtime->batch.release();
}

}  // namespace kovra::detail
