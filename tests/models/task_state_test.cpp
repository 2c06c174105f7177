/*
 * Checks the DownloadTask state model: defaults of a new task, its timeline, stage and resource
 * texts, the file size format, and what set_stage and set_failed do to status, progress, waits and
 * errors. The fixture installs a task clock through set_task_clock, so every timestamp a task
 * takes comes from now_ and moves only when advance_to is called. Tasks are built either from
 * designated DownloadTaskFields or through task_with, which fills the identifying fields. Some
 * tests overwrite fields directly to test one method alone. Others go through set_stage and
 * set_failed to test the transitions and the timeline lines they add.
 */
#include "app/models/task_state.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// Installs a local clock that starts at 09:15:00 and moves only when told.
class TaskStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads now_ on each call, so an advance_to made after a task was built still
    // changes what that task's later set_stage or set_failed stamps.
    set_task_clock([this] { return now_; });
  }
  // Passing nullptr takes the fixture's clock out again, so a later test never calls a lambda
  // whose fixture is gone.
  void TearDown() override { set_task_clock(nullptr); }

  // Only the time of day changes and the date stays fixed, so the timeline's time texts follow
  // directly: advance_to(9, 20, 5) makes the next entry read "09:20:05".
  void advance_to(int hour, int minute, int second) { now_ = DateTime(2024, 5, 1, hour, minute, second); }

  // id, title and output_dir are written over whatever the caller put in extra; every other field,
  // such as status, media or timeline, keeps the caller's value or its default.
  static DownloadTask task_with(DownloadTaskFields extra = {}) {
    extra.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    extra.title = "AI智能素材 01";
    extra.output_dir = "/home/someone/RororIzDownloads";
    return DownloadTask(std::move(extra));
  }

  // The starting value is what created_at and the first timeline entry carry in every test that
  // never calls advance_to.
  DateTime now_{2024, 5, 1, 9, 15, 0};
};

TEST_F(TaskStateTest, NewTaskDefaultsAndFirstTimelineEntry) {
  // Only the four named fields are given, so everything checked below is the constructor's
  // default.
  const DownloadTask task({.id = "id", .title = "t", .output_dir = "/out", .media = {}});
  EXPECT_EQ(task.status, TaskStatus::QUEUED);
  EXPECT_EQ(task.stage, TaskStage::READING);
  EXPECT_TRUE(task.can_retry);
  EXPECT_EQ(task.quality_label, "原画");
  EXPECT_EQ(task.quality_mode, "auto_original_first");
  EXPECT_TRUE(task.submission_time_known);
  EXPECT_FALSE(task.analysis_waiting);
  // analysis_wait_seconds is an optional, so EXPECT_FALSE checks that it holds no value, not that
  // it holds zero.
  EXPECT_FALSE(task.analysis_wait_seconds);
  EXPECT_EQ(task.created_at, DateTime(2024, 5, 1, 9, 15, 0));
  // The clock's value carries no offset, and created_at keeps it as local time.
  EXPECT_FALSE(task.created_at.has_offset());
  ASSERT_EQ(task.timeline.size(), 1u);
  EXPECT_EQ(task.timeline[0].time_text, "09:15:00");
  EXPECT_EQ(task.timeline[0].message, "正在读取素材内容");
}

TEST_F(TaskStateTest, GivenTimelineIsKeptAndFirstEntryFollowsTheWait) {
  // A timeline handed in replaces the entry the constructor would make, so the rebuilt task shows
  // only its old line and not the reading message.
  const DownloadTask rebuilt = task_with({.timeline = {{"08:00:00", "旧记录"}}});
  ASSERT_EQ(rebuilt.timeline.size(), 1u);
  EXPECT_EQ(rebuilt.timeline[0].message, "旧记录");

  // Without a given timeline, the first entry takes the stage text, and a paused analysis wait
  // overrides the READING stage's own text.
  const DownloadTask paused = task_with({.status = TaskStatus::PAUSED, .analysis_waiting = true});
  ASSERT_EQ(paused.timeline.size(), 1u);
  EXPECT_EQ(paused.timeline[0].message, "解析等待已暂停");
}

