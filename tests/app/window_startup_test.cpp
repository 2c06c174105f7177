// The window's construction, layout, page switching, density, footer links
// and announcement poll.

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <mutex>
#include <set>
#include <thread>

#include "app/storage/local_history.h"
#include "app/storage/local_preferences.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_list.h"
#include "app/ui/widgets/contact_footer.h"
#include "tests/app/window_fixture.h"
#include "tests/support/file_contents.h"

namespace kovra::testing {
namespace {

// Builds a stored task whose creation time differs only by the minute within one fixed day, so the
// minute alone orders tasks; the "stored" title is what start-up titling has to replace.
DownloadTask stored_task(const std::string& id, int minute, TaskStatus status, const std::filesystem::path& folder) {
  DownloadTask task({.id = id, .title = "stored " + id, .output_dir = folder});
  task.created_at = DateTime(2026, 5, 1, 10, minute);
  task.status = status;
  return task;
}

class WindowStartupTest : public WindowTest {
 protected:
  // Seals the list with the fixture's sealer, the same one the window opens the file with, and
  // writes it in the order given, which these tests keep newest first.
  void store_history(const std::vector<DownloadTask>& newest_first) {
    LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).save(newest_first);
  }
};

TEST_F(WindowStartupTest, TheHistoryIsSettledWithTheEngineAndTitledOldestFirst) {
  const auto out = folder.path() / "out";
  // The file holds the tasks newest first.
  store_history({stored_task("c", 7, TaskStatus::ACTIVE, out), stored_task("b", 5, TaskStatus::COMPLETED, out),
                 stored_task("a", 0, TaskStatus::PAUSED, out)});
  // The engine's copy of "a" differs from the stored one in status and message, so the checks
  // below can tell whose record the window keeps.
  DownloadTask recovered = stored_task("a", 0, TaskStatus::FAILED, out);
  recovered.error_message = "taken back";
  engine->restorable = {recovered};
  open_window();

  const std::vector<DownloadTask> tasks = window->tasks();
  ASSERT_EQ(tasks.size(), 3u);
  // The stored tasks reach the engine oldest first: "a", created at minute 0, comes first although
  // the file lists it last.
  EXPECT_EQ(engine->restore_input.front().id, "a");
  // Titles are numbered by creation: a (minute 0) gets 01, b gets 02, c (minute 7) gets 03, and
  // the list holds them in that order.
  EXPECT_EQ(tasks[0].title, "AI智能素材 01");
  EXPECT_EQ(tasks[2].title, "AI智能素材 03");
  // Numbering continues after the three restored titles: 3 + 1 = 4.
  EXPECT_EQ(workspace().next_task_sequence(), 4);
  // The task the engine took back is its record, titled there too.
  EXPECT_EQ(tasks[0].error_message, "taken back");
  EXPECT_EQ(engine->titles["a"], "AI智能素材 01");
  // "c" was ACTIVE in the file but the engine did not take it back, so it returns as a failure
  // with the INTERRUPTED code and a message rather than as a running task.
  EXPECT_EQ(tasks[2].status, TaskStatus::FAILED);
  EXPECT_EQ(tasks[2].error_code, "INTERRUPTED");
  EXPECT_EQ(tasks[2].error_message, "上次任务已中断，请重新粘贴素材后创建新任务");
  EXPECT_EQ(tasks[1].status, TaskStatus::COMPLETED);
  // No remembered folder: the last task's folder becomes the card's default
  // and is remembered.
  EXPECT_EQ(window->material_input->output_path(), out);
  // The preferences file sits beside the history file; reading it back shows the folder was
  // written, not only shown on the card.
  EXPECT_EQ(LocalPreferencesStore(history_path.parent_path() / "preferences.json").load_output_dir(), out);
  EXPECT_EQ(window->task_list->task_count(), 3);
}

TEST_F(WindowStartupTest, TheWindowIsBuiltFirstAndTheHistoryIsReadOnAWorker) {
  const auto out = folder.path() / "out";
  DownloadTask stored = stored_task("a", 1, TaskStatus::COMPLETED, out);
  stored.submitted_link = "https://v.example.cn/a";
  store_history({stored});
  // Kept so the later check can compare the file byte for byte.
  const std::string written = read_file(history_path);
  std::mutex mutex;
  std::set<std::thread::id> opened_on;
  // The hook runs on whichever thread opens the file, so the set of thread ids is guarded by a
  // mutex.
  sealer->on_unprotect = [&](const Bytes& sealed) {
    const std::lock_guard lock(mutex);
    opened_on.insert(std::this_thread::get_id());
    return ScriptedSealer::open(sealed);
  };

  // Opened with false, the queued start-up jobs stay in jobs for the test to run itself.
  open_window(false);
  // Built without opening a link or asking the engine: nothing is listed,
  // nothing can be submitted, and nothing replaces the history file.
  EXPECT_EQ(sealer->unprotect_calls, 0);
  EXPECT_TRUE(engine->restore_input.empty());
  EXPECT_FALSE(workspace().history_ready());
  EXPECT_EQ(window->task_list->task_count(), 0);
  EXPECT_FALSE(window->material_input->primary_button->isEnabled());
  // A link processed now must create no engine task, because the list it would join has not been
  // read.
  window->material_input->text_edit->setPlainText("https://v.douyin.com/abc/");
  workspace().process_materials();
  EXPECT_TRUE(engine->creations.empty());
  // persist_history reports success, yet the next check shows the file was left unchanged.
  EXPECT_TRUE(workspace().persist_history());
  EXPECT_EQ(read_file(history_path), written);

  // The reading runs on a worker; its result is adopted on this thread.
  auto reading = std::move(jobs.front());
  jobs.pop_front();
  std::thread worker(reading);
  const std::thread::id worker_id = worker.get_id();
  worker.join();
  // Joining the worker is not enough: its result is posted back, and only settle(), which runs the
  // event loop, adopts it.
  EXPECT_FALSE(workspace().history_ready()) << "adopted only from the event loop";
  settle();
  EXPECT_TRUE(workspace().history_ready());
  // Exactly one thread opened the sealed file, and it was the worker.
  EXPECT_EQ(opened_on, std::set<std::thread::id>{worker_id});
  ASSERT_EQ(window->task_list->task_count(), 1);
  EXPECT_EQ(window->tasks()[0].submitted_link, "https://v.example.cn/a");
  EXPECT_EQ(engine->restore_input.size(), 1u);
  EXPECT_EQ(window->material_input->output_path(), out);
}

// A save asked for before the start-up reading has brought the history in
// (the window closed right after start, whose close saves; a task reported
// early) must not write what little the page holds then over the history:
// once the writer has run its jobs the file still holds every stored task,
// and the next start lists them.
TEST_F(WindowStartupTest, ASaveBeforeTheHistoryIsReadNeverEmptiesIt) {
  const auto out = folder.path() / "out";
  const std::vector<DownloadTask> stored = {stored_task("c", 7, TaskStatus::COMPLETED, out),
                                            stored_task("b", 5, TaskStatus::FAILED, out),
                                            stored_task("a", 0, TaskStatus::CANCELLED, out)};
  // Each pass rewrites the same three tasks and opens a fresh window, so both ways of saving early
  // are checked against equal files.
  for (const bool closed_at_once : {true, false}) {
    SCOPED_TRACE(closed_at_once ? "closed before the reading" : "a task reported before the reading");
    store_history(stored);
    const std::string written = read_file(history_path);

    open_window(false);
    if (closed_at_once) {
      // Closing returns true; the save it asks for is queued as a history write rather than run.
      EXPECT_TRUE(window->close());
    } else {
      // An active task reported before the reading leaves the page holding one task while the file
      // holds three.
      engine->report(stored_task("early", 9, TaskStatus::ACTIVE, out));
      EXPECT_TRUE(workspace().persist_history());
    }
    // Draining the writer here shows the early save left the sealed bytes untouched.
    run_history_writes();
    EXPECT_EQ(read_file(history_path), written) << "nothing written before the history is in";

    if (!closed_at_once) {
      // Once read, the history is saved with the early task among its own.
      run_history_reading();
      settle();
      run_history_writes();
      const auto saved = LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).load();
      EXPECT_EQ(saved.size(), 4u);
      EXPECT_TRUE(window->close());
    }
    // Pending calls and writes are drained and the window destroyed, so the next window reads only
    // what reached the file.
    run_calls();
    run_history_writes();
    window.reset();
    jobs.clear();

    open_window();
    // Closing at once saved nothing new, leaving 3; the reported pass saved 4.
    EXPECT_EQ(window->task_list->task_count(), closed_at_once ? 3 : 4) << "the next start lists the stored tasks";
    window->close();
    window.reset();
    jobs.clear();
    // Both job queues are emptied so the next pass begins as the first did.
    history_jobs.clear();
  }
}

