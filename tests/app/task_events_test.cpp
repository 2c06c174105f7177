// Task reports, task actions, the detail drawer, opening files and folders,
// the history saving with its retries, clearing the history, and the batch
// rename's hooks.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "app/storage/local_history.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/download/task_row.h"
#include "tests/app/window_fixture.h"

namespace kovra::testing {
namespace {

// Each test starts from a signed-in window that has submitted two links, so window->tasks() holds
// exactly two tasks, record() reads the engine's copy of either, and stored_count() reads back
// what the history file holds after every queued write has run.
class TaskEventsTest : public WindowTest {
 protected:
  // The save folder is filled in before the click, so both submitted tasks save under out(), where
  // later tests put and look for their files; the ASSERT stops a test whose submit did not produce
  // both tasks.
  void SetUp() override {
    open_signed_in();
    window->material_input->path_edit->setText(QString::fromStdString(out().string()));
    window->material_input->text_edit->setPlainText(
        QStringLiteral("https://v.douyin.com/a1/\nhttps://v.douyin.com/a2/"));
    window->material_input->primary_button->click();
    ASSERT_EQ(window->tasks().size(), 2u);
  }
  std::filesystem::path out() const { return folder.path() / "out"; }
  // Looks the task up by the id the page holds at that position; at() throws if the engine has no
  // such record. Tests copy it, change fields and report it back as an engine update.
  DownloadTask record(std::size_t index) const { return engine->records.at(window->tasks()[index].id); }
  std::size_t stored_count() {
    // Pending writes are run first so the load below sees every save handed to the writer so far.
    run_history_writes();
    return LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).load().size();
  }
};

TEST_F(TaskEventsTest, ProgressIsSavedDebouncedAndChangesThatMatterAtOnce) {
  int protection_refreshes = 0;
  window->install_rename_workspace(WorkspaceTool{.refresh_protection = [&] { ++protection_refreshes; }});
  DownloadTask task = record(0);
  task.progress = 40;
  task.title = "renamed by the engine";
  engine->report(task);
  // The page keeps its own numbered title; a title carried by a report does not replace it.
  EXPECT_EQ(window->tasks()[0].title, "AI智能素材 01");
  EXPECT_EQ(window->tasks()[0].progress, 40);
  EXPECT_TRUE(window->history_flush_timer->isActive());
  EXPECT_EQ(window->history_flush_timer->interval(), 250);
  EXPECT_TRUE(workspace().history_dirty());
  // A progress-only report leaves the rename workspace's protection alone.
  EXPECT_EQ(protection_refreshes, 0);
  task.progress = 60;
  engine->report(task);
  // Both progress reports came before the 250 ms timer fired, and the single flush leaves nothing
  // dirty.
  fire(window->history_flush_timer);
  EXPECT_FALSE(workspace().history_dirty());

  task.status = TaskStatus::COMPLETED;
  task.downloaded_files = {"1.mp4"};
  // A completion is saved without waiting for the timer: the timer is stopped, nothing stays
  // dirty, and protection is refreshed once.
  engine->report(task);
  EXPECT_FALSE(window->history_flush_timer->isActive());
  EXPECT_FALSE(workspace().history_dirty());
  EXPECT_EQ(protection_refreshes, 1);
}

TEST_F(TaskEventsTest, AnUnknownTaskIsAdoptedAndAForgottenOneIgnored) {
  DownloadTask stranger({.id = "stranger", .title = "x", .output_dir = out()});
  // A task the page never submitted is taken in, numbered after the two it has (03), and saved, so
  // three records are stored.
  engine->report(stranger);
  EXPECT_EQ(window->tasks().back().id, "stranger");
  EXPECT_EQ(window->tasks().back().title, "AI智能素材 03");
  EXPECT_EQ(stored_count(), 3u);

  // The prompt answers are used in order: the first clear is declined and keeps all three tasks,
  // the second is confirmed.
  prompts->answers = {false, true};
  Q_EMIT window->task_list->clear_history_requested();
  EXPECT_EQ(window->tasks().size(), 3u);
  Q_EMIT window->task_list->clear_history_requested();
  EXPECT_TRUE(window->tasks().empty());
  EXPECT_EQ(window->task_list->task_count(), 0);
  // The clear's notice and the removal of the history file only happen once the writer's jobs have
  // run.
  run_history_writes();
  EXPECT_EQ(notice(), "本地历史已清除");
  EXPECT_FALSE(std::filesystem::exists(history_path));
  // The engine's tasks were cancelled, and their reports do not bring them back.
  EXPECT_NE(std::find(engine->calls.begin(), engine->calls.end(), "cancel:task-1"), engine->calls.end());
  // After the clear, a report of a cleared task no longer adds it back to the page.
  engine->report(stranger);
  EXPECT_TRUE(window->tasks().empty());
  EXPECT_EQ(window->material_input->primary_button->text(), "AI智能分析并下载");
  // Numbering starts again.
  engine->records.erase("stranger");
  window->material_input->text_edit->setPlainText(QStringLiteral("https://v.douyin.com/a3/"));
  // The first task submitted after a clear is numbered 01 again.
  window->material_input->primary_button->click();
  EXPECT_EQ(window->tasks().back().title, "AI智能素材 01");
}

// The page holds one copy of each task: the list shows the very records the
// page keeps (a report is a new record, shown as it is), and 清空记录 lets
// them go on the history writer's thread rather than the UI thread.
TEST_F(TaskEventsTest, TheListShowsThePagesOwnRecordsAndAClearFreesThemOffTheUiThread) {
  // Compares pointers, not values: each record the page keeps must be the very object the list
  // hands out for that id.
  const auto shares = [this] {
    for (const SharedTask& record : workspace().records()) {
      EXPECT_EQ(window->task_list->record(qt_text(record->id)), record.get()) << record->id;
    }
  };
  shares();
  DownloadTask task = record(1);
  task.progress = 30;
  engine->report(task);
  shares();
  EXPECT_EQ(window->task_list->record(qt_text(task.id))->progress, 30);
  run_history_writes();

  // Weak pointers show who frees the records: right after the clear the list has dropped them yet
  // they live on, and they expire only once the history writer's jobs have run.
  std::vector<std::weak_ptr<const DownloadTask>> held(workspace().records().begin(), workspace().records().end());
  ASSERT_EQ(held.size(), 2u);
  workspace().clear_local_history();
  EXPECT_EQ(window->task_list->record(qt_text(task.id)), nullptr);
  for (const auto& record : held) EXPECT_FALSE(record.expired()) << "handed to the writer with its clear";
  run_history_writes();
  for (const auto& record : held) EXPECT_TRUE(record.expired());
  EXPECT_EQ(notice(), "本地历史已清除");
}

// Each row signal becomes an engine call, and the page's status follows the engine's report; a
// retry from the row and one from the drawer give two retry calls.
TEST_F(TaskEventsTest, RowActionsGoToTheEngine) {
  const QString id = QString::fromStdString(window->tasks()[0].id);
  Q_EMIT window->task_list->pause_requested(id);
  EXPECT_EQ(window->tasks()[0].status, TaskStatus::PAUSED);
  Q_EMIT window->task_list->resume_requested(id);
  EXPECT_EQ(window->tasks()[0].status, TaskStatus::ACTIVE);
  Q_EMIT window->task_list->cancel_requested(id);
  EXPECT_EQ(window->tasks()[0].status, TaskStatus::CANCELLED);
  Q_EMIT window->task_list->retry_requested(id);
  Q_EMIT window->detail_drawer->retry_requested(id);
  EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "retry:" + id.toStdString()), 2);

  // A failing engine call never leaves the slot; its message is shown.
  engine->operation_failure = std::make_exception_ptr(ClientError(ErrorCode::RECOVERY_STORAGE_ERROR));
  // The engine call throws here; the window catches it and shows the user message for its error
  // code.
  Q_EMIT window->task_list->pause_requested(id);
  EXPECT_EQ(notice(), QString::fromStdString(user_message(ErrorCode::RECOVERY_STORAGE_ERROR)));
}