TEST_F(TaskStateTest, StageTextPrefersTheAnalysisWait) {
  // One row per combination: a wait with seconds above zero shows them; zero or no seconds fall
  // back to the plain waiting text; a paused wait ignores the seconds; without a wait the seconds
  // are ignored and the stage decides.
  const struct {
    bool waiting;
    TaskStatus status;
    std::optional<int> seconds;
    TaskStage stage;
    MediaSummary media;
    std::string expected;
  } cases[] = {
      {true, TaskStatus::ACTIVE, 12, TaskStage::ANALYZING, {}, "服务繁忙，预计 12 秒后重试"},
      {true, TaskStatus::ACTIVE, 0, TaskStage::ANALYZING, {}, "等待解析"},
      {true, TaskStatus::ACTIVE, std::nullopt, TaskStage::ANALYZING, {}, "等待解析"},
      {true, TaskStatus::PAUSED, 12, TaskStage::ANALYZING, {}, "解析等待已暂停"},
      {false, TaskStatus::ACTIVE, 12, TaskStage::MATCHED, {1, 3}, "AI已匹配 1 个可下载资源"},
      {false, TaskStatus::ACTIVE, std::nullopt, TaskStage::MATCHED, {0, 3}, "AI已匹配 0 个可下载资源"},
      {false, TaskStatus::ACTIVE, std::nullopt, TaskStage::VERIFYING, {}, "正在校验文件完整性"},
  };
  // Each case starts from a fresh task and sets its fields directly, bypassing set_stage, so only
  // stage_text's choice between wait and stage is tested.
  for (const auto& c : cases) {
    DownloadTask task = task_with();
    task.analysis_waiting = c.waiting;
    task.status = c.status;
    task.analysis_wait_seconds = c.seconds;
    task.stage = c.stage;
    task.media = c.media;
    // For MATCHED the count comes from media.total_count, which ignores images: {1, 3} gives 1 and
    // {0, 3} gives 0.
    EXPECT_EQ(task.stage_text(), c.expected);
  }
  // label returns the stage's template with a literal X, which stage_text replaces with the
  // matched count.
  EXPECT_EQ(label(TaskStage::MATCHED), "AI已匹配 X 个可下载资源");
}

// total_count counts videos only, so four images and no video give 0 and the text falls back to
// its waiting placeholder; two videos give "2 个视频".
TEST(MediaSummary, CountsAndTextIgnoreImages) {
  const MediaSummary images_only{.video_count = 0, .image_count = 4};
  EXPECT_EQ(images_only.total_count(), 0);
  EXPECT_EQ(images_only.text(), "等待识别");
  const MediaSummary two_videos{.video_count = 2, .image_count = 4};
  EXPECT_EQ(two_videos.total_count(), 2);
  EXPECT_EQ(two_videos.text(), "2 个视频");
}

