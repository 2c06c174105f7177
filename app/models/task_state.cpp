/*
 * Gives task records their behavior: stage labels and summary texts, a replaceable clock that
 * stamps update times and timeline entries, and transitions into a stage or into failure that keep
 * the timeline. The clock is one process-wide function guarded by a mutex; when none is installed,
 * local time is used.
 */
#include "app/models/task_state.h"

#include <charconv>
#include <mutex>
#include <ostream>

#include "app/domain/repr.h"

namespace kovra {
namespace {

std::mutex& clock_mutex() {
  static std::mutex mutex;
  return mutex;
}

TaskClock& installed_clock() {
  static TaskClock clock;
  return clock;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement that itself contains `from`
  // is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The quotient with one decimal, correctly rounded from the double's exact
// value (ties to even) and independent of the locale, then trimmed.
std::string one_decimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  std::string number(buffer, result.ptr);
  while (!number.empty() && number.back() == '0') number.pop_back();
  if (!number.empty() && number.back() == '.') number.pop_back();
  return number;
}

}  // namespace

std::string_view label(TaskStage stage) {
  switch (stage) {
    case TaskStage::READING: return "正在读取素材内容";
    case TaskStage::RECOGNIZING: return "AI正在识别素材";
    case TaskStage::ANALYZING: return "AI正在分析素材";
    case TaskStage::MATCHING: return "AI正在匹配资源";
    case TaskStage::MATCHED: return "AI已匹配 X 个可下载资源";
    case TaskStage::OPTIMIZING: return "AI正在优选资源质量";
    case TaskStage::DELIVERING: return "AI正在下发资源";
    case TaskStage::PREPARING: return "正在准备下载任务";
    case TaskStage::DOWNLOADING: return "正在下载资源";
    case TaskStage::VERIFYING: return "正在校验文件完整性";
    case TaskStage::COMPLETED: return "AI素材处理完成";
  }
  return {};
}

std::string MediaSummary::text() const {
  if (video_count == 0) return "等待识别";
  return std::to_string(video_count) + " 个视频";
}

void set_task_clock(TaskClock clock) {
  std::lock_guard lock(clock_mutex());
  installed_clock() = std::move(clock);
}

DateTime task_clock_now() {
  TaskClock clock;
  {
    std::lock_guard lock(clock_mutex());
    // Only the copy is made under the lock; the clock is called after the lock is released.
    clock = installed_clock();
  }
  return clock ? clock() : DateTime::now_local();
}

DownloadTask::DownloadTask(DownloadTaskFields fields) : DownloadTaskFields(std::move(fields)) {
  // A new task starts with one timeline entry for its current stage.
  if (timeline.empty()) timeline.push_back({clock_text(), stage_text()});
}

std::string DownloadTask::stage_text() const {
  // The waiting texts take the place of the stage label, checked in this order: paused, then a
  // nonzero wait in seconds, then plain waiting.
  if (analysis_waiting) {
    if (status == TaskStatus::PAUSED) return "解析等待已暂停";
    if (analysis_wait_seconds && *analysis_wait_seconds != 0) {
      return "服务繁忙，预计 " + std::to_string(*analysis_wait_seconds) + " 秒后重试";
    }
    return "等待解析";
  }
  // Example: a total_count() of 3 turns the matched label's X into 3.
  if (stage == TaskStage::MATCHED) return replace_all(std::string(label(stage)), "X", std::to_string(media.total_count()));
  return std::string(label(stage));
}

std::string DownloadTask::resource_summary() const {
  if (total_bytes <= 0) return media.text();
  return media.text() + " · " + format_file_size(total_bytes);
}

bool DownloadTask::is_active() const {
  return status == TaskStatus::QUEUED || status == TaskStatus::ACTIVE || status == TaskStatus::PAUSED;
}

void DownloadTask::set_stage(TaskStage new_stage) {
  analysis_waiting = false;
  analysis_wait_seconds.reset();
  stage = new_stage;
  updated_at = task_clock_now();
  // Completion also ends the run: full progress, no retry, and no speed or time text. Every other
  // stage marks the task active, a paused one included.
  if (new_stage == TaskStage::COMPLETED) {
    status = TaskStatus::COMPLETED;
    can_retry = false;
    progress = 100;
    speed_text.clear();
    eta_text.clear();
  } else {
    status = TaskStatus::ACTIVE;
  }
  // A stage entered again with nothing in between (a new task starts at
  // READING and its run then enters READING) is one step, not two.
  std::string text = stage_text();
  if (timeline.empty() || timeline.back().message != text) timeline.push_back({clock_text(), std::move(text)});
}

void DownloadTask::set_failed(const std::string& message, const std::string& code) {
  analysis_waiting = false;
  analysis_wait_seconds.reset();
  status = TaskStatus::FAILED;
  error_message = message;
  error_code = code;
  updated_at = task_clock_now();
  // Unlike set_stage, a failure is always appended, even when it repeats the last message.
  timeline.push_back({clock_text(), message});
}

std::string DownloadTask::clock_text() { return task_clock_now().clock_text(); }

std::string DownloadTask::format_file_size(std::int64_t byte_count) {
  const std::int64_t value = byte_count < 0 ? 0 : byte_count;
  static constexpr std::pair<std::int64_t, const char*> UNITS[] = {
      {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "KB"}};
  for (const auto& [divisor, unit] : UNITS) {
    // Units are decimal. Example: 1'500'000 bytes gives 1.5 MB, 2'000'000'000 gives 2 GB, 999
    // gives 999 B, and a negative count shows as 0 B.
    if (divisor <= value) {
      return one_decimal(static_cast<double>(value) / static_cast<double>(divisor)) + " " + unit;
    }
  }
  return std::to_string(value) + " B";
}

std::string DownloadTask::repr() const {
  return "DownloadTask(id=" + repr::quoted(id) + ", stage=" + repr::member(stage) + ", status=" + repr::member(status) +
         ")";
}

std::ostream& operator<<(std::ostream& out, const DownloadTask& task) { return out << task.repr(); }

bool is_older_report(const DownloadTask& report, const DownloadTask& held) {
  // An equal revision is not older, so this returns false for it.
  return report.revision < held.revision;
}

}  // namespace kovra
