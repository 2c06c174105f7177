// Closing the window: the tools' veto, the order of the shut-down, and the
// calls still running.

#include "app/storage/local_history.h"
#include "tests/app/window_fixture.h"

namespace kovra::testing {
namespace {

class WindowCloseTest : public WindowTest {};

TEST_F(WindowCloseTest, ToolsMayRefuseAndTheCloseIsAskedAgain) {
  open_signed_in();
  window->show();
  std::vector<std::string> asked;
  bool product_busy = true;
  bool rename_busy = true;
  window->install_product_workspace(WorkspaceTool{.close = [&] {
    asked.push_back("product");
    return !product_busy;
  }});
  window->install_rename_workspace(WorkspaceTool{.close = [&] {
    asked.push_back("rename");
    return !rename_busy;
  }});

  EXPECT_FALSE(window->close());
  EXPECT_EQ(asked, (std::vector<std::string>{"product"}));
  EXPECT_TRUE(window->close_retry_timer->isActive());
  EXPECT_EQ(window->close_retry_timer->interval(), 50);
  product_busy = false;
  fire(window->close_retry_timer);
  EXPECT_EQ(asked, (std::vector<std::string>{"product", "product", "rename"}));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(engine->calls.empty());
  rename_busy = false;
  fire(window->close_retry_timer);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
  EXPECT_TRUE(window->call_pool().closed());
}

TEST_F(WindowCloseTest, TimersStopTheHistoryIsWrittenAndLateResultsAreDropped) {
  SnapshotSpec spec;
  spec.resets_at = DateTime(2026, 5, 2, 0, 0, 0, 0, 0);
  open_signed_in(snapshot(spec));
  ASSERT_TRUE(window->quota_sync_timer->isActive());
  DownloadTask running({.id = "running", .title = "r", .output_dir = folder.path()});
  running.status = TaskStatus::ACTIVE;
  engine->report(running);
  running.progress = 30;
  engine->report(running);
  ASSERT_TRUE(window->history_flush_timer->isActive());
  // The new task's save waits with the writer, the progress for its timer;
  // the test runs neither.
  ASSERT_EQ(history_jobs.size(), 1u);
  ASSERT_FALSE(std::filesystem::exists(history_path));

  // An account call is still queued when the window closes.
  Q_EMIT engine->session_invalidated();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->quota_sync_timer->isActive());
  EXPECT_FALSE(window->announcement_timer->isActive());
  EXPECT_FALSE(window->history_flush_timer->isActive());
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
  // The close returned with the last state on disk.
  const auto stored = LocalHistoryStore(history_path, LocalHistoryStoreOptions{.protector = sealer}).load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].progress, 30);

  const QString shown = notice();
  const std::size_t calls_before = session->calls.size();
  run_calls();
  EXPECT_EQ(session->calls.size(), calls_before);  // the job skipped its work
  EXPECT_FALSE(account().busy());
  EXPECT_EQ(notice(), shown);

  // A second close writes the history again but closes nothing twice.
  EXPECT_TRUE(window->close());
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
}

}  // namespace
}  // namespace kovra::testing