TEST_F(TaskEventsTest, TheDrawerFollowsItsTaskWhileVisible) {
  // A child widget only counts as visible while its window is shown, so the window is shown before
  // the drawer is checked.
  window->show();
  const QString id = QString::fromStdString(window->tasks()[0].id);
  Q_EMIT window->task_list->details_requested(id);
  EXPECT_TRUE(window->detail_drawer->isVisible());
  EXPECT_EQ(window->detail_drawer->shown_task_id(), id);
  EXPECT_EQ(window->detail_drawer->width(), 420);
  EXPECT_EQ(window->detail_drawer->y(), 12);

  DownloadTask other = record(1);
  other.error_message = "other";
  // A report for another task neither switches nor closes the drawer; only the shown task's report
  // changes its text.
  engine->report(other);
  EXPECT_EQ(window->detail_drawer->shown_task_id(), id);
  DownloadTask shown = record(0);
  shown.status = TaskStatus::FAILED;
  shown.error_message = "断开";
  engine->report(shown);
  EXPECT_TRUE(window->detail_drawer->visible_text().contains(QStringLiteral("断开")));
  Q_EMIT window->detail_drawer->close_requested();
  EXPECT_FALSE(window->detail_drawer->isVisible());
  // An id the page does not know opens nothing.
  Q_EMIT window->task_list->details_requested(QStringLiteral("unknown"));
  EXPECT_FALSE(window->detail_drawer->isVisible());
}

