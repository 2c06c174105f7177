#pragma once
// The two summaries of a task that the window compares with the task's last
// report: a change of the history signature saves the history at once (other
// changes, such as progress, wait for the debounce), a change of the
// protection signature makes the batch rename recompute which files it must
// leave alone.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/task_state.h"

namespace kovra {

struct HistorySignature {
  std::string title;
  std::string output_dir;
  int video_count = 0;
  std::string quality_label;
  TaskStage stage = TaskStage::READING;
  TaskStatus status = TaskStatus::QUEUED;
  std::int64_t total_bytes = 0;
  std::string error_code;
  std::vector<std::string> downloaded_files;
  std::string source_fingerprint;
  bool submission_time_known = true;
  bool operator==(const HistorySignature&) const = default;
};

struct ProtectionSignature {
  std::string output_dir;
  TaskStatus status = TaskStatus::QUEUED;
  std::string filename_stem;
  std::vector<std::string> downloaded_files;
  bool operator==(const ProtectionSignature&) const = default;
};

HistorySignature history_transition_signature(const DownloadTask& task);
ProtectionSignature rename_protection_signature(const DownloadTask& task);

// The batch progress bar's value: the mean of the tasks' progress, each
// clamped to 0..100, truncated; 0 for no task.
int batch_progress_percent(const SharedTasks& batch);
// Whether any task of the batch is queued, active or paused.
bool batch_active(const SharedTasks& batch);

}  // namespace kovra
