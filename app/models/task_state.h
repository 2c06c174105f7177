#pragma once
// The mutable record of one submitted link, from submission to its end, with
// its stages, run states and the display texts the task views show.
//
// The record checks nothing. Its owner (the task service, or the history when
// it rebuilds records) writes fields directly; only set_stage and set_failed
// stamp the time and append a timeline line. A copy shares nothing mutable.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/domain/datetime.h"
#include "app/domain/enum_text.h"
#include "app/domain/path_text.h"

namespace kovra {

// The values are stored in the task history and the diagnostics text: they
// never change.
enum class TaskStage {
  READING,
  RECOGNIZING,
  ANALYZING,
  MATCHING,
  MATCHED,
  OPTIMIZING,
  DELIVERING,
  PREPARING,
  DOWNLOADING,
  VERIFYING,
  COMPLETED,
};

template <>
struct EnumTraits<TaskStage> {
  static constexpr std::string_view name = "TaskStage";
  static constexpr std::array<std::pair<TaskStage, std::string_view>, 11> values{{
      {TaskStage::READING, "reading"},
      {TaskStage::RECOGNIZING, "recognizing"},
      {TaskStage::ANALYZING, "analyzing"},
      {TaskStage::MATCHING, "matching"},
      {TaskStage::MATCHED, "matched"},
      {TaskStage::OPTIMIZING, "optimizing"},
      {TaskStage::DELIVERING, "delivering"},
      {TaskStage::PREPARING, "preparing"},
      {TaskStage::DOWNLOADING, "downloading"},
      {TaskStage::VERIFYING, "verifying"},
      {TaskStage::COMPLETED, "completed"},
  }};
};

// The stage's fixed display text. The MATCHED label keeps its "X" placeholder
// for the resource count; DownloadTask::stage_text fills it in.
std::string_view label(TaskStage stage);

enum class TaskStatus { QUEUED, ACTIVE, PAUSED, COMPLETED, FAILED, CANCELLED };

template <>
struct EnumTraits<TaskStatus> {
  static constexpr std::string_view name = "TaskStatus";
  static constexpr std::array<std::pair<TaskStatus, std::string_view>, 6> values{{
      {TaskStatus::QUEUED, "queued"},
      {TaskStatus::ACTIVE, "active"},
      {TaskStatus::PAUSED, "paused"},
      {TaskStatus::COMPLETED, "completed"},
      {TaskStatus::FAILED, "failed"},
      {TaskStatus::CANCELLED, "cancelled"},
  }};
};

// Counts of the media matched for a task.
struct MediaSummary {
  int video_count = 0;
  int image_count = 0;

  // Only videos count as downloadable resources.
  int total_count() const { return video_count; }
  // "N 个视频", or "等待识别" before any video is matched.
  std::string text() const;
};

// One display line of a task's timeline.
struct TaskTimelineEntry {
  std::string time_text;  // "%H:%M:%S" local time
  std::string message;
};

// The clock of task time stamps: local wall-clock time without an offset.
// Tests install a fixed clock; an empty function restores the system clock.
using TaskClock = std::function<DateTime()>;
void set_task_clock(TaskClock clock);
DateTime task_clock_now();

// Every field of a task with its default; build a DownloadTask from it with
// designated initializers: DownloadTask({.id = ..., .title = ..., ...}).
struct DownloadTaskFields {
  std::string id;  // fresh version-4 UUID text, also the analysis request id
  std::string title;
  PathText output_dir;  // held as text: a long history keeps one per task
  MediaSummary media;
  std::string filename_stem;
  std::string submitted_link;
  std::string quality_mode = "auto_original_first";
  std::string quality_label = "原画";
  TaskStage stage = TaskStage::READING;
  TaskStatus status = TaskStatus::QUEUED;
  int progress = 0;              // percent; the range is not enforced
  std::int64_t total_bytes = 0;  // 0 or less: unknown
  std::string speed_text;        // also the maintenance notice while waiting
  std::string downloaded_text;
  std::string eta_text;
  std::string error_message;
  std::string error_code;  // an ErrorCode value, "INTERRUPTED", or empty
  std::string diagnostic_id;
  std::string diagnostic_reason;
  std::vector<std::string> downloaded_files;  // file names; replaced whole
  bool can_retry = true;
  DateTime created_at = task_clock_now();
  DateTime updated_at = task_clock_now();
  std::vector<TaskTimelineEntry> timeline;  // oldest first, only appended
  std::string source_fingerprint;           // 64 lower-case hex digits, or empty
  bool submission_time_known = true;
  bool analysis_waiting = false;
  std::optional<int> analysis_wait_seconds;
  // The task engine's stamp of the report this copy came from: each report
  // of one engine carries a larger stamp than every report before it, so a
  // receiver can tell a report that reached it late from a newer one. 0 for
  // a record no engine has reported yet (a history entry). Never stored.
  std::uint64_t revision = 0;
};

class DownloadTask : public DownloadTaskFields {
 public:
  // Starts the timeline with the current stage text unless a timeline with
  // entries is given (the history rebuilds records that way).
  explicit DownloadTask(DownloadTaskFields fields);

  // The line the views show for the stage, the analysis wait taking precedence.
  std::string stage_text() const;
  // The media text, with " · " and the size when the size is known.
  std::string resource_summary() const;
  // Queued, running or paused.
  bool is_active() const;

  // Moves to `stage`: ends any analysis wait, makes the task ACTIVE (or
  // COMPLETED at the last stage), stamps the time and appends the stage text
  // unless the timeline already ends with it.
  void set_stage(TaskStage stage);
  // Marks the task FAILED with `message` and `error_code`, ends any analysis
  // wait, stamps the time and appends the message; stage and progress stay.
  void set_failed(const std::string& message, const std::string& error_code = "");

  // The task clock's local time as "%H:%M:%S"; the task service stamps its own
  // timeline lines with it.
  static std::string clock_text();
  // Decimal units (base 1000) with one decimal rounded half to even, trailing
  // zeros dropped: 1250 -> "1.2 KB", 999950 -> "1000 KB", 999 -> "999 B".
  static std::string format_file_size(std::int64_t byte_count);

  // Debugging form with id, stage and status only: never the link, the title
  // or a path.
  std::string repr() const;
};

std::ostream& operator<<(std::ostream& out, const DownloadTask& task);

// A task record that no one changes any more, shared by those who show,
// check or save it (the download page's list, its rules, the history
// writer); a change is a new record.
using SharedTask = std::shared_ptr<const DownloadTask>;
using SharedTasks = std::vector<SharedTask>;

// Whether `report` left its engine before the report that `held` is a copy
// of: reports from the engine's worker threads reach the window queued, its
// controls' reports at once, so an older report can arrive after a newer
// one, and must not replace it.
bool is_older_report(const DownloadTask& report, const DownloadTask& held);

}  // namespace kovra
