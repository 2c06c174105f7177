#include "app/ui/download/download_workspace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <system_error>

#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "app/services/intake/download_rename_hooks.h"
#include "app/storage/history_fingerprint.h"
#include "app/storage/local_history.h"
#include "app/storage/local_preferences.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"

namespace kovra {
namespace {

QString q(std::string_view text) { return qt_text(text); }
QString message_of(ErrorCode code) { return q(user_message(code)); }

// The notice for a failure of task creation or start.
QString creation_failure_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ClientError& client_error) {
    return message_of(client_error.code());
  } catch (const InvalidValue&) {
    // A task record over its limits: the save folder or the file-name prefix
    // is longer than a record can hold.
    return message_of(ErrorCode::LOCAL_STORAGE_ERROR);
  } catch (const posix::FileError&) {
    return message_of(ErrorCode::LOCAL_STORAGE_ERROR);
  } catch (const std::system_error&) {
    return message_of(ErrorCode::LOCAL_STORAGE_ERROR);
  } catch (...) {
    return message_of(ErrorCode::INTERNAL_ERROR);
  }
}

}  // namespace

DownloadWorkspace::DownloadWorkspace(TaskService& task_service, WorkspaceStores stores,
                                     std::shared_ptr<SubmissionDialogs> dialogs, std::shared_ptr<WindowPrompts> prompts,
                                     UrlOpener url_opener, StatePaths state_paths, QObject* parent)
    : QObject(parent),
      task_service_(task_service),
      stores_(std::move(stores)),
      prompts_(std::move(prompts)),
      files_(std::move(url_opener)),
      state_paths_(std::move(state_paths)),
      road_(std::move(dialogs)),
      history_(stores_.history, stores_.history_executor, records_) {}

// ---- Start-up ----

void DownloadWorkspace::attach(WorkspaceView view, WorkspaceHooks hooks) {
  view_ = view;
  hooks_ = std::move(hooks);
  notice_line_.attach(view_.notice_label, hooks_.set_notice, hooks_.idle_notice);
  history_.attach(view_.history_flush_timer,
                  HistorySaving::Hooks{
                      .notice = [this](const QString& text, const QString& role) { notice(text, role); },
                      .notice_text = [this](const QString& text) { view_.notice_label->setText(text); },
                      .page_working = [this] { return page_working(); }});
  files_.attach([this](const QString& text, const QString& role) { notice(text, role); });
  road_.attach(SubmissionRoad::Page{.window = view_.window,
                                    .card = view_.card,
                                    .notice = [this](const QString& text, const QString& role) { notice(text, role); },
                                    .before_dialog = [this] { before_dialog(); },
                                    .account = hooks_.account,
                                    .show_login_dialog = hooks_.show_login_dialog,
                                    .show_subscription = hooks_.show_subscription});
  initial_output_text_ = view_.card->path_edit->text();
}

void DownloadWorkspace::adopt_history(StartupHistory history, const std::optional<std::filesystem::path>& preferred) {
  std::vector<DownloadTask>& loaded = history.loaded;
  // The engine hands back copies of the tasks it took back (and of tasks
  // rebuilt from records the history lacked); they replace the loaded ones.
  std::set<std::string> taken_back;
  for (const DownloadTask& task : history.taken_back) {
    taken_back.insert(task.id);
    const auto same =
        std::find_if(loaded.begin(), loaded.end(), [&](const DownloadTask& t) { return t.id == task.id; });
    if (same != loaded.end()) {
      *same = task;
    } else {
      loaded.push_back(task);
    }
  }

  if (!preferred && !loaded.empty()) {
    const std::filesystem::path last_folder = loaded.back().output_dir;
    try {
      stores_.preferences->save_output_dir(last_folder);
    } catch (const std::exception&) {
      // The folder stays preferred for this run.
    }
    if (view_.card->path_edit->text() == initial_output_text_) {
      view_.card->path_edit->setText(QString::fromStdString(last_folder.string()));
      view_.card->path_edit->setCursorPosition(0);
    }
  }

  for (DownloadTask& task : loaded) {
    if (task.is_active() && !taken_back.contains(task.id))
      task.set_failed(std::string(INTERRUPTED_TASK_MESSAGE), "INTERRUPTED");
  }
  titles_.seed(loaded);
  for (const DownloadTask& task : loaded) {
    if (taken_back.contains(task.id)) task_service_.set_task_title(task.id, task.title);
  }

  // Reports that came in before the history are newer than it; they take
  // the numbering of the history.
  const SharedTasks reported = records_.take_all();
  records_.assign(std::move(loaded));
  for (const SharedTask& task : reported) {
    const DownloadTask* listed = records_.find(task->id);
    records_.store(titles_.with_local_title(*task, listed ? &listed->title : nullptr));
  }

  stores_.fingerprints = std::move(history.fingerprints);
  stores_.fingerprint_error = history.fingerprint_error;
  history_ready_ = true;
  view_.task_list->set_tasks(records_.all());
  if (hooks_.update_density) hooks_.update_density();
  refresh_metrics();
  refresh_rename_protection();
  history_.open();
}