// The history keeps a finished task's size, not its last progress text:
// the row reads the same after a restart as when the task finished (where
// the last progress report, held back by the throttle, lagged behind).
TEST_F(TaskEventsTest, AFinishedRowKeepsItsSizeTextAfterARestart) {
  const QString id = QString::fromStdString(window->tasks()[0].id);
  DownloadTask task = record(0);
  task.set_stage(TaskStage::COMPLETED);
  task.total_bytes = 3'200'000'000;
  task.downloaded_text = "3.1 GB";
  task.downloaded_files = {"clip.mp4"};
  engine->report(task);
  // The size text comes from total_bytes (3,200,000,000 bytes read as 3.2 GB), not from the
  // downloaded_text of 3.1 GB that the report carried.
  EXPECT_EQ(window->task_list->row_for(id)->progress_label->full_text(), "100% · 3.2 GB");

  run_history_writes();
  // Ending the window runs its queued history jobs, so the list is cleared before a fresh window
  // loads the saved history.
  window.reset();
  history_jobs.clear();
  open_signed_in();
  ASSERT_TRUE(shown_task(*window, id.toStdString()));
  EXPECT_TRUE(shown_task(*window, id.toStdString())->downloaded_text.empty()) << "the history keeps no such text";
  EXPECT_EQ(window->task_list->row_for(id)->progress_label->full_text(), "100% · 3.2 GB");
}

TEST_F(TaskEventsTest, PlayAndOpenFolderReportWhatFails) {
  const QString id = QString::fromStdString(window->tasks()[0].id);
  DownloadTask task = record(0);
  task.status = TaskStatus::COMPLETED;
  task.downloaded_files = {"cover.jpg", "clip.MP4"};
  engine->report(task);
  // No file exists yet, so playing reports a moved or deleted file. Of the two files, only
  // clip.MP4 is opened, uppercase extension and all.
  Q_EMIT window->task_list->play_requested(id);
  EXPECT_EQ(notice(), "本地视频文件已被移动或删除");
  std::ofstream(out() / "clip.MP4") << "video";
  Q_EMIT window->task_list->play_requested(id);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((out() / "clip.MP4").string())));
  open_succeeds = false;
  // With the opener failing, the notice says the system player could not start.
  Q_EMIT window->task_list->play_requested(id);
  EXPECT_EQ(notice(), "无法启动系统播放器，请检查视频文件关联设置");
  open_succeeds = true;

  std::filesystem::remove_all(out());
  // Opening the location of a task whose folder was removed makes the folder again.
  Q_EMIT window->task_list->open_location_requested(id);
  EXPECT_TRUE(std::filesystem::is_directory(out()));
  Q_EMIT window->task_list->play_requested(QStringLiteral("unknown"));
  EXPECT_EQ(notice(), "本地视频文件已被移动或删除");

  // The bottom bar's button: a field the card cannot read is a storage
  // error, not an exception leaving the click.
  window->material_input->path_edit->setText(QStringLiteral("~no_such_user_kovra/x"));
  // A path that cannot be resolved to a folder gives the storage notice rather than an exception
  // out of the click.
  window->open_output_button->click();
  EXPECT_EQ(notice(), "无法写入保存目录，请检查空间或权限");
  std::ofstream(folder.path() / "a-file") << "x";
  window->material_input->path_edit->setText(QString::fromStdString((folder.path() / "a-file").string()));
  window->open_output_button->click();
  EXPECT_EQ(notice(), "无法写入保存目录，请检查空间或权限") << "a file stands where the folder belongs";
  EXPECT_EQ(notice_role(), "error");

  // No file manager starts: the folder is there and writable, so the notice
  // says it could not be opened, for the bottom bar's button as for a row's.
  const std::size_t asked = opened.size();
  open_succeeds = false;
  window->material_input->path_edit->setText(QString::fromStdString(out().string()));
  // The folder exists and is writable, so the opener is still asked; its failure shows the open
  // notice, both for this button and for a row's.
  window->open_output_button->click();
  ASSERT_EQ(opened.size(), asked + 1);
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(QString::fromStdString(out().string())));
  EXPECT_EQ(notice(), "无法打开下载目录，请检查保存位置。");
  EXPECT_EQ(notice_role(), "error");
  // The notice is cleared so the row's click has to set it again.
  window->notice_label->clear();
  Q_EMIT window->task_list->open_location_requested(id);
  EXPECT_EQ(opened.size(), asked + 2);
  EXPECT_EQ(notice(), "无法打开下载目录，请检查保存位置。");

  // A folder that is not a whole path is refused before anything is made
  // or opened.
  window->material_input->path_edit->setText(QStringLiteral("relative-folder"));
  // A relative path is refused before the opener is called or any folder is made, so the opened
  // count stays at asked + 2.
  window->open_output_button->click();
  EXPECT_EQ(notice(), "请选择完整的保存位置");
  EXPECT_EQ(opened.size(), asked + 2);
  EXPECT_FALSE(std::filesystem::exists("relative-folder"));
}

