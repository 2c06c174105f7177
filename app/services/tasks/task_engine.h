#pragma once
// The state that the task service's controls and its worker runs share: the
// task table and the control records under the one service lock, the
// identity checks that keep a run from changing a task it no longer owns,
// the reports to the window, the owner of new tasks, and the bookkeeping of
// recovery records and partial files.
//
// Lock order: the analysis slot (only ever tried), this service lock, the
// analysis schedule's lock; batch locks innermost. The service lock is never
// held across a backend call, a transfer, a recovery-store call, a file
// operation or a wait.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/domain/account.h"
#include "app/domain/resource.h"
#include "app/domain/secrets.h"
#include "app/models/task_state.h"
#include "app/ports/analysis_gateway.h"
#include "app/services/downloads/download_options.h"
#include "app/services/downloads/download_records.h"
#include "app/services/tasks/analysis/analysis_scheduler.h"
#include "app/services/tasks/task_owner.h"
#include "app/services/tasks/task_runtime.h"
#include "app/services/tasks/worker_pool.h"
#include "app/storage/recovery_store.h"

namespace kovra {

// The download orchestration as the task service reaches it.
struct TaskDownloads {
  std::function<DownloadOutcome(const AnalysisResult& result, const DownloadOptions& options)> download;
  // Removes a task's partial files and checkpoint records from a folder.
  std::function<void(const std::filesystem::path& output_dir, const std::string& task_id)> discard_partial;
  // How much of a task's file its partial files hold; empty: nothing known.
  std::function<std::optional<transfers::CheckpointShare>(const std::filesystem::path& output_dir,
                                                          const std::string& task_id)>
      partial_share;
};

namespace detail {

// Where the service's reports go (its signals). Each receives a copy.
struct TaskReports {
  std::function<void(const DownloadTask& task)> task_updated;
  std::function<void(const QuotaSummary& summary)> quota_updated;
  std::function<void()> session_invalidated;
};

// One worker run: the task and control record it was started on, and its
// start number.
struct RunIdentity {
  std::shared_ptr<DownloadTask> task;
  std::shared_ptr<TaskRuntime> runtime;
  std::int64_t generation = 0;
};

class TaskEngine {
 public:
  struct Components {
    std::shared_ptr<AnalysisGateway> gateway;
    MachineDigest machine_digest;
    std::optional<SessionCredential> credential;
    std::unique_ptr<AnalysisScheduler> scheduler;
    TaskDownloads downloads;
    std::shared_ptr<RecoveryStore> recovery_store;  // may be null: no records
    TaskReports reports;
  };

  explicit TaskEngine(Components components);
  TaskEngine(const TaskEngine&) = delete;
  TaskEngine& operator=(const TaskEngine&) = delete;

  // ---- the service lock and the tables (lock held unless said otherwise) ----
  using Guard = std::unique_lock<std::recursive_mutex>;
  Guard guard() const { return Guard(mutex_); }

  std::shared_ptr<DownloadTask> find_task(const std::string& task_id) const;
  std::shared_ptr<TaskRuntime> find_runtime(const std::string& task_id) const;
  // The handle of the task's latest run, or null.
  std::shared_ptr<RunHandle> find_run(const std::string& task_id) const;
  // Adds the task with its control record, replacing an earlier pair.
  void register_task(std::shared_ptr<DownloadTask> task, std::shared_ptr<TaskRuntime> runtime);
  void record_run(const std::string& task_id, std::shared_ptr<RunHandle> run);
  // The control records in the order their tasks were first registered.
  std::vector<std::pair<std::string, std::shared_ptr<TaskRuntime>>> runtimes() const;
  // The latest run of every task, in the order the tasks first ran.
  std::vector<std::shared_ptr<RunHandle>> latest_runs() const;
  // Ids of the tasks whose latest run is queued or running.
  std::set<std::string> running_task_ids() const;
  bool shutting_down() const { return shutting_down_; }
  void begin_shutdown() { shutting_down_ = true; }