std::vector<DownloadTask> DownloadWorkspace::tasks() const {
  std::vector<DownloadTask> copies;
  copies.reserve(records_.size());
  for (const SharedTask& task : records_.all()) copies.push_back(*task);
  return copies;
}

std::vector<std::string> DownloadWorkspace::active_task_ids() const {
  std::vector<std::string> ids;
  for (const SharedTask& task : records_.all()) {
    if (task->is_active()) ids.push_back(task->id);
  }
  return ids;
}

void DownloadWorkspace::notice(const QString& text, const QString& role) { notice_line_.show(text, role); }

void DownloadWorkspace::before_dialog() { notice_line_.show_status(); }

DownloadTask DownloadWorkspace::titled(const DownloadTask& reported) {
  const DownloadTask* held = records_.find(reported.id);
  return titles_.with_local_title(reported, held ? &held->title : nullptr);
}

std::optional<std::filesystem::path> DownloadWorkspace::complete_output_path() const {
  return road_.complete_output_path();
}

// ---- The submission road ----

void DownloadWorkspace::process_materials() {
  try {
    // The button is disabled until then: the duplicate check and the task
    // numbers need the history.
    if (!history_ready_) return;
    if (current_batch_active()) {
      notice(QStringLiteral("当前批次任务执行中，请等待完成"), QStringLiteral("warning"));
      return;
    }
    const std::optional<SubmittedBatch> batch =
        road_.plan(stores_.fingerprints.get(), stores_.fingerprint_error, records_.all());
    if (!batch) return;
    remember_output_directory(batch->output_dir);

    CreateTasksOptions options;
    options.filename_prefix = batch->filename_prefix;
    options.sequence_start = titles_.next_sequence();
    options.source_fingerprints = batch->fingerprints;
    std::vector<DownloadTask> created;
    try {
      created = task_service_.create_tasks(batch->material_text, batch->output_dir, options);
    } catch (...) {
      notice(creation_failure_message(std::current_exception()), QStringLiteral("error"));
      return;
    }

    current_batch_.clear();
    for (const DownloadTask& task : created) current_batch_.insert(task.id);
    refresh_metrics();
    try {
      task_service_.start_all(created);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      settle_partial_batch_start(created);
      notice(creation_failure_message(error), QStringLiteral("error"));
      return;
    }
    refresh_metrics();
    view_.card->text_edit->clear();
    notice(QStringLiteral("AI已接收 %1 条素材，正在智能分析").arg(created.size()), QStringLiteral("success"));
    persist_history();
  } catch (...) {
    // Nothing the road does may leave the button's slot.
    notice(message_of(ErrorCode::INTERNAL_ERROR), QStringLiteral("error"));
  }
}

void DownloadWorkspace::settle_partial_batch_start(const std::vector<DownloadTask>& created) {
  const auto current = [this](const DownloadTask& task) { return task_service_.task(task.id).value_or(task); };
  for (const DownloadTask& task : created) {
    DownloadTask record = current(task);
    if (record.status == TaskStatus::QUEUED) {
      try {
        task_service_.cancel(task.id);
      } catch (const std::exception&) {
        // A task the engine no longer holds, or one it will not cancel now.
      }
      record = current(task);
      if (record.status == TaskStatus::QUEUED) {
        record.status = TaskStatus::CANCELLED;
        record.can_retry = false;
      }
    }
    on_task_updated(record);
  }
  current_batch_.clear();
  for (const DownloadTask& task : created) {
    const DownloadTask record = current(task);
    if (record.status == TaskStatus::ACTIVE || record.status == TaskStatus::PAUSED) current_batch_.insert(task.id);
  }
  refresh_metrics();
  persist_history();
}