TEST_F(TaskEventsTest, FailedSavesAreRetriedAfterOneThreeAndTenSeconds) {
  // A file where the state folder belongs makes every save fail.
  window.reset();
  history_jobs.clear();  // the first window's, whose end ran them
  history_path = folder.path() / "blocked" / "local_history.json";
  std::ofstream(folder.path() / "blocked") << "x";
  // The history's parent path is now a plain file, so every save from this window fails.
  open_signed_in();

  DownloadTask stranger({.id = "stranger", .title = "x", .output_dir = out()});
  engine->report(stranger);
  // The report only hands the save to the writer; its failure comes back later.
  EXPECT_EQ(history_jobs.size(), 1u);
  EXPECT_NE(notice(), "本地任务记录暂未保存，当前任务处理不受影响");
  run_history_writes();
  EXPECT_EQ(notice(), "本地任务记录暂未保存，当前任务处理不受影响");
  EXPECT_EQ(notice_role(), "warning");
  const int delays[] = {1000, 3000, 10000};
  // Each pass: the timer is armed with the next delay, firing it queues a retry, and running that
  // retry fails again, which arms the next delay.
  for (int delay : delays) {
    ASSERT_TRUE(window->history_flush_timer->isActive());
    EXPECT_EQ(window->history_flush_timer->interval(), delay);
    if (delay == 3000) {
      // A progress report during a retry countdown does not shorten it.
      stranger.progress = 10;
      engine->report(stranger);
      EXPECT_EQ(window->history_flush_timer->interval(), 3000);
    }
    fire(window->history_flush_timer);
    run_history_writes();
  }
  // After the third failed retry nothing more is scheduled, and the attempt count stays at 3 until
  // a save succeeds.
  EXPECT_FALSE(window->history_flush_timer->isActive());
  EXPECT_EQ(workspace().history_save_retry_attempts(), 3);

  std::filesystem::remove(folder.path() / "blocked");
  stranger.status = TaskStatus::COMPLETED;
  // With the blocking file gone, the completion's immediate save succeeds, the ready notice
  // returns and the retry count goes back to 0.
  engine->report(stranger);
  run_history_writes();
  EXPECT_EQ(notice(), "就绪，等待添加素材");
  EXPECT_EQ(workspace().history_save_retry_attempts(), 0);
  EXPECT_TRUE(std::filesystem::exists(history_path));
}

TEST_F(TaskEventsTest, TheRenameHooksSeeTheWindowsTasks) {
  DownloadTask done = record(0);
  done.status = TaskStatus::COMPLETED;
  done.downloaded_files = {"1.mp4"};
  engine->report(done);
  DownloadTask running = record(1);
  running.downloaded_files = {"2.mp4"};
  engine->report(running);

  EXPECT_EQ(workspace().completed_paths(), (std::vector<std::filesystem::path>{out() / "1.mp4"}));
  // Protected: the history file, the running task's file, and the candidate 2（1）.mp4; the
  // completed task's 1.mp4 is left free for renaming.
  const auto protected_paths = workspace().protected_paths({out() / "1.mp4", out() / "2（1）.mp4"});
  EXPECT_NE(std::find(protected_paths.begin(), protected_paths.end(), history_path), protected_paths.end());
  EXPECT_NE(std::find(protected_paths.begin(), protected_paths.end(), out() / "2.mp4"), protected_paths.end());
  EXPECT_NE(std::find(protected_paths.begin(), protected_paths.end(), out() / "2（1）.mp4"), protected_paths.end());
  EXPECT_EQ(std::find(protected_paths.begin(), protected_paths.end(), out() / "1.mp4"), protected_paths.end());
  // Once the engine reports a run for the completed task, its file is protected as well.
  engine->running = {done.id};
  const auto while_running = workspace().protected_paths({});
  EXPECT_NE(std::find(while_running.begin(), while_running.end(), out() / "1.mp4"), while_running.end());

  // Both mappings succeed, but only the completed task's file name changes on the page; the
  // running task keeps 2.mp4, and the new name reaches the saved history.
  EXPECT_TRUE(workspace().apply_mappings({{out() / "1.mp4", out() / "夏天.mp4", rename::ResultStatus::success, ""},
                                          {out() / "2.mp4", out() / "秋天.mp4", rename::ResultStatus::success, ""}}));
  EXPECT_EQ(window->tasks()[0].downloaded_files, (std::vector<std::string>{"夏天.mp4"}));
  EXPECT_EQ(window->tasks()[1].downloaded_files, (std::vector<std::string>{"2.mp4"}));
  run_history_writes();
  const auto stored = LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).load();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().downloaded_files, (std::vector<std::string>{"夏天.mp4"}));
}

}  // namespace
}  // namespace kovra::testing
