/*
 * Builds each step of a run on top of TaskEngine: a step takes the engine guard only around reads
 * and writes of task fields and around the run's commit check, and does its waits, gateway calls
 * and store saves with the guard released. A run that is cancelled, inactive or superseded unwinds
 * through Cancelled or the engine's raise helpers.
 */
#include "app/services/tasks/worker_steps.h"

#include <chrono>

#include "app/domain/secret_text.h"
#include "app/services/tasks/analysis/analysis_retry_wait.h"
#include "app/services/tasks/task_interruptions.h"
#include "app/services/tasks/title_stems.h"
#include "app/services/tasks/worker_stages.h"

namespace kovra::detail {
namespace {

constexpr double PAUSE_POLL_SECONDS = 0.05;

// The material handed to one analysis request, wiped when the request ends.
class RequestMaterial {
 public:
  explicit RequestMaterial(const TaskWorkContext& context)
      : work_{.material = context.material.reveal(), .recovery_ticket = context.recovery_ticket} {}
  RequestMaterial(const RequestMaterial&) = delete;
  RequestMaterial& operator=(const RequestMaterial&) = delete;
  // The destructor wipes the revealed material even when the request raises, since it runs during
  // unwinding.
  ~RequestMaterial() { SecretText::wipe_buffer(work_.material); }
  const AnalysisWork& work() const { return work_; }