void DownloadWorkspace::remember_output_directory(const std::filesystem::path& output_dir) {
  try {
    stores_.preferences->save_output_dir(output_dir);
  } catch (const std::exception&) {
    // A folder that cannot be remembered does not stop anything.
  }
}

// ---- Task reports ----

void DownloadWorkspace::on_task_created(const DownloadTask& reported) {
  const SharedTask task = records_.store(titled(reported));
  forgotten_.erase(task->id);
  view_.task_list->update_task(task);
  if (hooks_.update_density) hooks_.update_density();
  refresh_metrics();
  refresh_rename_protection();
}

void DownloadWorkspace::on_task_updated(const DownloadTask& reported) {
  if (forgotten_.contains(reported.id)) return;
  // A worker's report queued before a control's direct one arrives after
  // it: the page keeps the newer state (a cancel is never undone by the
  // progress that preceded it).
  if (!records_.takes(reported)) return;
  DownloadTask task_titled = titled(reported);
  // What changed since the record this report replaces: a change that the
  // history keeps is saved at once (progress waits for the debounce), and
  // the batch rename learns of a change to the files it must leave alone.
  const DownloadTask* held = records_.find(task_titled.id);
  const bool immediate =
      !held || !(history_transition_signature(*held) == history_transition_signature(task_titled));
  const bool protection_changed =
      !held || !(rename_protection_signature(*held) == rename_protection_signature(task_titled));

  const SharedTask task = records_.store(std::move(task_titled));
  view_.task_list->update_task(task);
  refresh_drawer_if_showing(*task);
  queue_history_persist(immediate);
  refresh_metrics();
  if (protection_changed) refresh_rename_protection();
}

void DownloadWorkspace::refresh_drawer_if_showing(const DownloadTask& task) {
  if (view_.drawer->isVisible() && view_.drawer->shown_task_id() == q(task.id)) view_.drawer->set_task(task);
}

void DownloadWorkspace::refresh_rename_protection() {
  if (hooks_.refresh_rename_protection) hooks_.refresh_rename_protection();
}

void DownloadWorkspace::retry_task(const QString& task_id) { task_service_.retry(utf8_text(task_id)); }

void DownloadWorkspace::show_task_detail(const QString& task_id) {
  const DownloadTask* task = records_.find(utf8_text(task_id));
  if (!task) return;
  view_.drawer->open_task(*task);
  position_detail_drawer();
  view_.drawer->show();
  view_.drawer->raise();
}

void DownloadWorkspace::position_detail_drawer() {
  constexpr int edge = 12;
  const int body_width = view_.body->width();
  const int width = std::min(420, std::max(360, body_width - 80));
  int height = std::max(360, view_.body->height() - view_.bottom_bar->height() - 2 * edge);
  // On a short page (a small or scaled screen) 360 px would reach over the
  // bottom bar and its primary button: the drawer ends at the bar instead,
  // and its lines scroll.
  const int room = view_.bottom_bar->geometry().top() - edge;
  if (room > 0) height = std::min(height, room);
  view_.drawer->setGeometry(body_width - width - edge, edge, width, height);
}

// ---- Files and folders ----

void DownloadWorkspace::play_task_video(const QString& task_id) {
  files_.play_video(records_.find(utf8_text(task_id)));
}

void DownloadWorkspace::open_task_location(const QString& task_id) {
  const DownloadTask* task = records_.find(utf8_text(task_id));
  if (task) files_.open_directory(task->output_dir);
}

void DownloadWorkspace::open_directory(const std::filesystem::path& path) { files_.open_directory(path); }

void DownloadWorkspace::open_output_folder() {
  std::optional<std::filesystem::path> folder;
  try {
    folder = complete_output_path();
  } catch (const std::exception&) {
    notice(message_of(ErrorCode::LOCAL_STORAGE_ERROR), QStringLiteral("error"));
    return;
  }
  if (!folder) {
    notice(QString::fromUtf8(INCOMPLETE_OUTPUT_FOLDER_NOTICE), QStringLiteral("warning"));
    return;
  }
  open_directory(*folder);
}

// ---- Batch progress and primary button ----

SharedTasks DownloadWorkspace::current_batch_tasks() const {
  SharedTasks batch;
  for (const std::string& id : current_batch_) {
    if (SharedTask task = records_.shared(id)) batch.push_back(std::move(task));
  }
  return batch;
}

