#include "app/ui/download/history_saving.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <deque>

#include "app/platform/posix_file.h"
#include "tests/support/scripted_history_disk.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

DownloadTask task(const std::string& id, int progress) {
  return DownloadTask({.id = id,
                       .title = "标题 " + id,
                       .output_dir = "/tmp/downloads",
                       .status = TaskStatus::ACTIVE,
                       .progress = progress,
                       .created_at = DateTime(2024, 5, 1, 10, 0, 0),
                       .updated_at = DateTime(2024, 5, 1, 10, 5, 0)});
}

// The page's saving over a real store whose moves into place the test
// scripts, with the writer's jobs run when the test says.
class HistorySavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalHistoryStoreOptions options{.protector = std::make_shared<testing::ScriptedSealer>()};
    auto disk = std::make_shared<testing::ScriptedHistoryDisk>();
    disk->before_replace = [this](const fs::path&, const fs::path&) {
      ++moves;
      if (during_move) std::exchange(during_move, nullptr)();
      if (fail_move) {
        fail_move = false;
        throw posix::FileError(EIO, "rename failed");
      }
    };
    options.file_ops = std::move(disk);
    saving = std::make_unique<HistorySaving>(
        std::make_shared<LocalHistoryStore>(path(), std::move(options)),
        [this](std::function<void()> job) { jobs.push_back(std::move(job)); }, records);
    saving->attach(&flush_timer, HistorySaving::Hooks{.notice = [this](const QString& text, const QString&) {
                                                        notices.push_back(text.toStdString());
                                                      }});
    saving->open();
  }

  fs::path path() const { return temp.path() / "state" / "local_history.json"; }

  // Runs the writer's jobs, then delivers the outcomes they posted.
  void run_writes() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
    QCoreApplication::processEvents();
  }

  int warnings() const { return static_cast<int>(std::count(notices.begin(), notices.end(), LOCAL_HISTORY_WARNING)); }

  testing::TemporaryFolder temp;
  TaskRecords records;
  QTimer flush_timer;
  std::deque<std::function<void()>> jobs;
  std::vector<std::string> notices;
  int moves = 0;
  bool fail_move = false;
  std::function<void()> during_move;
  std::unique_ptr<HistorySaving> saving;
};

// Two saves in flight: the older one fails after the newer was handed over,
// and the newer succeeds. The older failure says nothing the newer save has
// not settled already: no warning, no retry, nothing left unsaved.
TEST_F(HistorySavingTest, TheFailureOfAnOlderSaveAfterANewerOneIsDropped) {
  records.store(task("a", 10));
  ASSERT_TRUE(saving->persist());
  fail_move = true;
  during_move = [this] {
    // While the writer moves the older save into place, the page hands over
    // a newer one.
    records.store(task("a", 20));
    ASSERT_TRUE(saving->persist());
  };
  run_writes();
  ASSERT_EQ(moves, 2) << "the older save failed, then the newer one ran";
  EXPECT_EQ(warnings(), 0) << "the warning of a save a newer one replaced";
  EXPECT_FALSE(flush_timer.isActive()) << "a retry for a save a newer one replaced";
  EXPECT_EQ(saving->retry_attempts(), 0);
  EXPECT_FALSE(saving->dirty());
  const std::vector<DownloadTask> stored =
      LocalHistoryStore(path(), LocalHistoryStoreOptions{.protector = std::make_shared<testing::ScriptedSealer>()})
          .load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].progress, 20);

  // The newest save failing is what the warning and the retries are for.
  records.store(task("a", 30));
  fail_move = true;
  ASSERT_TRUE(saving->persist());
  run_writes();
  EXPECT_EQ(warnings(), 1);
  EXPECT_TRUE(flush_timer.isActive());
  EXPECT_EQ(flush_timer.interval(), HISTORY_SAVE_RETRY_DELAYS_MS[0]);
  EXPECT_TRUE(saving->dirty());
}

}  // namespace
}  // namespace kovra
