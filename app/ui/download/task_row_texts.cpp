#include "app/ui/download/task_row_texts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/domain/errors.h"
#include "app/services/tasks/download_progress.h"

namespace kovra {
namespace {

// Messages of codes that say an action is still under way, as a task that
// has stopped with that code says it.
std::optional<std::string> stopped_form(const std::string& message, const std::string& error_code) {
  static const std::pair<ErrorCode, const char*> STOPPED[] = {
      {ErrorCode::NETWORK_UNSTABLE, "网络连接不稳定，请稍后重试"},
      {ErrorCode::TICKET_EXPIRED, "资源授权已过期，请重试"},
  };
  for (const auto& [code, stopped] : STOPPED) {
    if (error_code == to_text(code) && message == user_message(code)) return std::string(stopped);
  }
  return std::nullopt;
}

bool is_download_stage(TaskStage stage) {
  return stage == TaskStage::PREPARING || stage == TaskStage::DOWNLOADING || stage == TaskStage::VERIFYING;
}

}  // namespace

std::string row_status_text(const DownloadTask& task) {
  switch (task.status) {
    case TaskStatus::FAILED:
      return stopped_form(task.error_message, task.error_code).value_or(task.error_message);
    case TaskStatus::CANCELLED:
      return "任务已取消";
    case TaskStatus::PAUSED:
      if (task.analysis_waiting) return task.stage_text();
      return is_download_stage(task.stage) ? "下载已暂停" : "处理已暂停";
    case TaskStatus::QUEUED:
    case TaskStatus::ACTIVE:
    case TaskStatus::COMPLETED:
      break;
  }
  return task.stage_text();
}

std::string row_summary_text(const DownloadTask& task) {
  if (task.media.video_count != 0) return task.resource_summary();
  std::string media;
  if (task.status == TaskStatus::FAILED && task.error_code == to_text(ErrorCode::MATERIAL_UNSUPPORTED)) {
    // The one ending in which an analysis came back without a video.
    media = "未识别到视频";
  } else if (task.status == TaskStatus::ACTIVE && task.stage != TaskStage::READING && !task.analysis_waiting) {
    media = "视频识别中";
  } else {
    // Nothing analysed yet, whatever became of the task: one restored after
    // a restart, paused, cancelled or failed before its analysis came back
    // is analysed when it runs again.
    media = task.media.text();  // "等待识别"
  }
  if (task.total_bytes <= 0) return media;
  return media + " · " + DownloadTask::format_file_size(task.total_bytes);
}

bool continues_from_partial(const DownloadTask& task) {
  return task.status == TaskStatus::FAILED && task.can_retry &&
         task.error_code == to_text(ErrorCode::LOCAL_STORAGE_ERROR) && !task.downloaded_text.empty();
}

RowProgress row_progress(const DownloadTask& task) {
  const int value = std::clamp(task.progress, 0, 100);
  const std::string percent = std::to_string(task.progress) + "%";
  switch (task.status) {
    case TaskStatus::FAILED:
      if (continues_from_partial(task)) return {value, percent + " · " + task.downloaded_text + " · 未完成"};
      return {0, "未完成"};
    case TaskStatus::CANCELLED:
      return {0, "已取消"};
    case TaskStatus::PAUSED:
      if (task.downloaded_text.empty()) return {value, percent};
      return {value, percent + " · " + task.downloaded_text};
    case TaskStatus::COMPLETED:
      // The size of its files, which the history keeps: the same text after
      // a restart as when the task finished.
      if (task.total_bytes > 0) return {value, percent + " · " + format_downloaded_size(task.total_bytes)};
      break;
    case TaskStatus::QUEUED:
    case TaskStatus::ACTIVE:
      break;
  }
  std::string text = percent;
  for (const std::string* part : {&task.downloaded_text, &task.speed_text, &task.eta_text}) {
    if (!part->empty()) text += " · " + *part;
  }
  return {value, text};
}

}  // namespace kovra
