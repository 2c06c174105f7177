#pragma once
// Analysis scheduling: every analysis request of the task service, a task's
// first analysis and a refresh during its download alike, goes through one
// AnalysisScheduler. It keeps one request in flight for the whole service, no
// earlier than a shared next-allowed time; lets the tasks of one submission
// send their first requests in order and stops the rest of a submission on a
// quota refusal; retries failed requests with jittered back-off that follows
// the error code and the server's advice; waits out announced maintenance
// without charging it to any budget; and gives up automatic recovery for
// every task once its time or failure budget is spent.
//
// The task service owns the scheduler and describes each worker run to it
// with an AnalysisRun: the task record, its batch turn and control events,
// and the service's staleness checks, report and hand-back as callbacks.
//
// Lock order: the analysis slot (only ever tried, never awaited while a lock
// is held), then the service lock, then the schedule's lock; batch locks are
// innermost. Nothing waits while holding the service or the schedule lock.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/models/task_state.h"
#include "app/ports/analysis_gateway.h"
#include "app/services/downloads/maintenance_clock.h"
#include "app/services/tasks/analysis/analysis_retry_wait.h"
#include "app/services/tasks/analysis/analysis_schedule.h"
#include "app/services/tasks/analysis/analysis_slot.h"
#include "app/services/tasks/analysis/batch_turns.h"
#include "app/transfers/control_event.h"

namespace kovra {

struct AnalysisSchedulerOptions {
  // The base gap between two analysis requests (default 2.0; not finite:
  // 2.0; negative: 0.0).
  double batch_request_spacing_seconds = 2.0;
  // The automatic-recovery budget, 0 to 600 s; 0 switches it off, and then
  // each request is retried a fixed number of times (InvalidValue outside).
  double analysis_recovery_timeout_seconds = 600.0;
  // Monotonic seconds (the steady clock when empty).
  RecoveryClock recovery_clock;
  // Uniform 0 <= u < 1 for the retry jitter (a shared generator when empty).
  RandomUnit retry_random_unit;
  // The primitive of every built-in wait: the retry waits (passes of at most
  // 1 s, slices of 0.05 s against a download's budget) and the batch turn
  // polls (0.05 s). Real waits on the event when empty; tests inject one
  // that moves their clock.
  EventWait event_wait;
  // Optional: takes each whole retry delay in one call, in place of the
  // built-in passes (the budget of a download is not read while it waits).
  EventWait retry_wait;
};

// What every analysis call carries.
struct AnalysisCaller {
  MachineDigest machine_digest;
  std::string client_version;
  // The service's own credential, if it was given one; a session gateway
  // sends its signed-in credential instead.
  std::optional<SessionCredential> credential;
};

// The material of one task: analysed as submitted, or resumed through its
// recovery ticket when it has one.
struct AnalysisWork {
  std::string material;
  std::optional<TransferTicket> recovery_ticket;
};

// One worker run of the task service, as the scheduler reaches it. The
// service binds the callbacks to the run's task, runtime record and start
// generation; every pointer stays valid for the whole request.
struct AnalysisRun {
  // The live task record. The scheduler writes its analysis_waiting,
  // analysis_wait_seconds, speed_text, eta_text and timeline, only inside
  // with_service_lock; it reads id (never changed) without the lock.
  DownloadTask* task = nullptr;
  // The batch part of the task's runtime record.
  BatchTurn* batch = nullptr;
  const transfers::ControlEvent* pause_event = nullptr;
  const transfers::ControlEvent* cancel_event = nullptr;