// Decimal units of 1000, one decimal rounded half to even, and a trailing .0 dropped: 1049 rounds
// to 1.0 and prints "1 KB", 1250 gives 1.2 and 1350 gives 1.4. 999950 rounds to 1000.0 and stays
// in KB rather than moving up to MB. GB is the largest unit, so 10^12 bytes print as "1000 GB".
// Negative sizes print as "0 B".
TEST(DownloadTaskFileSize, DecimalUnitsRoundedHalfToEven) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {999, "999 B"},
      {1'000, "1 KB"},
      {1'049, "1 KB"},
      {1'250, "1.2 KB"},
      {1'350, "1.4 KB"},
      {1'500, "1.5 KB"},
      {999'949, "999.9 KB"},
      {999'950, "1000 KB"},
      {1'000'000, "1 MB"},
      {1'234'567, "1.2 MB"},
      {2'500'000'000, "2.5 GB"},
      {1'000'000'000'000, "1000 GB"},
  };
  for (const auto& [bytes, expected] : cases) {
    // Streaming the byte count names the failing case in the message.
    EXPECT_EQ(DownloadTask::format_file_size(bytes), expected) << bytes;
  }
}

TEST_F(TaskStateTest, ResourceSummaryAddsKnownSize) {
  // A known size is added after the media text; with total_bytes set to 0 the summary leaves the
  // size out.
  DownloadTask task = task_with({.media = {.video_count = 1}, .total_bytes = 1'234'567});
  EXPECT_EQ(task.resource_summary(), "1 个视频 · 1.2 MB");
  task.total_bytes = 0;
  EXPECT_EQ(task.resource_summary(), "1 个视频");
}

TEST_F(TaskStateTest, CompletingAFailedTask) {
  // Progress 40 and the speed and ETA texts are set so that completing can be seen to reset them.
  DownloadTask task = task_with({.media = {.video_count = 1}, .progress = 40, .speed_text = "2 MB/s", .eta_text = "3 秒"});
  task.set_failed("下载通道暂时异常，请重试", "DOWNLOAD_DELIVERY_FAILED");
  advance_to(9, 20, 5);
  // Completing sets status COMPLETED, progress 100 and can_retry false, and empties the speed and
  // ETA texts, yet leaves the earlier error message and code in place. updated_at takes the
  // clock's new time while created_at keeps the start. The timeline then holds three entries: the
  // first, the failure and completion.
  task.set_stage(TaskStage::COMPLETED);

  EXPECT_EQ(task.status, TaskStatus::COMPLETED);
  EXPECT_FALSE(task.can_retry);
  EXPECT_EQ(task.progress, 100);
  EXPECT_EQ(task.speed_text, "");
  EXPECT_EQ(task.eta_text, "");
  EXPECT_EQ(task.error_message, "下载通道暂时异常，请重试");
  EXPECT_EQ(task.error_code, "DOWNLOAD_DELIVERY_FAILED");
  EXPECT_EQ(task.updated_at, DateTime(2024, 5, 1, 9, 20, 5));
  EXPECT_EQ(task.created_at, DateTime(2024, 5, 1, 9, 15, 0));
  ASSERT_EQ(task.timeline.size(), 3u);
  EXPECT_EQ(task.timeline.back().time_text, "09:20:05");
  EXPECT_EQ(task.timeline.back().message, "AI素材处理完成");
}

// A new task starts at READING and its run then enters READING: the drawer
// must list that step once. Entering a stage again after anything else
// happened is a new line.
TEST_F(TaskStateTest, EnteringTheStageTheTimelineEndsWithAddsNoLine) {
  // The new task is QUEUED with a READING entry, so setting READING adds no line yet still makes
  // the task ACTIVE.
  DownloadTask task = task_with({});
  task.set_stage(TaskStage::READING);
  ASSERT_EQ(task.timeline.size(), 1u);
  EXPECT_EQ(task.status, TaskStatus::ACTIVE);
  task.set_stage(TaskStage::RECOGNIZING);
  task.set_failed("网络连接不稳定");
  // The last line is now the failure message, so entering READING again appends a fresh reading
  // line.
  task.set_stage(TaskStage::READING);
  std::vector<std::string> lines;
  for (const TaskTimelineEntry& entry : task.timeline) lines.push_back(entry.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"正在读取素材内容", "AI正在识别素材", "网络连接不稳定", "正在读取素材内容"}));
}

TEST_F(TaskStateTest, AnyOtherStageMakesTheTaskActiveAndEndsTheWait) {
  // The task starts paused inside an analysis wait of 30 seconds.
  DownloadTask task = task_with(
      {.status = TaskStatus::PAUSED, .analysis_waiting = true, .analysis_wait_seconds = 30});
  // Entering MATCHED sets status ACTIVE, ends the wait and empties its seconds; media is empty, so
  // the line shows a count of 0.
  task.set_stage(TaskStage::MATCHED);
  EXPECT_EQ(task.status, TaskStatus::ACTIVE);
  EXPECT_FALSE(task.analysis_waiting);
  EXPECT_FALSE(task.analysis_wait_seconds);
  EXPECT_EQ(task.timeline.back().message, "AI已匹配 0 个可下载资源");

  // Failed and cancelled tasks both become ACTIVE again when a stage other than COMPLETED is
  // entered.
  for (TaskStatus from : {TaskStatus::FAILED, TaskStatus::CANCELLED}) {
    task.status = from;
    task.set_stage(TaskStage::DOWNLOADING);
    EXPECT_EQ(task.status, TaskStatus::ACTIVE);
  }
}

TEST_F(TaskStateTest, FailingKeepsStageAndProgress) {
  // set_stage ends the wait given here, so it is set again on the following lines to show that
  // set_failed ends it as well.
  DownloadTask task = task_with({.analysis_waiting = true, .analysis_wait_seconds = 9});
  task.set_stage(TaskStage::DOWNLOADING);
  task.progress = 57;
  task.analysis_waiting = true;
  advance_to(10, 0, 1);
  // Without a code, error_code stays empty; stage and progress are kept, can_retry stays true, and
  // the message becomes the timeline line with the clock's time.
  task.set_failed("网络连接不稳定，正在智能重试");

  EXPECT_EQ(task.status, TaskStatus::FAILED);
  EXPECT_EQ(task.error_code, "");
  EXPECT_EQ(task.stage, TaskStage::DOWNLOADING);
  EXPECT_EQ(task.progress, 57);
  EXPECT_TRUE(task.can_retry);
  EXPECT_FALSE(task.analysis_waiting);
  EXPECT_EQ(task.updated_at, DateTime(2024, 5, 1, 10, 0, 1));
  EXPECT_EQ(task.timeline.back().time_text, "10:00:01");
  EXPECT_EQ(task.timeline.back().message, "网络连接不稳定，正在智能重试");
}

TEST_F(TaskStateTest, ActiveWhileQueuedRunningOrPaused) {
  DownloadTask task = task_with();
  // all_members walks every TaskStatus, so a status added later is checked too; only QUEUED,
  // ACTIVE and PAUSED count as active.
  for (TaskStatus status : all_members<TaskStatus>()) {
    task.status = status;
    const bool expected = status == TaskStatus::QUEUED || status == TaskStatus::ACTIVE || status == TaskStatus::PAUSED;
    EXPECT_EQ(task.is_active(), expected) << to_text(status);
  }
}

TEST_F(TaskStateTest, TextFormShowsNoLinkTitleOrPath) {
  // The link, title and output dir set here must not reach the printed form.
  DownloadTask task = task_with({.submitted_link = "https://v.example.com/secret"});
  task.set_failed("失败");
  std::ostringstream printed;
  // The printed form carries only id, stage and status; after set_failed the status is failed
  // while the stage is still reading.
  printed << task;
  EXPECT_EQ(printed.str(), "DownloadTask(id='0f8fad5b-d9cb-469f-a165-70867728950e', stage='reading', status='failed')");
}

// The value texts are stored in the task history and the diagnostics text.
TEST(TaskEnumerations, StoredValueTexts) {
  std::string stages;
  // The values are joined in declaration order with a trailing space, so the check pins down both
  // the stored texts and their order.
  for (TaskStage stage : all_members<TaskStage>()) stages += std::string(to_text(stage)) + " ";
  EXPECT_EQ(stages,
            "reading recognizing analyzing matching matched optimizing delivering preparing downloading verifying "
            "completed ");
  std::string statuses;
  for (TaskStatus status : all_members<TaskStatus>()) statuses += std::string(to_text(status)) + " ";
  EXPECT_EQ(statuses, "queued active paused completed failed cancelled ");
  // from_text matches exactly: "Failed" with a capital letter is refused with InvalidValue instead
  // of being read as failed.
  EXPECT_THROW(from_text<TaskStatus>("Failed"), InvalidValue);
}

}  // namespace
}  // namespace kovra