bool DownloadWorkspace::current_batch_active() const { return batch_active(current_batch_tasks()); }

bool DownloadWorkspace::tasks_running() const {
  const SharedTasks& all = records_.all();
  return std::any_of(all.begin(), all.end(), [](const SharedTask& task) {
    return task->status == TaskStatus::QUEUED || task->status == TaskStatus::ACTIVE;
  });
}

void DownloadWorkspace::set_service_reachable(bool reachable) { notice_line_.set_service_reachable(reachable); }

void DownloadWorkspace::refresh_metrics() {
  const SharedTasks batch = current_batch_tasks();
  const bool active = batch_active(batch);
  if (active) {
    view_.progress->setValue(batch_progress_percent(batch));
  } else {
    current_batch_.clear();
    view_.progress->setValue(0);
  }
  view_.progress->setVisible(active);
  show_primary_action(active);
  const SharedTasks& all = records_.all();
  notice_line_.refresh(tasks_running(),
                       std::any_of(all.begin(), all.end(), [](const SharedTask& task) { return waits_on_service(*task); }),
                       active);
}

void DownloadWorkspace::sync_primary_action() { show_primary_action(current_batch_active()); }

void DownloadWorkspace::show_primary_action(bool active) {
  view_.card->set_batch_locked(active);
  view_.card->primary_button->setText(QString::fromUtf8(active ? BATCH_ACTIVE_ACTION_TEXT : PRIMARY_ACTION_TEXT));
  const bool account_busy = hooks_.account_busy && hooks_.account_busy();
  view_.card->primary_button->setEnabled(history_ready_ && !account_busy && !active);
}

// ---- History saving ----

void DownloadWorkspace::confirm_clear_history() {
  before_dialog();
  if (!prompts_->ask_yes_no(view_.window, QStringLiteral("清除本地历史"),
                            QStringLiteral("确定删除当前设备上的所有任务历史吗？"))) {
    return;
  }
  clear_local_history();
}

void DownloadWorkspace::clear_local_history() {
  // The worker may still be reading the file; there is nothing listed yet.
  if (!history_ready_) return;
  current_batch_.clear();
  // Only a task the engine holds can be cancelled, and only such a task or
  // one the engine reported in this run can still send a report (one may be
  // on its way): these are forgotten, before anything is cancelled, since
  // the engine reports a cancelled task from inside cancel(). A task only
  // the history knew is let go of without a trace, its record uncopied.
  SharedTasks released = records_.take_all();
  std::vector<std::string> held;
  for (const SharedTask& task : released) {
    const bool engine_holds = task_service_.task(task->id).has_value();
    if (engine_holds) held.push_back(task->id);
    if (engine_holds || task->revision != 0) forgotten_.insert(task->id);
  }
  for (const std::string& id : held) {
    try {
      task_service_.cancel(id);
    } catch (const std::exception&) {
      // A task that has ended meanwhile cannot be cancelled; it is forgotten all the same.
    }
  }
  titles_.reset();
  view_.task_list->set_tasks(SharedTasks{});
  if (hooks_.update_density) hooks_.update_density();
  view_.drawer->hide();
  refresh_metrics();
  history_.clear(std::move(released));
}

// ---- The batch rename's hooks ----

std::vector<std::filesystem::path> DownloadWorkspace::completed_paths() const {
  return completed_rename_paths(records_.all());
}

std::vector<std::filesystem::path> DownloadWorkspace::protected_paths(
    const std::vector<std::filesystem::path>& candidates) const {
  const std::set<std::string> running = task_service_.running_task_ids();
  return protected_rename_paths(candidates, RenameProtectionInputs{.tasks = records_.all(),
                                                                   .state_files = state_paths_.files,
                                                                   .state_folders = state_paths_.folders,
                                                                   .run_in_flight = [&running](const std::string& id) {
                                                                     return running.contains(id);
                                                                   }});
}

bool DownloadWorkspace::apply_mappings(const std::vector<rename::RenameResult>& results) {
  for (DownloadTask& renamed : renamed_downloads(records_.all(), results)) {
    const SharedTask task = records_.store(std::move(renamed));
    view_.task_list->update_task(task);
    refresh_drawer_if_showing(*task);
  }
  return persist_history();
}

}  // namespace kovra
