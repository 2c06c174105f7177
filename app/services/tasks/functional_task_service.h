#pragma once
// The task engine behind the main window: the one TaskService of the
// program. It keeps every live task with a control record, runs started
// tasks on a pool of three "kovra-download" threads (the worker pipeline in
// task_worker.h and its steps), paces their analyses through one
// AnalysisScheduler, and carries out the window's controls.
//
// Threads: every public call is made on the UI thread, where the service
// lives (a queued restart may also start a task from a pool thread). Runs
// report from the pool threads; the window gets the reports queued, as
// copies. Lock order: the analysis slot (only tried), the service lock, the
// schedule's lock; batch locks innermost. The service lock is never held
// across a backend call, a transfer, a store call, a file operation or a
// wait.
//
// The composition root builds it (program_task_service in
// app/runtime/composition.h).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/secrets.h"
#include "app/services/tasks/analysis/analysis_scheduler.h"
#include "app/services/tasks/task_engine.h"
#include "app/services/tasks/task_service.h"
#include "app/services/tasks/task_worker.h"
#include "app/services/tasks/worker_pool.h"
#include "app/storage/recovery_store.h"

namespace kovra {

class DownloadManager;

// What the service works with.
struct TaskServiceCollaborators {
  // The account session in the program (analyze, resume, release; and the
  // account refresh after a finished task, when it offers one).
  std::shared_ptr<AnalysisGateway> analysis_gateway;
  TaskDownloads downloads;
  MachineDigest machine_digest;
  std::string client_version;
  // Where recovery records live; null: tasks get none.
  std::shared_ptr<RecoveryStore> recovery_store;
};

// The settings; the program keeps every default but the AI-stage pause.
struct TaskServiceOptions {
  // Sent with every analysis instead of the gateway's own session; none in
  // the program.
  std::optional<SessionCredential> credential;
  // Threads of the worker pool (at least 1).
  int max_workers = 3;
  double batch_request_spacing_seconds = 2.0;
  // Draws the pause after each AI stage (kept within 1 to 5 s); empty: none.
  std::function<double()> ai_stage_delay_seconds;
  // Takes that pause; empty: waits on the task's cancel event.
  std::function<void(double seconds)> ai_stage_wait;
  // The analysis scheduling's seams (see analysis_scheduler.h).
  RandomUnit analysis_retry_random_unit;
  EventWait analysis_retry_wait;
  double analysis_recovery_timeout_seconds = 600.0;
  RecoveryClock analysis_recovery_clock;
  // The primitive of every built-in wait of the scheduler and of a paused
  // run's polls; real waits when empty (tests move a clock instead).
  EventWait event_wait;
  // Monotonic seconds for the progress reports; the steady clock when empty.
  std::function<double()> monotonic;
};

class FunctionalTaskService final : public TaskService {
  Q_OBJECT

 public:
  // Raises InvalidValue "analysis recovery timeout must be between 0 and
  // 600" (and ConfigurationError for a null gateway) before anything is
  // built. Registers the signals' types for queued connections.
  FunctionalTaskService(TaskServiceCollaborators collaborators, TaskServiceOptions options = {},
                        QObject* parent = nullptr);
  // Shuts down (if that has not happened) and waits for the runs to end.
  ~FunctionalTaskService() override;

  std::set<std::string> running_task_ids() const override;
  std::optional<DownloadTask> task(const std::string& task_id) const override;
  void set_task_title(const std::string& task_id, const std::string& title) override;

  void set_recovery_subject(QuotaScope scope, const std::string& subject_id = {},
                            const std::string& display_email = {}) override;

  // Raises ClientError(PROTOCOL_ERROR) for a malformed submission,
  // InvalidValue for a record over its limits (a long prefix or folder) and
  // the store's error for a failed save; then nothing is created and every
  // record this call saved is retired.
  std::vector<DownloadTask> create_tasks(const std::string& material_text, const std::filesystem::path& output_dir,
                                         const CreateTasksOptions& options = {}) override;
  std::vector<DownloadTask> restore_recoverable_tasks(const std::vector<DownloadTask>& history) override;
  void start_all(const std::vector<DownloadTask>& tasks) override;

  void start(const std::string& task_id) override;
  void pause(const std::string& task_id) override;
  void resume(const std::string& task_id) override;
  void cancel(const std::string& task_id) override;
  void retry(const std::string& task_id) override;
  void suspend_for_account_change(const std::string& task_id) override;
  std::vector<TaskRunHandle> shutdown(bool wait = true) override;

  // The owner that new tasks get.
  RecoveryOwner current_owner() const { return engine_.current_owner(); }

 private:
  void continue_restart_handoff(const std::string& task_id, std::int64_t completed_generation);
  void after_refused_submission(const detail::RunIdentity& run);
  // Registers the restart of a task that resume or retry put back in the
  // queue: on the run still ending (returned), or on a pending start (which
  // carries it out); `start_now` when neither exists.
  std::shared_ptr<RunHandle> hand_off_restart_locked(const std::string& task_id, detail::TaskRuntime& runtime,
                                                     bool* start_now);
  void attach_restart(const std::shared_ptr<RunHandle>& run, const std::string& task_id, std::int64_t generation);
  void fail_for_other_owner_locked(DownloadTask& task, detail::TaskRuntime& runtime);

  detail::TaskEngine engine_;
  detail::TaskWorker worker_;
  WorkerPool pool_;
};

// The download manager as the service reaches it.
TaskDownloads task_downloads(std::shared_ptr<DownloadManager> manager);

// The program's pause after each AI stage: uniform from 1.0 to 5.0 s, drawn
// anew for every stage; safe from any thread.
std::function<double()> uniform_ai_stage_pause();

}  // namespace kovra
