#include "app/ui/download/task_row_texts.h"

#include <gtest/gtest.h>

#include "app/domain/errors.h"
#include "tests/ui/download/task_samples.h"

namespace kovra {
namespace {

using test::sample_task;

struct TextCase {
  const char* name;
  TaskStatus status;
  TaskStage stage;
  bool waiting;
  int videos;
  const char* status_text;
  const char* summary;
  const char* code = "";  // a failed task's, whose message is `status_text`
};

// What a row says of a task in each state: never a stage at work beside a
// stopped task, never "waiting" beside the AI at work, and "no video found"
// only where an analysis found none: a task nothing has analysed yet waits
// to be recognised, whatever became of it.
const TextCase TEXT_CASES[] = {
    {"paused download", TaskStatus::PAUSED, TaskStage::DOWNLOADING, false, 1, "下载已暂停", "1 个视频"},
    {"paused before the download", TaskStatus::PAUSED, TaskStage::OPTIMIZING, false, 1, "处理已暂停", "1 个视频"},
    {"paused analysis wait", TaskStatus::PAUSED, TaskStage::RECOGNIZING, true, 0, "解析等待已暂停", "等待识别"},
    {"paused while recognizing", TaskStatus::PAUSED, TaskStage::RECOGNIZING, false, 0, "处理已暂停", "等待识别"},
    {"cancelled while downloading", TaskStatus::CANCELLED, TaskStage::DOWNLOADING, false, 1, "任务已取消", "1 个视频"},
    {"cancelled while matching", TaskStatus::CANCELLED, TaskStage::MATCHING, false, 0, "任务已取消", "等待识别"},
    {"queued", TaskStatus::QUEUED, TaskStage::READING, false, 0, "正在读取素材内容", "等待识别"},
    {"reading its material", TaskStatus::ACTIVE, TaskStage::READING, false, 0, "正在读取素材内容", "等待识别"},
    {"waiting for the analysis", TaskStatus::ACTIVE, TaskStage::READING, true, 0, "等待解析", "等待识别"},
    {"recognizing", TaskStatus::ACTIVE, TaskStage::RECOGNIZING, false, 0, "AI正在识别素材", "视频识别中"},
    {"matching", TaskStatus::ACTIVE, TaskStage::MATCHING, false, 0, "AI正在匹配资源", "视频识别中"},
    {"matched", TaskStatus::ACTIVE, TaskStage::MATCHED, false, 1, "AI已匹配 1 个可下载资源", "1 个视频"},
    {"downloading", TaskStatus::ACTIVE, TaskStage::DOWNLOADING, false, 1, "正在下载资源", "1 个视频"},
    {"completed", TaskStatus::COMPLETED, TaskStage::COMPLETED, false, 1, "AI素材处理完成", "1 个视频"},
    {"restored before its analysis", TaskStatus::FAILED, TaskStage::READING, false, 0, "下载未完成", "等待识别",
     "LOCAL_STORAGE_ERROR"},
    {"interrupted before its analysis", TaskStatus::FAILED, TaskStage::RECOGNIZING, false, 0, "已中断", "等待识别",
     "INTERRUPTED"},
    {"failed while the service was busy", TaskStatus::FAILED, TaskStage::RECOGNIZING, false, 0, "繁忙", "等待识别",
     "ANALYSIS_BUSY"},
    {"the analysis found no video", TaskStatus::FAILED, TaskStage::MATCHING, false, 0, "素材不支持或没有可用视频",
     "未识别到视频", "MATERIAL_UNSUPPORTED"},
    {"a refreshed analysis found no video", TaskStatus::FAILED, TaskStage::DOWNLOADING, false, 1,
     "素材不支持或没有可用视频", "1 个视频", "MATERIAL_UNSUPPORTED"},
    {"restored after a download", TaskStatus::FAILED, TaskStage::DOWNLOADING, false, 1, "下载未完成", "1 个视频",
     "LOCAL_STORAGE_ERROR"},
};

TEST(TaskRowTextsTest, StatusAndSummaryNeverContradictTheTaskState) {
  for (const TextCase& c : TEXT_CASES) {
    SCOPED_TRACE(c.name);
    DownloadTask task = sample_task("t", c.status, c.stage);
    task.analysis_waiting = c.waiting;
    task.media = MediaSummary{c.videos, 0};
    if (c.status == TaskStatus::FAILED) {
      task.error_code = c.code;
      task.error_message = c.status_text;
    }
    EXPECT_EQ(row_status_text(task), c.status_text);
    EXPECT_EQ(row_summary_text(task), c.summary);
    task.total_bytes = 2'500'000;
    EXPECT_EQ(row_summary_text(task), std::string(c.summary) + " · 2.5 MB");
  }
}

// A failed task says it has stopped: the network message that tells of a
// retry under way reads as a stopped one, whatever the button offers; every
// other message stays as the task has it.
TEST(TaskRowTextsTest, AFailedTaskNeverSaysItIsRetrying) {
  const std::tuple<ErrorCode, bool, std::string, std::string> cases[] = {
      {ErrorCode::NETWORK_UNSTABLE, false, user_message(ErrorCode::NETWORK_UNSTABLE), "网络连接不稳定，请稍后重试"},
      {ErrorCode::NETWORK_UNSTABLE, true, user_message(ErrorCode::NETWORK_UNSTABLE), "网络连接不稳定，请稍后重试"},
      {ErrorCode::TICKET_EXPIRED, true, user_message(ErrorCode::TICKET_EXPIRED), "资源授权已过期，请重试"},
      {ErrorCode::NETWORK_UNSTABLE, true, "网络连接持续异常，已暂停自动续传；可稍后继续下载",
       "网络连接持续异常，已暂停自动续传；可稍后继续下载"},
      {ErrorCode::GATEWAY_TIMEOUT, false, user_message(ErrorCode::GATEWAY_TIMEOUT),
       user_message(ErrorCode::GATEWAY_TIMEOUT)},
  };
  for (const auto& [code, can_retry, message, shown] : cases) {
    SCOPED_TRACE(message);
    DownloadTask task = sample_task("t", TaskStatus::FAILED, TaskStage::DOWNLOADING);
    task.error_code = std::string(to_text(code));
    task.error_message = message;
    task.can_retry = can_retry;
    EXPECT_EQ(row_status_text(task), shown);
    EXPECT_EQ(row_status_text(task).find("正在"), std::string::npos);
  }
}

TEST(TaskRowTextsTest, ProgressByStatus) {
  DownloadTask task = sample_task("t", TaskStatus::ACTIVE, TaskStage::DOWNLOADING);
  task.progress = 75;
  task.downloaded_text = "2.0 GB";
  task.speed_text = "自动续传 11";
  RowProgress progress = row_progress(task);
  EXPECT_EQ(progress.value, 75);
  EXPECT_EQ(progress.text, "75% · 2.0 GB · 自动续传 11");

  // Paused: neither speed nor a retry under way.
  task.status = TaskStatus::PAUSED;
  progress = row_progress(task);
  EXPECT_EQ(progress.value, 75);
  EXPECT_EQ(progress.text, "75% · 2.0 GB");
  task.downloaded_text.clear();
  EXPECT_EQ(row_progress(task).text, "75%");

  task.status = TaskStatus::CANCELLED;
  progress = row_progress(task);
  EXPECT_EQ(progress.value, 0);
  EXPECT_EQ(progress.text, "已取消");

  task.progress = 140;
  task.status = TaskStatus::ACTIVE;
  EXPECT_EQ(row_progress(task).value, 100);
  EXPECT_EQ(row_progress(task).text, "140% · 自动续传 11");

  // Completed: the size of its files, whatever the last report said, and
  // without one (as a task from the history has none).
  task.set_stage(TaskStage::COMPLETED);
  task.total_bytes = 3'200'000'000;
  task.downloaded_text = "3.1 GB";
  EXPECT_EQ(row_progress(task).text, "100% · 3.2 GB");
  task.downloaded_text.clear();
  EXPECT_EQ(row_progress(task).text, "100% · 3.2 GB");
  task.total_bytes = 0;
  EXPECT_EQ(row_progress(task).text, "100%") << "a size never learnt";
}

// A failed task that continues from its partial file (as one restored after
// a restart) shows the share on disk; any other failed task an empty bar.
TEST(TaskRowTextsTest, AFailedTaskShowsTheShareItContinuesFrom) {
  DownloadTask task = sample_task("t", TaskStatus::FAILED, TaskStage::DOWNLOADING);
  task.error_code = "LOCAL_STORAGE_ERROR";
  task.can_retry = true;
  task.progress = 77;
  task.downloaded_text = "2.0 GB";
  task.speed_text = "自动续传 3";
  EXPECT_TRUE(continues_from_partial(task));
  RowProgress progress = row_progress(task);
  EXPECT_EQ(progress.value, 77);
  EXPECT_EQ(progress.text, "77% · 2.0 GB · 未完成");

  const auto empty_bar = [](DownloadTask changed) {
    EXPECT_FALSE(continues_from_partial(changed));
    const RowProgress shown = row_progress(changed);
    EXPECT_EQ(shown.value, 0);
    EXPECT_EQ(shown.text, "未完成");
  };
  DownloadTask other = task;
  other.can_retry = false;  // ended: nothing continues
  empty_bar(other);
  other = task;
  other.error_code = "DOWNLOAD_DELIVERY_FAILED";  // its partial may be gone
  empty_bar(other);
  other = task;
  other.downloaded_text.clear();  // nothing known on disk
  empty_bar(other);
}

}  // namespace
}  // namespace kovra
