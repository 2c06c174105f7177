/*
 * Runs each analysis request of a worker through one service-wide slot and a shared
 * AnalysisSchedule. request_analysis makes a first request wait for its batch turn, then hands
 * over to request_attempts, which loops: it takes the slot through acquire_analysis_slot, calls
 * the gateway, records the answer in the schedule, and on a ClientError either rethrows or reports
 * a retry and goes round again. The validate checks run between the steps, so a cancel, a stale
 * run, a pause or a batch quota stop ends the road with its own exception. Three scoped guards
 * pass on the batch turn, free the slot after the probe, and hand back an unused analysis on every
 * exit. Task fields change only inside with_service_lock, and each change is followed by emit.
 */
#include "app/services/tasks/analysis/analysis_scheduler.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "app/domain/errors.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/task_interruptions.h"

namespace kovra {

namespace {

// A short timed take, so the slot loop goes back to validate and plan_wait about every 50 ms
// instead of blocking behind another task's request.
constexpr auto SLOT_TRY = std::chrono::milliseconds(50);
// Without an injected retry waiter a wait lasts at most this long per pass,
// after which the schedule is read again and the shown seconds renewed.
constexpr double MAX_WAIT_PASS_SECONDS = 1.0;

// Every pointer and callback of the run is later used without a null check, so an incomplete run
// is refused here before any state changes.
void require_complete(const AnalysisRun& run) {
  if (!run.task || !run.batch || !run.pause_event || !run.cancel_event || !run.with_service_lock ||
      !run.raise_if_work_inactive || !run.commit_allowed || !run.emit || !run.release_analysis) {
    throw std::invalid_argument("analysis run is missing a member");
  }
}

// Hands the turn of a task's first request on however the request ends.
class TurnHandOn {
 public:
  // A null turn makes the guard do nothing; request_analysis passes null when the batch turn had
  // already started.
  explicit TurnHandOn(BatchTurn* turn) : turn_(turn) {}
  TurnHandOn(const TurnHandOn&) = delete;
  TurnHandOn& operator=(const TurnHandOn&) = delete;
  // Sets the turn's own event so the next task of the submission may send, even when this request
  // threw; BatchTurn::release ignores repeated calls.
  ~TurnHandOn() {
    if (turn_) turn_->release();
  }

 private:
  BatchTurn* turn_;
};

// The request in flight: from just before the gateway call until its answer
// is recorded. Ending it finishes and forgets the probe, then frees the slot.
class InFlightRequest {
 public:
  InFlightRequest(AnalysisSchedule& schedule, AnalysisSlot::Hold slot) : slot_(std::move(slot)), schedule_(schedule) {}
  InFlightRequest(const InFlightRequest&) = delete;
  InFlightRequest& operator=(const InFlightRequest&) = delete;
  // The body finishes the probe first and only then does slot_ get destroyed, so a worker taking
  // the freed slot never finds this request's probe still attached.
  ~InFlightRequest() { schedule_.finish_probe(); }

 private:
  AnalysisSlot::Hold slot_;
  AnalysisSchedule& schedule_;
};

// An analysis obtained from the backend, handed back (the quota released)
// on every way out unless the caller takes it.
class AnalysisHandBack {
 public:
  explicit AnalysisHandBack(const std::function<void(const AnalysisResult&)>& release) : release_(release) {}
  AnalysisHandBack(const AnalysisHandBack&) = delete;
  AnalysisHandBack& operator=(const AnalysisHandBack&) = delete;
  // Only a held result is handed back; take() empties the optional, so a delivered answer is not
  // released. Exceptions are swallowed because this may run during unwinding.
  ~AnalysisHandBack() {
    if (!result_) return;
    try {
      release_(*result_);
    } catch (...) {
      // A hand-back is best effort; the road's own outcome goes on.
    }
  }

  void hold(AnalysisResult result) { result_.emplace(std::move(result)); }
  const AnalysisResult& result() const { return *result_; }
  AnalysisResult take() {
    AnalysisResult result = std::move(*result_);
    result_.reset();
    return result;
  }