// With no history file nothing is listed, numbering starts at 1, and with no task folder to
// remember no preferences file is written.
TEST_F(WindowStartupTest, AnEmptyHistoryStartsAtOneAndSavesNoFolder) {
  open_window();
  EXPECT_TRUE(window->tasks().empty());
  EXPECT_EQ(workspace().next_task_sequence(), 1);
  EXPECT_FALSE(std::filesystem::exists(history_path.parent_path() / "preferences.json"));
  EXPECT_EQ(window->windowTitle(), "RudadAzIvuzireduv V2.3");
}

// A state folder an earlier version left open to others is tightened before
// anything is read from it, the product browser's profile included.
TEST_F(WindowStartupTest, OpenStateFoldersAreTightenedAtStart) {
  namespace fs = std::filesystem;
  const fs::path state = history_path.parent_path();
  const fs::path profile = state / PRODUCT_BROWSER_FOLDER;
  fs::create_directories(profile);
  // Owner read, write and search plus read and search for group and others, the 0755 pattern.
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(state, open);
  fs::permissions(profile, open);
  open_window();
  // Masking with perms::all drops the special bits; only owner rwx (0700) may remain on both
  // folders.
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(WindowStartupTest, TheLayoutStartsOnTheDownloadPage) {
  open_window();
  EXPECT_EQ(window->workspace_stack->currentIndex(), 0);
  EXPECT_TRUE(window->download_tab_button->isChecked());
  EXPECT_FALSE(window->rename_tab_button->isChecked());
  // All five of these widgets start hidden on the download page.
  for (QWidget* hidden :
       {static_cast<QWidget*>(window->account_navigation_label), static_cast<QWidget*>(window->product_usage_label),
        static_cast<QWidget*>(window->rename_privacy_label), static_cast<QWidget*>(window->reconnect_button),
        static_cast<QWidget*>(window->aggregate_progress)}) {
    EXPECT_TRUE(hidden->isHidden());
  }
  // The primary button is moved out of the material card into the bottom action bar.
  EXPECT_EQ(window->material_input->primary_button->parentWidget(), window->bottom_action_bar);
  EXPECT_EQ(window->material_input->primary_button->text(), "AI智能分析并下载");
  EXPECT_EQ(window->notice_label->objectName(), "workspaceNotice");
  // The verifying account state is shown until the first answer.
  EXPECT_EQ(notice(), "就绪，等待添加素材");
  // Before any account answer, the badge shows the verifying state with a limit of 10.
  EXPECT_EQ(account().account().badge_text(), "正在验证权益");
  EXPECT_EQ(account().account().limit(), 10);
}

TEST_F(WindowStartupTest, TabsSwitchPagesAndHints) {
  open_window();
  int previews = 0;
  // The rename page's tool counts its preview requests, so the test can see when switching asks
  // for one.
  window->install_rename_workspace(WorkspaceTool{.request_preview = [&] { ++previews; }});
  window->rename_tab_button->click();
  EXPECT_EQ(window->workspace_stack->currentIndex(), 1);
  EXPECT_TRUE(window->rename_tab_button->isChecked());
  EXPECT_FALSE(window->download_tab_button->isChecked());
  EXPECT_FALSE(window->rename_privacy_label->isHidden());
  EXPECT_EQ(window->rename_privacy_label->text(), "免费工具 · 不消耗解析额度");
  EXPECT_TRUE(window->product_usage_label->isHidden());
  // Clicking the already checked rename tab keeps it checked and still asks for a preview, two in
  // total.
  window->rename_tab_button->click();
  EXPECT_TRUE(window->rename_tab_button->isChecked());
  EXPECT_EQ(previews, 2);
  // The product page shows its usage label and keeps the rename page's privacy label visible.
  window->product_tab_button->click();
  EXPECT_FALSE(window->product_usage_label->isHidden());
  EXPECT_FALSE(window->rename_privacy_label->isHidden());
  // Returning to downloads hides the privacy label and asks for no further preview.
  window->download_tab_button->click();
  EXPECT_TRUE(window->rename_privacy_label->isHidden());
  EXPECT_EQ(previews, 2);
}

TEST_F(WindowStartupTest, DensityFollowsTheHeightAndTheTasks) {
  open_window();
  // 739 is one below the threshold, so the text box shrinks to 52 high; at 740 it is 120 and the
  // whole card is at least 304.
  window->resize(1180, 739);
  window->update_workspace_density();
  EXPECT_EQ(window->material_input->text_edit->minimumHeight(), 52);
  window->resize(1180, 740);
  window->update_workspace_density();
  EXPECT_EQ(window->material_input->text_edit->minimumHeight(), 120);
  EXPECT_GE(window->material_input->minimumHeight(), 304);
}

TEST(FooterGeometryTest, LinksAreCentredAndKeptInsideTheBar) {
  // The credit is centred: x = (1000 − 300) / 2 = 350, and y 46 puts the 18 high label 2 above the
  // bottom of the 66 high bar; a 20 wide bar leaves x at its middle, 10, with width 0.
  EXPECT_EQ(MainWindow::footer_credit_geometry({1000, 66}, {300, 18}), QRect(350, 46, 300, 18));
  EXPECT_EQ(MainWindow::footer_credit_geometry({20, 66}, {300, 18}), QRect(10, 46, 0, 18));
  // The tutorial link keeps the anchor's x and takes the wider of the two widths: 120 over 56, and
  // 121 when the anchor is 121 wide.
  EXPECT_EQ(MainWindow::tutorial_link_geometry({1000, 66}, {56, 18}, QRect(850, 10, 120, 30)), QRect(850, 46, 120, 18));
  EXPECT_EQ(MainWindow::tutorial_link_geometry({1000, 66}, {56, 18}, QRect(850, 10, 121, 30)), QRect(850, 46, 121, 18));
  // A 200 wide link starting at x 950 would pass the right end, so it moves to 790, ending 10
  // short of 1000; starting at x 0 it stays at 0.
  EXPECT_EQ(MainWindow::tutorial_link_geometry({1000, 66}, {200, 18}, QRect(950, 10, 40, 30)), QRect(790, 46, 200, 18));
  EXPECT_EQ(MainWindow::tutorial_link_geometry({1000, 66}, {200, 18}, QRect(0, 10, 40, 30)), QRect(0, 46, 200, 18));
  // In an 8 wide bar the width drops to 0; in a 10 high bar the height drops to 10 and y to 0.
  EXPECT_EQ(MainWindow::tutorial_link_geometry({8, 66}, {56, 18}, QRect(0, 10, 40, 30)), QRect(0, 46, 0, 18));
  EXPECT_EQ(MainWindow::tutorial_link_geometry({1000, 10}, {56, 18}, QRect(850, 0, 120, 10)), QRect(850, 0, 120, 10));
}

TEST_F(WindowStartupTest, FooterLinksOpenOnlyTheirOwnAddresses) {
  open_window();
  // The credit label asks for a foreign address and the tutorial label for the official one; only
  // the official one is opened.
  Q_EMIT window->footer_credit_label->website_requested(QStringLiteral("https://evil.example/"));
  Q_EMIT window->tutorial_link_label->tutorial_requested(official_tutorial_url());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(official_tutorial_url()));
}

