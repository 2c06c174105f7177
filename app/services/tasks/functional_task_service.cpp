/*
 * Runs the user's task commands: creation, restore, start, pause, resume, cancel, retry, account
 * change and shut-down. It does this on a TaskEngine that owns the analysis scheduler, a worker
 * that carries out runs, and a thread pool. Each command reads and changes task and runtime state
 * under the engine guard, then submits to the pool, reads the recovery store, calls start() or
 * removes files after letting the guard go. Every start takes a new generation and holds a start
 * reservation until it records its run. A restart asked for while a run is still ending is handed
 * off under that generation. Batch turns are handed on wherever a task leaves its first-analysis
 * wait without a run that would do so.
 */
#include "app/services/tasks/functional_task_service.h"

#include <mutex>
#include <random>

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/services/downloads/download_manager.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/retry_records.h"
#include "app/services/tasks/run_endings.h"
#include "app/services/tasks/task_creation.h"
#include "app/services/tasks/task_messages.h"
#include "app/services/tasks/task_owner.h"
#include "app/services/tasks/task_restore.h"

namespace kovra {

using detail::RunIdentity;
using detail::TaskEngine;
using detail::TaskRuntime;
using detail::TaskWorkContext;

namespace {

constexpr const char* POOL_THREAD_PREFIX = "kovra-download";

std::string code_text(ErrorCode code) { return std::string(to_text(code)); }

// The scheduler is built from the gateway, digest and credential before the Components below take
// those fields by move; the other order would give it moved-from values.
TaskEngine::Components engine_components(TaskServiceCollaborators& collaborators, TaskServiceOptions& options,
                               FunctionalTaskService* service) {
  // The scheduler checks its settings first, so a bad one fails the
  // construction before anything else exists.
  auto scheduler = std::make_unique<AnalysisScheduler>(
      collaborators.analysis_gateway,
      AnalysisCaller{.machine_digest = collaborators.machine_digest,
                     .client_version = collaborators.client_version,
                     .credential = options.credential},
      AnalysisSchedulerOptions{.batch_request_spacing_seconds = options.batch_request_spacing_seconds,
                               .analysis_recovery_timeout_seconds = options.analysis_recovery_timeout_seconds,
                               .recovery_clock = options.analysis_recovery_clock,
                               .retry_random_unit = options.analysis_retry_random_unit,
                               .event_wait = options.event_wait,
                               .retry_wait = options.analysis_retry_wait});
  // The reports call the service's Qt signals through a raw pointer to the service, so the engine
  // must not report after the service is gone.
  return TaskEngine::Components{
      .gateway = std::move(collaborators.analysis_gateway),
      .machine_digest = std::move(collaborators.machine_digest),
      .credential = std::move(options.credential),
      .scheduler = std::move(scheduler),
      .downloads = std::move(collaborators.downloads),
      .recovery_store = std::move(collaborators.recovery_store),
      .reports = detail::TaskReports{
          .task_updated = [service](const DownloadTask& task) { Q_EMIT service->task_updated(task); },
          .quota_updated = [service](const QuotaSummary& summary) { Q_EMIT service->quota_updated(summary); },
          .session_invalidated = [service] { Q_EMIT service->session_invalidated(); },
      }};
}

detail::WorkerSettings worker_settings(const TaskServiceOptions& options) {
  return detail::WorkerSettings{.ai_stage_delay_seconds = options.ai_stage_delay_seconds,
                                .ai_stage_wait = options.ai_stage_wait,
                                .monotonic = options.monotonic,
                                .event_wait = options.event_wait};
}

}  // namespace

// The worker is given the engine and the pool is given the configured worker count.
FunctionalTaskService::FunctionalTaskService(TaskServiceCollaborators collaborators, TaskServiceOptions options,
                                             QObject* parent)
    : TaskService(parent),
      engine_(engine_components(collaborators, options, this)),
      worker_(engine_, worker_settings(options)),
      pool_(options.max_workers, POOL_THREAD_PREFIX) {
  // Registering the metatypes lets these types travel through queued signal connections across
  // threads.
  qRegisterMetaType<DownloadTask>();
  qRegisterMetaType<QuotaSummary>();
}

FunctionalTaskService::~FunctionalTaskService() {
  bool shut_down;
  {
    const TaskEngine::Guard lock = engine_.guard();
    // Only the flag is read under the guard; shutdown() takes the guard itself, so it is called
    // after the guard is released.
    shut_down = engine_.shutting_down();
  }
  if (!shut_down) shutdown(true);
  // The pool is stopped with waiting even after an earlier shutdown without it, so no run outlives
  // the service.
  pool_.stop(true);
}

// ---- snapshots -------------------------------------------------------------------

std::set<std::string> FunctionalTaskService::running_task_ids() const {
  const TaskEngine::Guard lock = engine_.guard();
  return engine_.running_task_ids();
}

std::optional<DownloadTask> FunctionalTaskService::task(const std::string& task_id) const {
  const TaskEngine::Guard lock = engine_.guard();
  const auto task = engine_.find_task(task_id);
  if (!task) return std::nullopt;
  // The caller gets a copy, so later changes by the engine do not reach it.
  return DownloadTask(*task);
}

void FunctionalTaskService::set_task_title(const std::string& task_id, const std::string& title) {
  const TaskEngine::Guard lock = engine_.guard();
  // The title changes without an update signal.
  if (const auto task = engine_.find_task(task_id)) task->title = title;
}

void FunctionalTaskService::set_recovery_subject(QuotaScope scope, const std::string& subject_id,
                                                 const std::string& display_email) {
  // The owners are derived from the subject and this machine's digest, and later starts and
  // retries compare against them.
  engine_.set_owners(owners_for_subject(scope, subject_id, display_email, engine_.machine_digest()));
}

// ---- creation, restore, batch start --------------------------------------------------

std::vector<DownloadTask> FunctionalTaskService::create_tasks(const std::string& material_text,
                                                              const std::filesystem::path& output_dir,
                                                              const CreateTasksOptions& options) {
  // Each created task is announced through task_created as create_submission makes it.
  return detail::create_submission(engine_, material_text, output_dir, options,
                                   [this](const DownloadTask& task) { Q_EMIT task_created(task); });
}

std::vector<DownloadTask> FunctionalTaskService::restore_recoverable_tasks(const std::vector<DownloadTask>& history) {
  return detail::restore_tasks(engine_, history);
}

// Only known, queued tasks that have neither a pending start nor an unfinished run are linked. A
// task id given twice is taken once. The batch order is the order of `tasks`.
void FunctionalTaskService::start_all(const std::vector<DownloadTask>& tasks) {
  std::vector<std::string> selected;
  {
    const TaskEngine::Guard lock = engine_.guard();
    std::vector<BatchTurn*> turns;
    for (const DownloadTask& given : tasks) {
      const auto task = engine_.find_task(given.id);
      const auto runtime = engine_.find_runtime(given.id);
      const auto run = engine_.find_run(given.id);
      if (!task || !runtime || task->status != TaskStatus::QUEUED || runtime->start_pending()) continue;
      if (run && !run->done()) continue;
      if (std::find(selected.begin(), selected.end(), given.id) != selected.end()) continue;
      selected.push_back(given.id);
      turns.push_back(&runtime->batch);
    }
    // One batch: first analyses go out in submission order, one quota stop
    // for all; a spent automatic-recovery budget is tried again.
    if (!turns.empty()) engine_.scheduler().begin_submission(turns);
  }
  // start() takes the guard itself, so the tasks are started after the guard above is released. A
  // task that changed in between is skipped by start's own checks.
  for (const std::string& id : selected) start(id);
}

// ---- start ---------------------------------------------------------------------------

void FunctionalTaskService::fail_for_other_owner_locked(DownloadTask& task, TaskRuntime& runtime) {
  // This must be called with the guard held. The task becomes a retryable failure with a
  // LOCAL_STORAGE_ERROR code, and its in-memory recovery secrets are cleared.
  engine_.clear_recovery_secrets(runtime);
  task.set_failed(std::string(OWNER_MISMATCH_MESSAGE), code_text(ErrorCode::LOCAL_STORAGE_ERROR));
  task.can_retry = true;
  engine_.emit(task);
}

void FunctionalTaskService::start(const std::string& task_id) {
  // An unsupported recovery is rejected before the guard is taken.
  if (engine_.reject_unsupported_recovery(task_id)) return;
  std::shared_ptr<DownloadTask> task;
  std::shared_ptr<TaskRuntime> runtime;
  std::int64_t generation = 0;
  std::shared_ptr<TaskWorkContext> context;
  {
    const TaskEngine::Guard lock = engine_.guard();
    task = engine_.find_task(task_id);
    if (task && engine_.keep_unsupported_terminal_locked(*task)) return;
    runtime = engine_.find_runtime(task_id);
    const auto previous = engine_.find_run(task_id);
    // Refused during shut-down, for an unknown task, while another start holds the reservation, or
    // while an earlier run is still executing.
    if (engine_.shutting_down() || !task || !runtime || runtime->start_pending()) return;
    if (previous && !previous->done()) return;
    if (task->status != TaskStatus::QUEUED) return;
    // A task without a quota stop has never joined a batch or was detached by resume or retry.
    // Only a first start links it as a submission of one; a later start just gives it a stop of
    // its own.
    if (!runtime->batch.control()) {
      // A task started on its own for the first time is a submission of one.
      if (runtime->start_generation == 0) {
        engine_.scheduler().begin_submission({&runtime->batch});
      } else {
        runtime->batch.ensure_control();
      }
    }
    if (!engine_.owner_matches(runtime->owner)) {
      detail::discard_restart_handoff(*runtime);
      fail_for_other_owner_locked(*task, *runtime);
      // The turn is handed on so that later tasks of the batch do not wait for a task that will
      // not run.
      runtime->batch.release();
      return;
    }
    // The events of the previous run are reset so the new run does not see its cancel,
    // keep-partial or pause.
    runtime->cancel_event->clear();
    runtime->preserve_partial_event->clear();
    runtime->pause_event->clear();
    // Example: the first start moves the generation from 0 to 1. A run that carries an older
    // generation is thereby stale.
    generation = ++runtime->start_generation;
    // The reservation makes other starts return at the check above until this start records its
    // run or gives the reservation up.
    detail::reserve_start(*runtime, generation);
    detail::discard_restart_handoff(*runtime);
    // The run gets a snapshot of the work context taken under the guard.
    context = std::make_shared<TaskWorkContext>(detail::work_context_of(*runtime));
    // The row shows the task as active and waiting for analysis before the run exists, so the
    // worker starts from that state.
    task->status = TaskStatus::ACTIVE;
    task->analysis_waiting = true;
    task->analysis_wait_seconds.reset();
    engine_.emit(*task);
  }

  std::shared_ptr<RunHandle> run;
  try {
    run = pool_.submit([this, task_id, generation, context] { worker_.run(task_id, generation, context); });
  } catch (...) {
    // If the pool refuses the job, the refusal is handled as this generation's failure while the
    // reservation is still held.
    after_refused_submission(RunIdentity{task, runtime, generation});
    return;
  }

  bool cancelled;
  bool restart = false;
  {
    const TaskEngine::Guard lock = engine_.guard();
    // If the reservation is no longer this generation's, the run is not recorded and is treated as
    // cancelled.
    if (runtime->pending_start_generation == generation) {
      engine_.record_run(task_id, run);
      detail::release_start_reservation(*runtime, generation);
      cancelled = task->status == TaskStatus::CANCELLED || runtime->cancel_event->is_set();
      // A resume or retry during the reservation registered its restart under this generation. It
      // is carried out only if the task is queued again and not cancelled; otherwise the hand-off
      // is dropped.
      restart = runtime->restart_after_generation == generation && task->status == TaskStatus::QUEUED &&
                !runtime->cancel_event->is_set();
      if (!restart && runtime->restart_after_generation == generation) detail::discard_restart_handoff(*runtime);
    } else {
      cancelled = true;
      if (runtime->restart_after_generation == generation) detail::discard_restart_handoff(*runtime);
    }
  }
  // A run already executing is not stopped by this; it ends at its own
  // cancel checks.
  if (cancelled) run->cancel();
  // The restart calls start() again, so it runs only after the guard is released.
  if (restart) continue_restart_handoff(task_id, generation);
}

void FunctionalTaskService::after_refused_submission(const RunIdentity& run) {
  TaskRuntime& runtime = *run.runtime;
  {
    const TaskEngine::Guard lock = engine_.guard();
    // If another start or a cancel already took the reservation, that path decides and nothing is
    // done here.
    if (runtime.pending_start_generation != run.generation) return;
    if (!engine_.commit_allowed_locked(run)) {
      // Shutting down, cancelled or kept for later: that control decides.
      detail::release_start_reservation(runtime, run.generation);
      runtime.batch.release();
      return;
    }
  }
  // The reservation is still held here, so no other start comes between.
  detail::finish_unexpected_failure(worker_.steps(), run, std::nullopt);
  const TaskEngine::Guard lock = engine_.guard();
  if (detail::release_start_reservation(runtime, run.generation)) runtime.batch.release();
}

void FunctionalTaskService::continue_restart_handoff(const std::string& task_id, std::int64_t completed_generation) {
  {
    const TaskEngine::Guard lock = engine_.guard();
    const auto task = engine_.find_task(task_id);
    const auto runtime = engine_.find_runtime(task_id);
    if (!runtime) return;
    // Replaced by a newer hand-off, or given up already.
    if (runtime->restart_after_generation != completed_generation) return;
    // A user's cancel makes the task CANCELLED; a cancel event without that
    // is the one a sign-out set to stop the run just waited for, and the
    // retry that queued this restart stands.
    if (engine_.shutting_down() || !task || task->status != TaskStatus::QUEUED) {
      detail::discard_restart_handoff(*runtime);
      return;
    }
  }
  // start() re-checks everything under its own guard and may still refuse.
  start(task_id);
}

void FunctionalTaskService::attach_restart(const std::shared_ptr<RunHandle>& run, const std::string& task_id,
                                           std::int64_t generation) {
  // When the ending run finishes, the restart registered under `generation` is carried out.
  run->add_done_callback([this, task_id, generation] { continue_restart_handoff(task_id, generation); });
}

// This must be called with the guard held. It returns a run to attach the restart to, or sets
// *start_now, or neither when the start holding the reservation will carry the restart out.
std::shared_ptr<RunHandle> FunctionalTaskService::hand_off_restart_locked(const std::string& task_id,
                                                                          TaskRuntime& runtime, bool* start_now) {
  *start_now = false;
  if (runtime.pending_start_generation) {
    // The start holding the reservation carries the restart out when it
    // records its run.
    detail::register_restart_handoff(runtime, *runtime.pending_start_generation);
    return nullptr;
  }
  const auto current = engine_.find_run(task_id);
  if (current && !current->done()) {
    // An unfinished run registers the restart under its own generation; the caller attaches to its
    // completion.
    detail::register_restart_handoff(runtime, runtime.start_generation);
    return current;
  }
  *start_now = true;
  return nullptr;
}

// ---- pause and resume --------------------------------------------------------------------

void FunctionalTaskService::pause(const std::string& task_id) {
  const TaskEngine::Guard lock = engine_.guard();
  const auto task = engine_.find_task(task_id);
  const auto runtime = engine_.find_runtime(task_id);
  if (engine_.shutting_down() || !task || !runtime) return;
  // Only a download in progress or a task waiting for analysis can be paused, and only while
  // active.
  if (task->stage != TaskStage::DOWNLOADING && !task->analysis_waiting) return;
  if (task->status != TaskStatus::ACTIVE) return;
  // A cancelled task, or one whose recovery is being kept for an account change or shut-down, is
  // left alone.
  if (runtime->cancel_event->is_set() || runtime->preserve_recovery) return;
  // The pause event is what the run itself watches. The status change below is for the row.
  runtime->pause_event->set();
  task->status = TaskStatus::PAUSED;
  // A task waiting for its first analysis lets the next one of its batch go.
  if (task->analysis_waiting && task->stage != TaskStage::DOWNLOADING) runtime->batch.release();
  // The timeline line tells whether the pause came during the analysis wait or during the
  // download.
  task->timeline.push_back({DownloadTask::clock_text(), std::string(task->analysis_waiting ? ANALYSIS_WAIT_PAUSED_LINE
                                                                                           : DOWNLOAD_PAUSED_LINE)});
  engine_.emit(*task);
}

void FunctionalTaskService::resume(const std::string& task_id) {
  bool restart;
  bool start_now = false;
  std::shared_ptr<RunHandle> ending_run;
  std::int64_t handoff_generation = 0;
  {
    const TaskEngine::Guard lock = engine_.guard();
    const auto task = engine_.find_task(task_id);
    const auto runtime = engine_.find_runtime(task_id);
    if (engine_.shutting_down() || !task || !runtime) return;
    if (task->status != TaskStatus::PAUSED) return;
    if (runtime->cancel_event->is_set() || runtime->preserve_recovery) return;
    runtime->pause_event->clear();
    // A task paused before its download began is restarted from its analysis and queued again. A
    // paused download resumes in its running run once the pause event is cleared.
    restart = task->analysis_waiting && task->stage != TaskStage::DOWNLOADING;
    task->status = restart ? TaskStatus::QUEUED : TaskStatus::ACTIVE;
    task->timeline.push_back(
        {DownloadTask::clock_text(), std::string(restart ? WAITING_FOR_ANALYSIS_LINE : RESUMING_DOWNLOAD_LINE)});
    if (restart) {
      // A batch of its own: it waits for no one.
      runtime->batch.clear();
      ending_run = hand_off_restart_locked(task_id, *runtime, &start_now);
      // The generation is read after the hand-off, which may have just registered it.
      if (runtime->restart_after_generation) handoff_generation = *runtime->restart_after_generation;
    }
    engine_.emit(*task);
  }
  if (!restart) return;
  if (start_now) {
    // The start or the attach takes the guard again, so both happen after the guard above is
    // released.
    start(task_id);
  } else if (ending_run) {
    attach_restart(ending_run, task_id, handoff_generation);
  }
}

// ---- cancel --------------------------------------------------------------------------------

void FunctionalTaskService::cancel(const std::string& task_id) {
  std::filesystem::path output_dir;
  {
    const TaskEngine::Guard lock = engine_.guard();
    const auto task = engine_.find_task(task_id);
    if (!task || task->status == TaskStatus::COMPLETED || task->status == TaskStatus::CANCELLED) return;
    if (const auto runtime = engine_.find_runtime(task_id)) {
      // Unlike a suspend or shut-down, a cancel keeps nothing: recovery preservation and
      // partial-file keeping are turned off before the cancel event is set.
      runtime->preserve_recovery = false;
      runtime->preserve_partial_event->clear();
      runtime->cancel_event->set();
      runtime->pause_event->clear();
      detail::discard_restart_handoff(*runtime);
      // A run still waiting in the pool is withdrawn and never starts; one
      // already running hands the batch turn on when it ends.
      const auto run = engine_.find_run(task_id);
      if (!run || run->done() || run->cancel()) runtime->batch.release();
      engine_.clear_recovery_secrets(*runtime);
    }
    // The row becomes a clean cancelled state: no wait, no error and no retry.
    task->status = TaskStatus::CANCELLED;
    task->analysis_waiting = false;
    task->analysis_wait_seconds.reset();
    task->can_retry = false;
    task->error_code.clear();
    task->error_message.clear();
    task->speed_text.clear();
    task->timeline.push_back({DownloadTask::clock_text(), std::string(TASK_CANCELLED_LINE)});
    engine_.emit(*task);
    output_dir = task->output_dir;
  }
  // The store and the partial files are handled after the guard is released, using the output
  // folder copied under it.
  engine_.delete_recovery(task_id);
  engine_.discard_partial(output_dir, task_id);
}

// ---- retry ---------------------------------------------------------------------------------

void FunctionalTaskService::retry(const std::string& task_id) {
  if (engine_.reject_unsupported_recovery(task_id)) return;
  bool needs_load;
  {
    const TaskEngine::Guard lock = engine_.guard();
    const auto task = engine_.find_task(task_id);
    const auto runtime = engine_.find_runtime(task_id);
    if (engine_.shutting_down() || !task) return;
    if (engine_.keep_unsupported_terminal_locked(*task)) return;
    // Only a failure marked retryable can be retried.
    if (task->status != TaskStatus::FAILED || !task->can_retry) return;
    if (!runtime) {
      // Without a runtime there is nothing to run, so the failure becomes a non-retryable storage
      // error.
      task->can_retry = false;
      task->set_failed(user_message(ErrorCode::LOCAL_STORAGE_ERROR), code_text(ErrorCode::LOCAL_STORAGE_ERROR));
      engine_.emit(*task);
      return;
    }
    if (!engine_.owner_matches(runtime->owner)) {
      fail_for_other_owner_locked(*task, *runtime);
      return;
    }
    // The recovery record is loaded only when neither material nor a recovery ticket is in memory.
    needs_load = runtime->material.empty() && !runtime->recovery_ticket;
  }

  // The store is read without the service lock.
  const detail::RecordLoad load =
      needs_load ? detail::load_retry_record(engine_.recovery_store(), task_id) : detail::RecordLoad{};

  bool start_now = false;
  std::shared_ptr<RunHandle> ending_run;
  std::int64_t handoff_generation = 0;
  {
    const TaskEngine::Guard lock = engine_.guard();
    const auto task = engine_.find_task(task_id);
    const auto runtime = engine_.find_runtime(task_id);
    // Everything is checked again because the state may have changed while the store was read
    // without the guard. Unsupported material is never retried.
    if (engine_.shutting_down() || !task || !runtime) return;
    if (task->status != TaskStatus::FAILED || !task->can_retry ||
        task->error_code == to_text(ErrorCode::MATERIAL_UNSUPPORTED)) {
      return;
    }
    if (!engine_.owner_matches(runtime->owner)) {
      fail_for_other_owner_locked(*task, *runtime);
      return;
    }
    // If the material disappeared while unguarded and nothing was loaded, the empty load has no
    // record and no error, so this fails as LOCAL_STORAGE_ERROR.
    if (runtime->material.empty() && !runtime->recovery_ticket) {
      std::optional<ErrorCode> error = load.second;
      // A record that does not match this task is treated like a missing one.
      if (!error && !(load.first && detail::record_matches_task(engine_, *load.first, *task, *runtime))) {
        error = ErrorCode::LOCAL_STORAGE_ERROR;
      }
      if (error) {
        engine_.clear_recovery_secrets(*runtime);
        task->set_failed(user_message(*error), code_text(*error));
        task->can_retry = false;
        task->speed_text.clear();
        engine_.emit(*task);
        return;
      }
      const RecoveryRecord& record = *load.first;
      runtime->material = SecretText(record.material());
      runtime->recovery_ticket.reset();
      // An empty ticket in the record leaves the runtime without a ticket.
      if (!record.recovery_ticket().empty()) runtime->recovery_ticket.emplace(record.recovery_ticket());
      runtime->recovery_record = record;
      runtime->recovery_rehydrated = true;
    }
    // A failure of the local files continues from the partial files.
    runtime->recovering = task->error_code == to_text(ErrorCode::LOCAL_STORAGE_ERROR);
    runtime->preserve_recovery = false;
    // The keep-partial event stays as it is: a previous run still ending
    // keeps its partial files for this retry, and start() clears the event
    // for the new run.
    engine_.scheduler().rearm_recovery_budget();
    // The task leaves its batch, and its next start gives it a stop of its own.
    runtime->batch.clear();
    task->error_message.clear();
    task->error_code.clear();
    task->can_retry = true;
    // The row restarts from the reading stage with no progress.
    task->progress = 0;
    task->downloaded_text.clear();
    task->status = TaskStatus::QUEUED;
    task->stage = TaskStage::READING;
    engine_.emit(*task);
    ending_run = hand_off_restart_locked(task_id, *runtime, &start_now);
    if (runtime->restart_after_generation) handoff_generation = *runtime->restart_after_generation;
  }
  if (start_now) {
    start(task_id);
  } else if (ending_run) {
    attach_restart(ending_run, task_id, handoff_generation);
  }
}

// ---- account change and shut-down -----------------------------------------------------------

void FunctionalTaskService::suspend_for_account_change(const std::string& task_id) {
  const TaskEngine::Guard lock = engine_.guard();
  if (engine_.shutting_down()) return;
  const auto task = engine_.find_task(task_id);
  const auto runtime = engine_.find_runtime(task_id);
  // Only an active task is suspended; others keep their state.
  if (!task || !runtime || !task->is_active()) return;
  // Unlike a cancel, the recovery record and partial files are kept for the account that owns the
  // task.
  runtime->preserve_recovery = true;
  runtime->preserve_partial_event->set();
  runtime->cancel_event->set();
  runtime->pause_event->clear();
  fail_for_other_owner_locked(*task, *runtime);
}

std::vector<TaskRunHandle> FunctionalTaskService::shutdown(bool wait) {
  std::vector<std::pair<std::string, std::shared_ptr<TaskRuntime>>> runtimes;
  {
    const TaskEngine::Guard lock = engine_.guard();
    // The flag is set first, so any start that reaches its checks afterwards returns.
    engine_.begin_shutdown();
    runtimes = engine_.runtimes();
    for (const auto& [id, runtime] : runtimes) {
      const auto task = engine_.find_task(id);
      const bool active = task && task->is_active();
      // Active tasks keep their recovery data and partial files so they can be retried later.
      // Inactive ones are just told to stop.
      if (active) {
        runtime->preserve_recovery = true;
        runtime->preserve_partial_event->set();
      }
      runtime->cancel_event->set();
      runtime->pause_event->clear();
      detail::discard_restart_handoff(*runtime);
      engine_.clear_recovery_secrets(*runtime);
      if (!active) continue;
      // A task whose row shows the maintenance wait fails as ANALYSIS_BUSY with the maintenance
      // text. Every other active task fails as an unfinished download.
      const bool in_maintenance = task->analysis_waiting && task->speed_text == MAINTENANCE_WAIT_MESSAGE;
      task->speed_text.clear();
      if (in_maintenance) {
        task->set_failed(std::string(MAINTENANCE_PAUSED_MESSAGE), code_text(ErrorCode::ANALYSIS_BUSY));
      } else {
        task->set_failed(std::string(UNFINISHED_DOWNLOAD_MESSAGE), code_text(ErrorCode::LOCAL_STORAGE_ERROR));
      }
      task->can_retry = true;
      engine_.emit(*task);
    }
  }
  // Runs are looked up one at a time under the guard, and the cancel and the turn release happen
  // outside it.
  for (const auto& [id, runtime] : runtimes) {
    std::shared_ptr<RunHandle> run;
    {
      const TaskEngine::Guard lock = engine_.guard();
      run = engine_.find_run(id);
    }
    // A run already executing hands the turn on itself when it ends.
    if (!run || run->done() || run->cancel()) runtime->batch.release();
  }
  std::vector<TaskRunHandle> completions;
  {
    const TaskEngine::Guard lock = engine_.guard();
    // The completion handles let a caller that did not wait see the runs end.
    for (const auto& run : engine_.latest_runs()) completions.push_back(run->completion());
  }
  // With wait set, this returns only after the pool has stopped.
  pool_.stop(wait);
  return completions;
}

// ---- the program's service ------------------------------------------------------------------

TaskDownloads task_downloads(std::shared_ptr<DownloadManager> manager) {
  // Without a manager, every download function is empty.
  if (!manager) return {};
  // Each function holds the manager through its shared pointer, so the manager outlives the
  // service's use of it.
  return TaskDownloads{
      .download = [manager](const AnalysisResult& result, const DownloadOptions& options) {
        return manager->download(result, options);
      },
      .discard_partial = [manager](const std::filesystem::path& output_dir, const std::string& task_id) {
        manager->discard_partial(output_dir, task_id);
      },
      .partial_share = [manager](const std::filesystem::path& output_dir, const std::string& task_id) {
        return manager->partial_share(output_dir, task_id);
      }};
}

// Returns pause lengths drawn uniformly from [1, 5) seconds. The generator is seeded once from
// random_device.
std::function<double()> uniform_ai_stage_pause() {
  struct PauseSource {
    std::mutex mutex;
    std::mt19937_64 generator{std::random_device{}()};
    std::uniform_real_distribution<double> seconds{1.0, 5.0};
  };
  auto pauses = std::make_shared<PauseSource>();
  return [pauses] {
    // Every copy of the function shares one generator, so the lock keeps concurrent calls from
    // using it at the same time.
    const std::lock_guard lock(pauses->mutex);
    return pauses->seconds(pauses->generator);
  };
}

}  // namespace kovra