  // Runs `body` holding the service lock (re-entrant) and lets its
  // exceptions through. Never called with the schedule lock held.
  std::function<void(const std::function<void()>& body)> with_service_lock;
  // Raises detail::SupersededWork when the service's tables no longer hold
  // this task and runtime record or the start generation moved on, and
  // detail::Cancelled when the task was cancelled or is no longer active.
  // Called with and without the service lock held.
  std::function<void()> raise_if_work_inactive;
  // Whether this run may still change its task (current, active, not
  // cancelled, not kept for recovery, service not shutting down). Called
  // with the service lock held.
  std::function<bool()> commit_allowed;
  // Reports a deep copy of the task to the window. Called with the service
  // lock held.
  std::function<void()> emit;
  // Hands an analysis that will not be used back to the backend and reports
  // the quota; failures are the service's to swallow. Called with no lock
  // and no slot held.
  std::function<void(const AnalysisResult& result)> release_analysis;
};

// The download's budget hooks, given only when an analysis is refreshed in
// the middle of a download.
struct DownloadRecovery {
  // Seconds left of the download's no-progress budget; raises once spent.
  std::function<double()> remaining;
  // Blocks while the task is paused; may raise (a cancel meanwhile).
  std::function<void()> wait_ready;
};

class AnalysisScheduler {
 public:
  // A null gateway is refused with ConfigurationError; settings out of range
  // with InvalidValue.
  AnalysisScheduler(std::shared_ptr<AnalysisGateway> gateway, AnalysisCaller caller,
                    AnalysisSchedulerOptions options = {});
  AnalysisScheduler(const AnalysisScheduler&) = delete;
  AnalysisScheduler& operator=(const AnalysisScheduler&) = delete;

  // The analysis of the run's task. A first request (the batch turn not yet
  // passed) waits for its turn in the batch and hands the turn on however it
  // ends; a refresh (with `recovery`) does not. Blocks the worker thread
  // for as long as the pacing, the retries and maintenance take.
  //
  // Raises detail::Cancelled, detail::SupersededWork, detail::AnalysisPaused
  // (paused while waiting for a first analysis), ClientError (the answer's
  // error once it is not retried, the batch's stop code, or the code of a
  // spent automatic-recovery budget), or what the recovery hooks raise.
  // Every analysis obtained and not returned is handed back through
  // run.release_analysis.
  AnalysisResult request_analysis(const AnalysisRun& run, const AnalysisWork& work,
                                  const DownloadRecovery& recovery = {});

  // A new maintenance clock, and the factory that the download manager takes.
  MaintenanceClock new_maintenance_clock();
  MaintenanceClockFactory maintenance_clock_factory();

  // Whether automatic recovery has been given up (the worker's failure text).
  bool recovery_exhausted() const;
  // Re-arms a spent automatic-recovery budget, keeping the stored code and
  // the next-allowed time, so that waiting tasks go on showing their
  // countdown: for the user's retry of a failed task.
  void rearm_recovery_budget();
  // A new submission: links its tasks, in order, into one batch (see
  // link_batch) and re-arms a spent budget as a retry does, so that new
  // work is tried again once the network is back. A task started on its
  // own for the first time is a submission of one.
  void begin_submission(const std::vector<BatchTurn*>& turns);

  const AnalysisSchedule& schedule() const { return *schedule_; }

 private:
  AnalysisResult request_attempts(const AnalysisRun& run, const AnalysisWork& work, const DownloadRecovery& recovery,
                                  const std::function<void()>& validate);
  AnalysisResult call_gateway(const AnalysisRun& run, const AnalysisWork& work);
  AnalysisSlot::Hold acquire_analysis_slot(const AnalysisRun& run, const std::function<void()>& validate,
                                           const std::function<double()>& recovery_remaining);
  void show_analysis_wait(const AnalysisRun& run, std::optional<int> seconds);
  void validate(const AnalysisRun& run, const std::function<void()>& wait_ready);
  void check_run_current(const AnalysisRun& run);
  void raise_if_cancelled(const AnalysisRun& run);
  void report_retry(const AnalysisRun& run, bool maintenance, double retry_delay, int retry_index, int retry_limit,
                    const std::string& error_message);

  std::shared_ptr<AnalysisGateway> gateway_;
  AnalysisCaller caller_;
  std::shared_ptr<AnalysisSchedule> schedule_;
  AnalysisRetryWaiters waiters_;
  // One analysis request in flight for the whole service.
  AnalysisSlot slot_;
};

}  // namespace kovra
