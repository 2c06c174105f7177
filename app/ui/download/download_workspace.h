#pragma once
// The logic of the download page: the creation and start of the batch that
// the submission road (SubmissionRoad: checks and questions) settles on,
// the reaction to the task engine's reports, the local titles, the batch
// progress and primary button, the task actions (play and open folder
// through TaskFileOpener, retry, details), the debounced saving of the
// local task history, and the hooks that keep the batch rename away from
// unfinished downloads. The window owns the widgets and the flush timer and
// hands them over in WorkspaceView; every member runs on the UI thread.
//
// The page keeps its tasks in TaskRecords (app/services/intake/
// task_records.h), where a report older than the one a record came from is
// refused: the engine's worker threads report queued, its controls at once.
// Each record is the page's one copy of its task, an immutable shared
// object that the task list shows and the history writer saves as it is; a
// report is compared with the record it replaces to learn whether the
// history must be saved at once and the batch rename told.
// Its notices, and the notice line's status (never "ready" while tasks run;
// the service's reachability while they wait on it), go through NoticeLine.
//
// The history is saved through HistorySaving: a HistoryWriter off the UI
// thread takes the shared records, and its outcome comes back as an event.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/errors.h"
#include "app/models/account_state.h"
#include "app/models/task_state.h"
#include "app/rename/rename_result.h"
#include "app/storage/history_writer.h"
#include "app/ui/download/startup_history.h"
#include "app/services/intake/task_signatures.h"
#include "app/services/tasks/task_service.h"
#include "app/services/intake/task_records.h"
#include "app/services/tasks/task_titles.h"
#include "app/ui/common/window_prompts.h"
#include "app/ui/download/history_saving.h"
#include "app/ui/download/notice_line.h"
#include "app/ui/download/submission_road.h"
#include "app/ui/download/task_file_opener.h"

class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

namespace kovra {

class HistoryFingerprintService;
class LocalPreferencesStore;
class MaterialInputCard;
class SubmissionDialogs;
class TaskDetailDrawer;
class TaskList;

inline constexpr const char* PRIMARY_ACTION_TEXT = "AI智能分析并下载";
inline constexpr const char* BATCH_ACTIVE_ACTION_TEXT = "任务执行中";

struct WorkspaceStores {
  // Written only through the workspace's HistoryWriter, which runs its
  // requests with `history_executor` (null: the writer's own thread).
  std::shared_ptr<LocalHistoryStore> history;
  HistoryWriter::Executor history_executor;
  LocalPreferencesStore* preferences = nullptr;
  // Set by adopt_history. Absent when its key could not be opened; then
  // every submission is refused with the message of `fingerprint_error`.
  std::shared_ptr<HistoryFingerprintService> fingerprints;
  std::optional<ErrorCode> fingerprint_error;
};

// Files and folders a batch rename must never touch.
struct StatePaths {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
};

struct WorkspaceView {
  QWidget* window = nullptr;
  MaterialInputCard* card = nullptr;
  TaskList* task_list = nullptr;
  TaskDetailDrawer* drawer = nullptr;
  QProgressBar* progress = nullptr;
  QWidget* body = nullptr;
  QWidget* bottom_bar = nullptr;
  QLabel* notice_label = nullptr;
  QTimer* history_flush_timer = nullptr;  // single-shot
};

struct WorkspaceHooks {
  std::function<void(const QString& text, const QString& role)> set_notice;
  std::function<AccountState()> account;
  std::function<bool()> account_busy;
  std::function<void()> show_login_dialog;
  std::function<void()> show_subscription;
  std::function<void()> update_density;
  // The batch rename controller's refresh, once it exists.
  std::function<void()> refresh_rename_protection;
  // The account's notice for an idle page (text, role).
  NoticeLine::IdleNotice idle_notice;
};

class DownloadWorkspace : public QObject {
  Q_OBJECT

 public:
  DownloadWorkspace(TaskService& task_service, WorkspaceStores stores, std::shared_ptr<SubmissionDialogs> dialogs,
                    std::shared_ptr<WindowPrompts> prompts, UrlOpener url_opener, StatePaths state_paths,
                    QObject* parent = nullptr);

  // Once the widgets exist.
  void attach(WorkspaceView view, WorkspaceHooks hooks);
  // Start-up, once the worker has read the history (read_startup_history):
  // the engine's copies replace the tasks it took back, every other
  // unfinished task is marked interrupted, the tasks are titled and listed.
  // Without a remembered folder (`preferred`) the last task's folder is
  // remembered and shown in the card, unless the user changed the card's
  // folder meanwhile. Until then the page neither submits, saves nor clears
  // the history: the primary button stays disabled and changes wait.
  void adopt_history(StartupHistory history, const std::optional<std::filesystem::path>& preferred);
  bool history_ready() const { return history_ready_; }

