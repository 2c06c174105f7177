/*
 * Decides and applies what a restart does with each recovery record. record_fate chooses to retire
 * or restore it from the state of its history task. rebuilt_task makes a placeholder task from a
 * record alone, restore_from_record turns a task into a retryable failure whose message depends on
 * its old error, and show_share_on_disk shows how much of the file is already on disk.
 */
#include "app/services/tasks/task_restore_rules.h"

#include <optional>

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "app/domain/material_validation.h"
#include "app/platform/local_time_zone.h"
#include "app/services/tasks/analysis/retry_policy.h"
#include "app/services/tasks/download_progress.h"
#include "app/services/tasks/run_outcomes.h"
#include "app/services/tasks/task_messages.h"
#include "app/services/tasks/title_stems.h"

namespace kovra {
namespace {

bool retried_automatically(const std::string& error_code) {
  // "INTERRUPTED", or no code, is no ErrorCode.
  const std::optional<ErrorCode> code = try_from_text<ErrorCode>(error_code);
  // A code whose retry delays are non-empty counts as automatically retried; an unknown code
  // counts as not retried.
  return code && !base_retry_delays(*code).empty();
}

}  // namespace

RecordFate record_fate(const DownloadTask* history_task) {
  // A record with no history task is restored by rebuilding the task from the record.
  if (!history_task) return RecordFate::RESTORE;
  if (history_task->status == TaskStatus::COMPLETED || history_task->status == TaskStatus::CANCELLED) {
    return RecordFate::RETIRE;
  }
  // Only these two failure codes retire a record; any other failure is restored.
  if (history_task->status == TaskStatus::FAILED &&
      (history_task->error_code == to_text(ErrorCode::RECOVERY_STORAGE_ERROR) ||
       history_task->error_code == to_text(ErrorCode::MATERIAL_UNSUPPORTED))) {
    return RecordFate::RETIRE;
  }
  return RecordFate::RESTORE;
}

DownloadTask rebuilt_task(const RecoveryRecord& record) {
  const DateTime created = platform::as_local_wall_time(record.created_at());
  // The rebuilt task is assumed to hold one video and no images, and its stem falls back to
  // "download". Its submission time counts as known only when the record holds material.
  return DownloadTask({.id = record.task_id(),
                       .title = std::string(RESTORED_TASK_TITLE),
                       .output_dir = record.output_dir(),
                       .media = MediaSummary{.video_count = 1, .image_count = 0},
                       .filename_stem = record.filename_stem().empty() ? "download" : record.filename_stem(),
                       .created_at = created,
                       .updated_at = created,
                       // Its one known step, at the time it happened, not at the restart.
                       .timeline = {{created.clock_text(), std::string(label(TaskStage::READING))}},
                       .submission_time_known = !record.material().empty()});
}

void restore_from_record(DownloadTask& task, const RecoveryRecord& record) {
  task.output_dir = record.output_dir();
  // The link is the first valid one in the material, or empty when there is no material.
  task.submitted_link = record.material().empty() ? std::string() : first_valid_link(record.material());
  // The record's stem wins; otherwise an existing stem is kept, and only a missing one is derived
  // from the title.
  if (!record.filename_stem().empty()) {
    task.filename_stem = record.filename_stem();
  } else if (task.filename_stem.empty()) {
    task.filename_stem = filename_stem_from_title(task.title);
  }
  // There are three cases. An automatically retried failure gets the interrupted message and keeps
  // its code. A failure needing user action is left as it is. Anything else, such as a task that
  // was still downloading, becomes a LOCAL_STORAGE_ERROR failure with the unfinished-download
  // message.
  const bool failed = task.status == TaskStatus::FAILED;
  if (failed && retried_automatically(task.error_code)) {
    task.set_failed(std::string(INTERRUPTED_RECOVERY_MESSAGE), task.error_code);
  } else if (!(failed && needs_user_action(task.error_code))) {
    task.set_failed(std::string(UNFINISHED_DOWNLOAD_MESSAGE), std::string(to_text(ErrorCode::LOCAL_STORAGE_ERROR)));
  }
  // Every restored task is retryable, whichever case applied above.
  task.can_retry = true;
}

void show_share_on_disk(DownloadTask& task, std::int64_t on_disk, std::int64_t total) {
  // Progress maps the bytes on disk into the download band; speed is cleared because nothing is
  // transferring.
  task.progress = download_band_progress(on_disk, total);
  task.downloaded_text = format_downloaded_size(on_disk);
  task.total_bytes = total;
  task.speed_text.clear();
}

}  // namespace kovra
