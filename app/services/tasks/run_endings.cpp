/*
 * Carries out the cancelled and unexpected-failure endings of a run. Each takes the service lock
 * in short sections, so that analysis release, record deletion and partial-file removal run
 * outside it. Before changing the task, each section checks again that the run is still current.
 */
#include "app/services/tasks/run_endings.h"

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/services/tasks/task_messages.h"

namespace kovra::detail {
namespace {

// Current means the engine still maps the id to the same task and control-record objects, and the
// start generation has not moved on. A newer start or a removed task makes it false.
bool still_current(const TaskEngine& engine, const RunIdentity& run) {
  return engine.find_task(run.task->id) == run.task && engine.find_runtime(run.task->id) == run.runtime &&
         run.runtime->start_generation == run.generation;
}

}  // namespace

void finish_cancelled(const WorkerSteps& steps, const RunIdentity& run, const std::optional<AnalysisResult>& analysis) {
  TaskEngine& engine = steps.engine();
  bool nothing_downloaded;
  {
    const TaskEngine::Guard lock = engine.guard();
    nothing_downloaded = run.runtime->completed_resources.empty() && run.task->downloaded_files.empty();
  }
  // The release comes before the current-run check, so a run that was already replaced still hands
  // back an analysis that nothing was taken from.
  if (nothing_downloaded) steps.release_analysis(analysis);

  bool preserve;
  bool already_terminal;
  std::filesystem::path output_dir;
  {
    const TaskEngine::Guard lock = engine.guard();
    if (!still_current(engine, run)) return;
    DownloadTask& task = *run.task;
    // Queued again while this run was still ending (a retry after the
    // account came back): the task, its record and its partial files belong
    // to the restart that waits for this run.
    if (task.status == TaskStatus::QUEUED && run.runtime->restart_after_generation == run.generation) return;
    preserve = run.runtime->preserve_recovery;
    already_terminal = !task.is_active();
    output_dir = task.output_dir;
    task.speed_text.clear();
    if (!already_terminal) {
      if (preserve) {
        task.set_failed(std::string(UNFINISHED_DOWNLOAD_MESSAGE), std::string(to_text(ErrorCode::LOCAL_STORAGE_ERROR)));
        task.can_retry = true;
      } else {
        task.status = TaskStatus::CANCELLED;
        task.can_retry = false;
      }
    }
    // The material secrets are dropped on both branches, even for a task that had already ended.
    engine.clear_recovery_secrets(*run.runtime);
    if (preserve && !already_terminal) engine.emit(task);
  }
  // A kept run stops here with its record and partial files in place. Otherwise the record and
  // files are removed first, and the CANCELLED report is emitted only afterwards, under the lock
  // again.
  if (preserve) return;
  engine.delete_recovery(run.task->id);
  engine.discard_partial(output_dir, run.task->id);
  if (!already_terminal) {
    const TaskEngine::Guard lock = engine.guard();
    engine.emit(*run.task);
  }
}

void finish_unexpected_failure(const WorkerSteps& steps, const RunIdentity& run,
                               const std::optional<AnalysisResult>& analysis) {
  TaskEngine& engine = steps.engine();
  steps.release_analysis(analysis);
  {
    const TaskEngine::Guard lock = engine.guard();
    if (!engine.commit_allowed_locked(run)) return;
    DownloadTask& task = *run.task;
    engine.clear_recovery_secrets(*run.runtime);
    task.set_failed(user_message(ErrorCode::INTERNAL_ERROR), std::string(to_text(ErrorCode::INTERNAL_ERROR)));
    task.can_retry = false;
    task.speed_text.clear();
    engine.emit(task);
  }
  // A false result means the record could not be retired, so the lock is taken again to change the
  // reported code.
  if (engine.delete_recovery(run.task->id)) return;
  const TaskEngine::Guard lock = engine.guard();
  DownloadTask& task = *run.task;
  // Anything may have happened to the task since: only the failure this
  // ending reported is sharpened.
  if (!still_current(engine, run) || task.status != TaskStatus::FAILED ||
      task.error_code != to_text(ErrorCode::INTERNAL_ERROR)) {
    return;
  }
  task.set_failed(user_message(ErrorCode::RECOVERY_STORAGE_ERROR),
                  std::string(to_text(ErrorCode::RECOVERY_STORAGE_ERROR)));
  task.can_retry = false;
  engine.emit(task);
}

}  // namespace kovra::detail