  // The window's tasks, oldest first: the records, and copies of them.
  const SharedTasks& records() const { return records_.all(); }
  std::vector<DownloadTask> tasks() const;
  // The ids of the tasks that are queued, running or paused.
  std::vector<std::string> active_task_ids() const;
  bool has_tasks() const { return !records_.empty(); }
  int next_task_sequence() const { return titles_.next_sequence(); }
  const std::set<std::string>& current_batch_task_ids() const { return current_batch_; }

  // The submission road.
  void process_materials();
  void remember_output_directory(const std::filesystem::path& output_dir);

  // Task reports and actions.
  void on_task_created(const DownloadTask& task);
  void on_task_updated(const DownloadTask& task);
  void retry_task(const QString& task_id);
  // Opens the task's details (TaskDetailDrawer::open_task: its newest step
  // in view, the diagnostics closed) at the page's right edge.
  void show_task_detail(const QString& task_id);
  // At the page's right edge, 12 px from the top, 360 px high at least but
  // never over the bottom bar.
  void position_detail_drawer();
  void play_task_video(const QString& task_id);
  void open_task_location(const QString& task_id);
  void open_directory(const std::filesystem::path& path);
  // The bottom bar's "打开下载目录": the card's folder at the moment of the click.
  void open_output_folder();

  // Batch progress and primary button, and the notice line's status.
  void refresh_metrics();
  void sync_primary_action();
  bool current_batch_active() const;
  // A task is queued or running.
  bool tasks_running() const;
  // Tasks run, or the current batch is unfinished: the page is not idle.
  bool page_working() const { return current_batch_active() || tasks_running(); }
  // What the backend client learnt of the service's reachability; while
  // tasks run and it cannot be reached, the notice line says so.
  void set_service_reachable(bool reachable);

  // History saving (HistorySaving). A flush hands the tasks to the writer
  // and returns; true when nothing is left unhanded (false only for a
  // failure before that). A failed write shows LOCAL_HISTORY_WARNING and is
  // tried again after HISTORY_SAVE_RETRY_DELAYS_MS; a later successful
  // write clears it.
  bool queue_history_persist(bool immediate = false) { return history_.queue(immediate); }
  bool persist_history() { return history_.persist(); }
  bool flush_pending_history() { return history_.flush(); }
  void confirm_clear_history();
  void clear_local_history();
  int history_save_retry_attempts() const { return history_.retry_attempts(); }
  bool history_dirty() const { return history_.dirty(); }
  // Blocks until everything handed to the writer is on disk (the window's
  // close, before the program ends).
  void finish_history_writes() { history_.finish(); }

  // The batch rename's three hooks.
  std::vector<std::filesystem::path> completed_paths() const;
  std::vector<std::filesystem::path> protected_paths(const std::vector<std::filesystem::path>& candidates) const;
  bool apply_mappings(const std::vector<rename::RenameResult>& results);

  // The card's folder when it names one from the root once a leading tilde
  // is expanded; nothing for a blank field or a relative path (refused with
  // INCOMPLETE_OUTPUT_FOLDER_NOTICE). ClientError(LOCAL_STORAGE_ERROR) for a
  // tilde naming an unknown user.
  std::optional<std::filesystem::path> complete_output_path() const;

 private:
  // The primary button and the card's lock for a batch that is or is not
  // active.
  void show_primary_action(bool active);
  SharedTasks current_batch_tasks() const;
  void settle_partial_batch_start(const std::vector<DownloadTask>& created);
  void notice(const QString& text, const QString& role);
  // A dialog is about to open: a notice of an earlier press (a refusal) no
  // longer holds while it asks, so the line says what the page is doing.
  void before_dialog();
  // A reported task under the title the page gave it (or the next number's,
  // for a task it meets for the first time).
  DownloadTask titled(const DownloadTask& reported);
  void refresh_drawer_if_showing(const DownloadTask& task);
  void refresh_rename_protection();

  TaskService& task_service_;
  WorkspaceStores stores_;
  std::shared_ptr<WindowPrompts> prompts_;
  TaskFileOpener files_;
  StatePaths state_paths_;
  WorkspaceView view_;
  WorkspaceHooks hooks_;
  SubmissionRoad road_;

  TaskRecords records_;
  NoticeLine notice_line_;
  TaskTitleBook titles_;
  std::set<std::string> current_batch_;
  // Cleared tasks whose reports may still be on their way.
  std::set<std::string> forgotten_;
  bool history_ready_ = false;
  QString initial_output_text_;  // the card's folder before the history came in
  // Last, so it is finished first: its writer's outcomes are posted to it.
  HistorySaving history_;
};

}  // namespace kovra