  // ---- run checks ----
  // Whether the run may still change its task: the tables still hold its
  // task and control record, its start is the latest, the task is active
  // and not cancelled, not kept for later, and the service is not shutting
  // down. Lock held.
  bool commit_allowed_locked(const RunIdentity& run) const;
  // Raises SupersededWork when the run is no longer its task's current run,
  // Cancelled when the task is cancelled or no longer active. Lock held.
  void raise_if_work_inactive_locked(const RunIdentity& run) const;
  // The cancel event, else the task's status (read under the lock).
  bool is_cancelled(const RunIdentity& run) const;
  void raise_if_cancelled(const RunIdentity& run) const;

  // ---- reports ----
  // Reports a copy of the task, stamped with the engine's next revision
  // (also kept on the live task, so that every later copy carries it). The
  // stamp and the copy are made under the service lock, the lock under
  // which every task field changes, so the stamps follow the order in which
  // the task's states came about, whichever thread reports them and however
  // late a queued report reaches the window.
  void emit(DownloadTask& task) const;
  void emit_quota(const QuotaSummary& summary) const { reports_.quota_updated(summary); }
  void report_session_invalidated() const { reports_.session_invalidated(); }

  // ---- owners ----
  RecoveryOwner current_owner() const;
  void set_owners(TaskOwners owners);
  // True for no owner, else when the owner is one of the current aliases.
  bool owner_matches(const std::optional<RecoveryOwner>& owner) const;

  // ---- recovery bookkeeping (no lock held by the caller) ----
  // Marks the task's record terminal, then deletes it: true when both
  // worked or there is no store.
  bool delete_recovery(const std::string& task_id) const;
  // Removes the task's partial files; a missing way to, or a file-system
  // error, is ignored.
  void discard_partial(const std::filesystem::path& output_dir, const std::string& task_id) const;
  // The share of the task's file on disk; nothing when it is not known or
  // cannot be read. A file operation: never with the service lock held.
  std::optional<transfers::CheckpointShare> partial_share(const std::filesystem::path& output_dir,
                                                          const std::string& task_id) const;
  // Drops the control record's material, ticket and record from memory.
  void clear_recovery_secrets(TaskRuntime& runtime) const;
  // A task that failed for unsupported material stays a final failure: it
  // is made FAILED, not retryable, with the code's message, its control
  // record drops its material and hands its batch turn on. Lock held; no
  // report.
  bool keep_unsupported_terminal_locked(DownloadTask& task) const;
  // The same, taking the lock, and then retires the task's record.
  bool reject_unsupported_recovery(const std::string& task_id) const;

  // ---- collaborators ----
  AnalysisGateway& gateway() const { return *gateway_; }
  // The gateway's account refresh, when it offers one.
  AccountRefresher* account_refresher() const { return refresher_; }
  const MachineDigest& machine_digest() const { return machine_digest_; }
  const SessionCredential* credential() const { return credential_ ? &*credential_ : nullptr; }
  AnalysisScheduler& scheduler() const { return *scheduler_; }
  const TaskDownloads& downloads() const { return downloads_; }
  RecoveryStore* recovery_store() const { return recovery_store_.get(); }

 private:
  mutable std::recursive_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<DownloadTask>> tasks_;
  std::unordered_map<std::string, std::shared_ptr<TaskRuntime>> runtimes_;
  std::vector<std::string> task_order_;
  std::unordered_map<std::string, std::shared_ptr<RunHandle>> runs_;
  std::vector<std::string> run_order_;
  bool shutting_down_ = false;
  mutable std::uint64_t last_revision_ = 0;
  RecoveryOwner current_owner_;
  std::vector<RecoveryOwner> owner_aliases_;

  const std::shared_ptr<AnalysisGateway> gateway_;
  AccountRefresher* const refresher_;
  const MachineDigest machine_digest_;
  const std::optional<SessionCredential> credential_;
  const std::unique_ptr<AnalysisScheduler> scheduler_;
  const TaskDownloads downloads_;
  const std::shared_ptr<RecoveryStore> recovery_store_;
  const TaskReports reports_;
};

}  // namespace detail
}  // namespace kovra