 private:
  // Held by reference to run.release_analysis; each hand-back lives within one pass of
  // request_attempts, while the run is still referenced.
  const std::function<void(const AnalysisResult&)>& release_;
  std::optional<AnalysisResult> result_;
};

}  // namespace

// Without an injected event_wait the real wait_on_event is used; retry_wait stays empty unless
// given, which makes acquire_analysis_slot wait in passes of at most 1 s.
AnalysisScheduler::AnalysisScheduler(std::shared_ptr<AnalysisGateway> gateway, AnalysisCaller caller,
                                     AnalysisSchedulerOptions options)
    : gateway_(std::move(gateway)),
      caller_(std::move(caller)),
      schedule_(std::make_shared<AnalysisSchedule>(
          AnalysisScheduleSettings{.base_spacing_seconds = options.batch_request_spacing_seconds,
                                   .recovery_timeout_seconds = options.analysis_recovery_timeout_seconds,
                                   .clock = std::move(options.recovery_clock),
                                   .random_unit = std::move(options.retry_random_unit)})),
      waiters_{.event_wait = options.event_wait ? std::move(options.event_wait) : EventWait(wait_on_event),
               .retry_wait = std::move(options.retry_wait)} {
  if (!gateway_) throw ConfigurationError();
}

MaintenanceClock AnalysisScheduler::new_maintenance_clock() { return schedule_->new_maintenance_clock(); }

MaintenanceClockFactory AnalysisScheduler::maintenance_clock_factory() {
  // The lambda holds its own shared pointer to the schedule, so the factory keeps working after
  // the scheduler is destroyed.
  return [schedule = schedule_] { return schedule->new_maintenance_clock(); };
}

bool AnalysisScheduler::recovery_exhausted() const { return schedule_->recovery_exhausted(); }

void AnalysisScheduler::rearm_recovery_budget() { schedule_->rearm_spent_budget(); }

void AnalysisScheduler::begin_submission(const std::vector<BatchTurn*>& turns) {
  // The turns are linked before the budget is re-armed.
  link_batch(turns);
  schedule_->rearm_spent_budget();
}

// ---- the request road ---------------------------------------------------------

AnalysisResult AnalysisScheduler::request_analysis(const AnalysisRun& run, const AnalysisWork& work,
                                                   const DownloadRecovery& recovery) {
  require_complete(run);
  // Read once at the start; a turn whose request already started skips both the turn wait and the
  // hand-on.
  const bool initial_batch_request = !run.batch->request_started();
  // Binds recovery.wait_ready: for a first request it is empty, so a pause throws AnalysisPaused;
  // for a refresh the pause is waited out.
  const std::function<void()> check = [this, &run, &recovery] { validate(run, recovery.wait_ready); };
  // Built before the first call that can throw, so the turn is handed on even if
  // show_analysis_wait or check fails.
  const TurnHandOn hand_on(initial_batch_request ? run.batch : nullptr);
  show_analysis_wait(run, std::nullopt);
  check();
  if (initial_batch_request) {
    const BatchTurnChecks turn_checks{
        .raise_if_cancelled = [this, &run] { raise_if_cancelled(run); },
        .raise_if_work_inactive = run.raise_if_work_inactive,
        .paused = [&run] { return run.pause_event->is_set(); },
    };
    // The wait may be long, so the run is checked again before the turn is marked started.
    wait_for_batch_request_turn(*run.batch, turn_checks, waiters_.event_wait);
    check();
    run.batch->mark_request_started();
  }
  return request_attempts(run, work, recovery, check);
}

AnalysisResult AnalysisScheduler::request_attempts(const AnalysisRun& run, const AnalysisWork& work,
                                                   const DownloadRecovery& recovery,
                                                   const std::function<void()>& validate) {
  // Counts ordinary failures only; maintenance answers leave it unchanged.
  int retry_index = 0;
  while (true) {
    AnalysisHandBack hand_back(run.release_analysis);
    validate();
    // Taken outside the try, so a ClientError raised while waiting (a batch quota stop) propagates
    // directly and is not treated as a retryable answer.
    auto slot = acquire_analysis_slot(run, validate, recovery.remaining);
    try {
      // Declared inside the try, so the slot is freed and the probe finished before the catch
      // handler runs.
      const InFlightRequest flight(*schedule_, std::move(slot));
      const double request_started_at = schedule_->now();
      schedule_->attach_probe(request_started_at);
      try {
        hand_back.hold(call_gateway(run, work));
      } catch (const ClientError& error) {
        schedule_->record_response(&error, retry_index, request_started_at);
        // Records the code only if it stops a batch; the other tasks of the submission then fail
        // at their next quota check.
        run.batch->stop_on_quota(error.code());
        throw;
      }
      schedule_->record_response(nullptr, retry_index);
    } catch (ClientError& error) {
      // The slot is free and the probe gone by now. A cancellation, a stale
      // run, a pause or a batch stop (also the one this answer just set)
      // ends the road with its own exception.
      validate();
      const bool maintenance = AnalysisSchedule::is_maintenance(&error);
      const auto delays = base_retry_delays(error.code());
      const auto delay_count = static_cast<int>(delays.size());
      // The server's policy overrides the base delays. For example, with action "wait",
      // max_attempts 3 and retry_index 3, the error is marked as having stopped automatic recovery
      // and is rethrown.
      if (const auto& policy = error.policy(); policy && !policy->allows_retry(retry_index)) {
        const bool asks_to_retry = policy->action() == "retry_same_task" || policy->action() == "wait";
        if (asks_to_retry && retry_index >= policy->max_attempts()) error.mark_automatic_recovery_stopped();
        throw;
      }
      // Without base delays an ordinary error is final. With the budget off, it also becomes final
      // once retry_index reaches the delay count: with 3 delays, the third retry is the last one.
      if (!maintenance && (delays.empty() || (!schedule_->budget_on() && retry_index >= delay_count))) throw;
      if (!maintenance) ++retry_index;
      // Only for display: the smaller of the delay count and the policy's max_attempts, e.g. 4
      // delays and max 2 give 2.
      const int retry_limit =
          error.policy() ? static_cast<int>(std::min<std::int64_t>(delay_count, error.policy()->max_attempts()))
                         : delay_count;
      // The wait itself happens in the next attempt's slot wait.
      report_retry(run, maintenance, schedule_->seconds_until_next(), retry_index, retry_limit, error.user_message());
      continue;
    }

    // Hand-over: the answer goes to the run only while it may still change
    // its task; otherwise the hand-back returns it to the backend.
    if (recovery.remaining && !hand_back.result().videos().empty()) recovery.remaining();
    bool delivered = false;
    // The decision and the clearing of speed_text happen under one lock hold. A refusal throws
    // Cancelled, and the guard then releases the analysis.
    run.with_service_lock([&] {
      delivered = run.commit_allowed();
      if (delivered) run.task->speed_text.clear();
    });
    if (!delivered) throw detail::Cancelled();
    return hand_back.take();
  }
}

AnalysisResult AnalysisScheduler::call_gateway(const AnalysisRun& run, const AnalysisWork& work) {
  // Null when the caller has no credential of its own.
  const SessionCredential* credential = caller_.credential ? &*caller_.credential : nullptr;
  // A recovery ticket resumes the earlier transfer, and work.material is not sent.
  if (work.recovery_ticket) {
    return gateway_->resume(run.task->id, caller_.machine_digest, *work.recovery_ticket, caller_.client_version,
                            credential);
  }
  return gateway_->analyze(run.task->id, caller_.machine_digest, work.material, caller_.client_version, credential);
}

// ---- checks -------------------------------------------------------------------

void AnalysisScheduler::check_run_current(const AnalysisRun& run) {
  // Raises SupersededWork or Cancelled from the service's check, or Cancelled when the run may no
  // longer commit.
  run.with_service_lock([&] {
    run.raise_if_work_inactive();
    if (!run.commit_allowed()) throw detail::Cancelled();
  });
}

// The checks run both before and after the pause, because wait_ready can block for as long as the
// task stays paused.
void AnalysisScheduler::validate(const AnalysisRun& run, const std::function<void()>& wait_ready) {
  check_run_current(run);
  run.batch->raise_if_quota_stopped();
  if (run.pause_event->is_set()) {
    // A first analysis leaves the road on a pause; a refresh waits inside it.
    if (!wait_ready) throw detail::AnalysisPaused();
    wait_ready();
  }
  check_run_current(run);
  run.batch->raise_if_quota_stopped();
}

void AnalysisScheduler::raise_if_cancelled(const AnalysisRun& run) {
  // The event is read without the lock; the task status is read under the lock only when the event
  // is unset.
  bool cancelled = run.cancel_event->is_set();
  if (!cancelled) run.with_service_lock([&] { cancelled = run.task->status == TaskStatus::CANCELLED; });
  if (cancelled) throw detail::Cancelled();
}

// ---- the shared slot ------------------------------------------------------------

AnalysisSlot::Hold AnalysisScheduler::acquire_analysis_slot(const AnalysisRun& run,
                                                            const std::function<void()>& validate,
                                                            const std::function<double()>& recovery_remaining) {
  while (true) {
    validate();
    // Each pass asks the schedule afresh, since another task's answer can move the next-allowed
    // time.
    const AnalysisWaitPlan plan = schedule_->plan_wait();
    show_analysis_wait(run, plan.seconds_to_show);
    validate();
    if (plan.delay > 0.0) {
      double delay = plan.delay;
      // For a refresh, the wait is capped by the download budget left, except during maintenance:
      // a 30 s delay with 12 s left waits 12 s.
      if (recovery_remaining && !plan.maintenance) delay = std::min(delay, recovery_remaining());
      // Without retry_wait a 4.5 s delay waits 1.0 s, then the loop re-plans and renews the shown
      // countdown.
      const double wait = waiters_.retry_wait ? delay : std::min(MAX_WAIT_PASS_SECONDS, delay);
      // Maintenance is not charged to the download's budget.
      wait_for_analysis_retry(
          wait, *run.cancel_event, [this, &run] { raise_if_cancelled(run); },
          plan.maintenance ? std::function<double()>() : recovery_remaining, waiters_);
      validate();
      continue;
    }

    // An empty hold sends the loop back to re-validate; a hold dropped by a continue gives the
    // slot back.
    AnalysisSlot::Hold slot = slot_.try_take_for(SLOT_TRY);
    if (!slot) continue;
    // Another task's answer may have moved the next-allowed time meanwhile.
    if (!schedule_->ready_to_send() || run.pause_event->is_set()) continue;
    // The checks run both before and after emit, so the slot is returned only if the run may still
    // commit after it has been reported as no longer waiting.
    bool paused = false;
    run.with_service_lock([&] {
      run.raise_if_work_inactive();
      if (!run.commit_allowed()) throw detail::Cancelled();
      run.batch->raise_if_quota_stopped();
      if (recovery_remaining) recovery_remaining();
      run.task->analysis_waiting = false;
      run.task->analysis_wait_seconds.reset();
      run.emit();
      if (!run.commit_allowed()) throw detail::Cancelled();
      run.batch->raise_if_quota_stopped();
      paused = run.pause_event->is_set();
      // The next pass's check deals with the pause; the task still waits.
      if (paused) run.task->analysis_waiting = true;
    });
    // The slot is released by the continue; the next pass's validate then throws AnalysisPaused or
    // waits.
    if (paused) continue;
    if (recovery_remaining) recovery_remaining();
    return slot;
  }
}

// Emits only when the waiting flag, the seconds or the speed text changed, so repeated passes with
// the same countdown report nothing; eta_text is cleared every time.
void AnalysisScheduler::show_analysis_wait(const AnalysisRun& run, std::optional<int> seconds) {
  const bool maintenance = schedule_->in_maintenance();
  run.with_service_lock([&] {
    if (!run.commit_allowed()) throw detail::Cancelled();
    DownloadTask& task = *run.task;
    const std::string speed = maintenance ? std::string(MAINTENANCE_WAIT_MESSAGE) : std::string();
    const bool changed = !task.analysis_waiting || task.analysis_wait_seconds != seconds || task.speed_text != speed;
    task.analysis_waiting = true;
    task.analysis_wait_seconds = seconds;
    task.speed_text = speed;
    task.eta_text.clear();
    if (changed) run.emit();
  });
}

// ---- the retry report -----------------------------------------------------------

void AnalysisScheduler::report_retry(const AnalysisRun& run, bool maintenance, double retry_delay, int retry_index,
                                     int retry_limit, const std::string& error_message) {
  run.with_service_lock([&] {
    if (!run.commit_allowed()) throw detail::Cancelled();
    DownloadTask& task = *run.task;
    if (maintenance) {
      task.speed_text = std::string(MAINTENANCE_WAIT_MESSAGE);
      TaskTimelineEntry entry{DownloadTask::clock_text(), maintenance_retry_message(retry_delay)};
      // A run of maintenance retries keeps one line whose countdown is renewed.
      const auto line = std::find_if(task.timeline.begin(), task.timeline.end(), [](const TaskTimelineEntry& e) {
        return e.message.starts_with(MAINTENANCE_WAIT_MESSAGE);
      });
      if (line != task.timeline.end()) {
        *line = std::move(entry);
      } else {
        task.timeline.push_back(std::move(entry));
      }
    } else {
      // The speed text differs depending on whether the recovery budget is on.
      task.speed_text = retry_speed_text(schedule_->budget_on(), retry_index, retry_limit);
      // Each ordinary retry appends its own timeline line with the error and the delay.
      task.timeline.push_back(
          {DownloadTask::clock_text(), retry_timeline_message(error_message, retry_index, retry_delay)});
    }
    run.emit();
    // A run that may no longer commit after the report ends with Cancelled, which request_attempts
    // lets through.
    if (!run.commit_allowed()) throw detail::Cancelled();
  });
}

}  // namespace kovra