TEST_F(WindowStartupTest, TheAnnouncementIsPolledOneFetchAtATime) {
  // The scripted client answers the first fetch with text and throws a network error on the
  // second.
  client->announcements.push_back([] { return std::string("今日维护"); });
  client->announcements.push_back([]() -> std::string { throw ClientError(ErrorCode::NETWORK_UNSTABLE); });
  open_window();
  EXPECT_TRUE(window->announcement_timer->isActive());
  // One tick every 30000 ms, that is, every 30 seconds.
  EXPECT_EQ(window->announcement_timer->interval(), 30000);
  settle();
  // The first fetch is queued as soon as the event loop runs; a tick while
  // it is in flight does nothing.
  EXPECT_TRUE(window->announcement_fetch_inflight());
  // This tick comes while the first fetch is in flight, so it queues nothing; the job taken next
  // is still the first fetch.
  window->refresh_announcement();
  const auto first = std::move(jobs.front());
  jobs.pop_front();
  first();
  EXPECT_EQ(window->task_list->announcement_text(), "今日维护");
  EXPECT_FALSE(window->announcement_fetch_inflight());
  // The second fetch throws, and the shown announcement stays the first one; two fetches in total
  // show the in-flight tick added none.
  window->refresh_announcement();
  run_calls();
  EXPECT_EQ(client->fetches, 2);
  EXPECT_EQ(window->task_list->announcement_text(), "今日维护");
}

TEST_F(WindowStartupTest, AClientWithoutAnnouncementsIsNeverPolled) {
  // A client that offers no announcements leaves the timer stopped and fetches nothing, even after
  // pending calls run.
  client->offers = false;
  open_window();
  run_calls();
  EXPECT_FALSE(window->announcement_timer->isActive());
  EXPECT_EQ(client->fetches, 0);
}

}  // namespace
}  // namespace kovra::testing
