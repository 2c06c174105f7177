#pragma once
// What the main window sees of the task engine: it creates and starts tasks,
// controls them one by one, ties them to the account that made them, brings
// unfinished tasks back after a restart and shuts the engine down.
//
// The service lives on the UI thread; its worker runs report back through the
// signals below. A receiver gets copies: nothing it does to a task it was
// handed reaches the service, and nothing outside the service reads the live
// task records.
//
// Failures of the calls are ClientErrors (shown to the user by the window);
// the failures of a task's own run become task fields, never exceptions.

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>

#include "app/domain/account.h"
#include "app/models/task_state.h"

namespace kovra {

// The named arguments of a submission. The window passes one link
// fingerprint per material line (64 lower-case hex digits each).
struct CreateTasksOptions {
  std::optional<std::string> filename_prefix;
  int sequence_start = 1;
  std::optional<std::vector<std::string>> source_fingerprints;
};

// Completion of one task run, as handed to the closing thread at shut-down.
using TaskRunHandle = std::shared_future<void>;

class TaskService : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~TaskService() override = default;

  // Locked snapshots.
  // Ids of the tasks whose worker run is queued or running.
  virtual std::set<std::string> running_task_ids() const = 0;
  // A copy of one task, or nothing for an unknown id.
  virtual std::optional<DownloadTask> task(const std::string& task_id) const = 0;

  // Sets a task's shown title (the window numbers its tasks).
  virtual void set_task_title(const std::string& task_id, const std::string& title) = 0;

  // The account (or, signed out, the machine) that new tasks belong to.
  virtual void set_recovery_subject(QuotaScope scope, const std::string& subject_id = {},
                                    const std::string& display_email = {}) = 0;

  // One task per non-blank line of `material_text`, each with a saved
  // recovery record; all or nothing. Emits task_created for each and returns
  // copies. Nothing starts until start_all.
  virtual std::vector<DownloadTask> create_tasks(const std::string& material_text,
                                                 const std::filesystem::path& output_dir,
                                                 const CreateTasksOptions& options = {}) = 0;
  // Takes back the unfinished tasks of the loaded history that have a
  // recovery record; returns copies of those it took.
  virtual std::vector<DownloadTask> restore_recoverable_tasks(const std::vector<DownloadTask>& history) = 0;
  // Chains the tasks into one batch and starts each on the worker pool.
  virtual void start_all(const std::vector<DownloadTask>& tasks) = 0;

  virtual void start(const std::string& task_id) = 0;
  virtual void pause(const std::string& task_id) = 0;
  virtual void resume(const std::string& task_id) = 0;
  virtual void cancel(const std::string& task_id) = 0;
  virtual void retry(const std::string& task_id) = 0;

  // Stops a task for a sign-out or an account switch, keeping its recovery
  // record and partial files.
  virtual void suspend_for_account_change(const std::string& task_id) = 0;

  // Ends the engine at application close: unfinished tasks become retryable
  // failures that keep their records and partials; returns the runs'
  // completions, on which the closing thread waits.
  virtual std::vector<TaskRunHandle> shutdown(bool wait = true) = 0;

 Q_SIGNALS:
  void task_created(const kovra::DownloadTask& task);
  void task_updated(const kovra::DownloadTask& task);
  void quota_updated(const kovra::QuotaSummary& summary);
  void session_invalidated();
};

// Whether a reported task waits on the service: queued or running, it waits
// for its analysis (its turn, or a retry) or between two tries of its
// download. A service out of reach holds such a task up.
bool waits_on_service(const DownloadTask& task);

}  // namespace kovra

Q_DECLARE_METATYPE(kovra::DownloadTask)
Q_DECLARE_METATYPE(kovra::QuotaSummary)