 private:
  AnalysisWork work_;
};

}  // namespace

// Rebuilds the result field by field, with kind VIDEO and no images; the request id, receipt,
// quotas and title carry over, so a later release of this copy names the same analysis.
AnalysisResult video_only_analysis(const AnalysisResult& result) {
  return AnalysisResult({.request_id = result.request_id(),
                         .analysis_receipt = result.analysis_receipt(),
                         .kind = MediaKind::VIDEO,
                         .videos = result.videos(),
                         .images = {},
                         .ticket_expires_at = result.ticket_expires_at(),
                         .quota = result.quota(),
                         .display_quota = result.display_quota(),
                         .permanent_quota = result.permanent_quota(),
                         .title = result.title()});
}

WorkerSteps::WorkerSteps(TaskEngine& engine, WorkerSettings settings)
    : engine_(engine), settings_(std::move(settings)) {
  // event_wait and monotonic are filled here, so later steps call them without checking;
  // ai_stage_delay_seconds and ai_stage_wait stay optional and are tested where they are used.
  if (!settings_.event_wait) settings_.event_wait = wait_on_event;
  if (!settings_.monotonic) {
    settings_.monotonic = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

double WorkerSteps::now() const { return settings_.monotonic(); }

void WorkerSteps::emit_then_revalidate(const RunIdentity& run, const std::function<void()>& report) const {
  const TaskEngine::Guard lock = engine_.guard();
  if (!engine_.commit_allowed_locked(run)) throw Cancelled();
  report();
  if (!engine_.commit_allowed_locked(run)) throw Cancelled();
}

void WorkerSteps::transition_stage(const RunIdentity& run, TaskStage stage, int progress,
                                   const std::optional<std::string>& timeline_message) const {
  // Loops only while the task is paused: each pass checks cancel, inactivity and the commit right
  // again under the guard, then waits one poll outside it, so a resume or a cancel is picked up on
  // the next pass.
  while (true) {
    {
      const TaskEngine::Guard lock = engine_.guard();
      engine_.raise_if_cancelled(run);
      engine_.raise_if_work_inactive_locked(run);
      if (!engine_.commit_allowed_locked(run)) throw Cancelled();
      DownloadTask& task = *run.task;
      if (task.status != TaskStatus::PAUSED) {
        task.set_stage(stage);
        task.progress = progress;
        if (stage == TaskStage::DOWNLOADING) task.downloaded_text.clear();
        if (timeline_message) task.timeline.push_back({DownloadTask::clock_text(), *timeline_message});
        emit_then_revalidate(run, [&] { engine_.emit(task); });
        return;
      }
      // The user's pause stands: a stage change never makes the task active
      // again behind the user's back.
      if (task.analysis_waiting) throw AnalysisPaused();
    }
    wait_pause_step(run);
  }
}

void WorkerSteps::wait_after_ai_stage(const RunIdentity& run) const {
  TaskStage stage;
  {
    const TaskEngine::Guard lock = engine_.guard();
    // The stage is read under the guard, but the pause of 1 to 5 s is taken after the guard is
    // released, so other threads can work on the task meanwhile.
    stage = run.task->stage;
  }
  if (!is_ai_delayed_stage(stage) || !settings_.ai_stage_delay_seconds) return;
  const double seconds = ai_stage_pause_seconds(settings_.ai_stage_delay_seconds);
  if (settings_.ai_stage_wait) {
    settings_.ai_stage_wait(seconds);
  } else {
    settings_.event_wait(*run.runtime->cancel_event, seconds);
  }
  // Runs after either kind of wait, so a cancel that arrives during the pause ends the run here.
  engine_.raise_if_cancelled(run);
}

void WorkerSteps::wait_pause_step(const RunIdentity& run) const {
  settings_.event_wait(*run.runtime->cancel_event, PAUSE_POLL_SECONDS);
}

AnalysisRun WorkerSteps::analysis_run(const RunIdentity& run) const {
  AnalysisRun analysis;
  analysis.task = run.task.get();
  analysis.batch = &run.runtime->batch;
  analysis.pause_event = run.runtime->pause_event.get();
  analysis.cancel_event = run.runtime->cancel_event.get();
  // with_service_lock and raise_if_work_inactive take the guard themselves; commit_allowed does
  // not, so whoever calls it holds the guard, as every other commit_allowed_locked call in this
  // file does.
  analysis.with_service_lock = [this](const std::function<void()>& body) {
    const TaskEngine::Guard lock = engine_.guard();
    body();
  };
  analysis.raise_if_work_inactive = [this, run] {
    const TaskEngine::Guard lock = engine_.guard();
    engine_.raise_if_work_inactive_locked(run);
  };
  analysis.commit_allowed = [this, run] { return engine_.commit_allowed_locked(run); };
  analysis.emit = [this, task = run.task] { engine_.emit(*task); };
  analysis.release_analysis = [this](const AnalysisResult& result) { release_analysis(result); };
  return analysis;
}

AnalysisResult WorkerSteps::request_analysis(const RunIdentity& run, const TaskWorkContext& context,
                                             const DownloadRecovery& recovery) const {
  // Lives until the scheduler returns or raises, so the material is wiped right after the request
  // either way.
  const RequestMaterial material(context);
  return engine_.scheduler().request_analysis(analysis_run(run), material.work(), recovery);
}

void WorkerSteps::release_analysis(const std::optional<AnalysisResult>& result) const {
  if (!result) return;
  std::optional<AnalysisRelease> answer;
  try {
    // Any failure of the gateway call is swallowed and no quota is reported, since its answer is
    // the only source of the new quota.
    answer.emplace(engine_.gateway().release(result->request_id(), engine_.machine_digest(),
                                             result->analysis_receipt(), engine_.credential()));
  } catch (...) {
    // Handing an analysis back is best effort.
    return;
  }
  emit_quota_summary(*answer);
}

void WorkerSteps::release_unused_analysis(const std::optional<AnalysisResult>& result,
                                          const DownloadBatchFailure& failure) const {
  if (!result) return;
  // A local failure, or any resource already published, keeps the analysis: for example, a batch
  // that failed after one of three files was published has completed_count 1 and is not handed
  // back.
  if (failure.kind == transfers::TransferFailureKind::LOCAL) return;
  if (failure.completed_count != 0 || !failure.completed_resources.empty()) return;
  release_analysis(result);
}

void WorkerSteps::refresh_quota_after_commit() const {
  AccountRefresher* refresher = engine_.account_refresher();
  if (!refresher) return;
  std::optional<AccountSnapshot> account;
  try {
    account.emplace(refresher->refresh_account());
  } catch (...) {
    // The header catches up at the next account refresh.
    return;
  }
  emit_quota_summary(*account);
}

void WorkerSteps::emit_quota_summary(const AnalysisResult& result) const {
  engine_.emit_quota(QuotaSummary(result.quota(), result.display_quota(), result.permanent_quota()));
}

void WorkerSteps::emit_quota_summary(const AnalysisRelease& release) const {
  engine_.emit_quota(QuotaSummary(release.quota(), release.display_quota(), release.permanent_quota()));
}

void WorkerSteps::emit_quota_summary(const AccountSnapshot& account) const {
  // An account carries no display quota of its own: its quota stands in.
  engine_.emit_quota(QuotaSummary(account.quota(), account.quota(), account.permanent_quota()));
}

TaskWorkContext WorkerSteps::apply_analysis_title(const RunIdentity& run, TaskWorkContext context,
                                                  const std::string& title) const {
  {
    const TaskEngine::Guard lock = engine_.guard();
    // Checked first, so a task submitted with its own file-name prefix never has its stem, its
    // record or its context touched.
    if (!run.runtime->use_analysis_title) return context;
  }
  const std::string stem = normalized_analysis_title(title);
  if (stem.empty()) return context;
  std::optional<RecoveryRecord> updated;
  if (context.recovery_record) updated = context.recovery_record->with_filename_stem(stem);
  {
    const TaskEngine::Guard lock = engine_.guard();
    // A cancel seen here stops the run before the store is written.
    engine_.raise_if_cancelled(run);
  }
  bool record_holds_stem = true;
  // With no store, or no record to update, the stem counts as held and only the task changes.
  if (updated && engine_.recovery_store()) {
    try {
      engine_.recovery_store()->save(*updated);
    } catch (...) {
      // The stored record keeps the old stem, and so does the task: a
      // later retry must still find the two in agreement.
      record_holds_stem = false;
    }
  }
  if (record_holds_stem && updated) context.recovery_record = std::move(updated);
  {
    const TaskEngine::Guard lock = engine_.guard();
    // Written only while the engine still maps the id to this same task object, so a task replaced
    // meanwhile keeps its own stem; the inactivity check comes after, so a run that is no longer
    // active still unwinds.
    if (record_holds_stem && engine_.find_task(run.task->id) == run.task) run.task->filename_stem = stem;
    engine_.raise_if_work_inactive_locked(run);
  }
  return context;
}

}  // namespace kovra::detail
