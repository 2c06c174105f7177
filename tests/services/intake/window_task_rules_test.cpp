// Titles, history order, change signatures, batch progress and the played
// file of the download workspace.

#include <gtest/gtest.h>

#include "app/services/intake/task_files.h"
#include "app/services/intake/task_signatures.h"
#include "app/services/tasks/task_titles.h"
#include "tests/support/shared_tasks.h"

namespace kovra {
namespace {

// Every task shares the title "service title" and output directory /data/out. Only the creation
// minute, at 10 o'clock without an offset, and the status (COMPLETED unless given) vary.
DownloadTask task_at(const std::string& id, int minute, TaskStatus status = TaskStatus::COMPLETED) {
  DownloadTask task({.id = id, .title = "service title", .output_dir = "/data/out"});
  task.created_at = DateTime(2026, 5, 1, 10, minute);
  task.status = status;
  return task;
}

// Joins the one-letter ids so that an order reads as a short string.
std::string ids(const std::vector<DownloadTask>& tasks) {
  std::string joined;
  for (const auto& task : tasks) joined += task.id;
  return joined;
}

TEST(TaskTitlesTest, TitlesHaveAtLeastTwoDigits) {
  EXPECT_EQ(local_task_title(7), "AI智能素材 07");
  EXPECT_EQ(local_task_title(10), "AI智能素材 10");
  EXPECT_EQ(local_task_title(100), "AI智能素材 100");
}

// The first adjacent pair with different times decides the direction of the whole list. {5,0,7}
// gives "cba" although c is newest, because a is newer than b. When every time is equal, as in
// {5,5}, the list is reversed.
TEST(TaskTitlesTest, OnlyTheFirstDifferingPairDecidesTheHistoryOrder) {
  struct Case {
    std::vector<int> minutes;
    const char* expected;
  };
  const Case cases[] = {
      {{}, ""},           {{0}, "a"},         {{0, 5, 7}, "abc"}, {{7, 5, 0}, "cba"},
      {{0, 0, 5}, "abc"}, {{5, 5, 0}, "cba"}, {{5, 5}, "ba"},     {{5, 0, 7}, "cba"},
  };
  for (const Case& c : cases) {
    std::vector<DownloadTask> tasks;
    for (std::size_t i = 0; i < c.minutes.size(); ++i)
      tasks.push_back(task_at(std::string(1, char('a' + i)), c.minutes[i]));
    EXPECT_EQ(ids(oldest_first_history(tasks)), c.expected);
  }
  // Times with and without an offset still compare.
  std::vector<DownloadTask> mixed{task_at("a", 5), task_at("b", 0)};
  // b is 10:00 at offset 0 and a is 10:05 without one; b is older, so the result is "ba".
  mixed[1].created_at = DateTime(2026, 5, 1, 10, 0, 0, 0, 0);
  EXPECT_EQ(ids(oldest_first_history(mixed)), "ba");
}

TEST(TaskTitlesTest, AnIdKeepsItsNumberAndNewIdsTakeTheNext) {
  TaskTitleBook book;
  std::vector<DownloadTask> loaded{task_at("a", 0), task_at("b", 1), task_at("c", 2)};
  // Seeding numbers the loaded tasks 01 to 03 in order, writing each title into its record.
  book.seed(loaded);
  EXPECT_EQ(loaded[2].title, "AI智能素材 03");
  EXPECT_EQ(book.next_sequence(), 4);

  // A known task keeps the title its record carries, whatever a report says.
  const DownloadTask renamed_by_service = task_at("b", 1);
  // A title pointer keeps that title over the reported "service title".
  EXPECT_EQ(book.with_local_title(renamed_by_service, &loaded[1].title).title, "AI智能素材 02");
  // A null pointer takes the next number; passing the already assigned title back does not take
  // another, so the next number is still 5.
  const DownloadTask fresh = book.with_local_title(task_at("new", 3), nullptr);
  EXPECT_EQ(fresh.title, "AI智能素材 04");
  EXPECT_EQ(book.with_local_title(task_at("new", 3), &fresh.title).title, "AI智能素材 04");
  EXPECT_EQ(book.next_sequence(), 5);
  // After reset numbering starts again at 01.
  book.reset();
  EXPECT_EQ(book.with_local_title(task_at("x", 3), nullptr).title, "AI智能素材 01");
}

TEST(TaskSignaturesTest, ProgressIsNeitherAHistoryNorAProtectionChange) {
  DownloadTask task = task_at("a", 0, TaskStatus::ACTIVE);
  const HistorySignature history = history_transition_signature(task);
  const ProtectionSignature protection = rename_protection_signature(task);
  // Progress, speed text and error text change neither signature. Stage changes only the history
  // one, and downloaded files change the protection one.
  task.progress = 55;
  task.speed_text = "1 MB/s";
  task.error_message = "changed";
  EXPECT_EQ(history_transition_signature(task), history);
  EXPECT_EQ(rename_protection_signature(task), protection);
  task.stage = TaskStage::DOWNLOADING;
  EXPECT_NE(history_transition_signature(task), history);
  EXPECT_EQ(rename_protection_signature(task), protection);
  task.downloaded_files = {"clip.mp4"};
  EXPECT_NE(rename_protection_signature(task), protection);
}

TEST(TaskSignaturesTest, BatchProgressIsTheTruncatedMeanOfClampedValues) {
  const auto batch = [](std::vector<std::pair<int, TaskStatus>> values) {
    std::vector<DownloadTask> tasks;
    for (auto [progress, status] : values) {
      tasks.push_back(task_at("t", 0, status));
      tasks.back().progress = progress;
    }
    return testing::shared_tasks(std::move(tasks));
  };
  // (100+50+0)/3 = 50. (100+99)/2 = 99.5, which truncates to 99. 150 is clamped to 100, so
  // (100+50)/2 = 75. An empty batch gives 0.
  EXPECT_EQ(
      batch_progress_percent(batch({{100, TaskStatus::COMPLETED}, {50, TaskStatus::ACTIVE}, {0, TaskStatus::QUEUED}})),
      50);
  EXPECT_EQ(batch_progress_percent(batch({{100, TaskStatus::COMPLETED}, {99, TaskStatus::ACTIVE}})), 99);
  EXPECT_EQ(batch_progress_percent(batch({{150, TaskStatus::ACTIVE}, {50, TaskStatus::ACTIVE}})), 75);
  EXPECT_EQ(batch_progress_percent({}), 0);
  // A paused task keeps a batch active; failed and cancelled tasks do not.
  EXPECT_TRUE(batch_active(batch({{10, TaskStatus::PAUSED}, {100, TaskStatus::COMPLETED}})));
  EXPECT_FALSE(batch_active(batch({{10, TaskStatus::FAILED}, {100, TaskStatus::CANCELLED}})));
}

TEST(TaskFilesTest, ThePlayedFileIsTheFirstVideoByItsLastNameComponent) {
  DownloadTask task = task_at("a", 0);
  // The extension is matched regardless of case, and only the last name component is joined onto
  // output_dir, dropping "sub/".
  task.downloaded_files = {"cover.jpg", "sub/clip.MP4", "second.mp4"};
  EXPECT_EQ(local_video_path(task), std::filesystem::path("/data/out/clip.MP4"));
  // A name that is only an extension, an empty or missing extension, and an audio extension all
  // yield no path.
  task.downloaded_files = {".mp4", "clip.", "sound.m4a", "clip"};
  EXPECT_FALSE(local_video_path(task));
}

}  // namespace
}  // namespace kovra
