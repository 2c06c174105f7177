/*
 * Builds the summaries of a task that the window compares with its last report, using defaulted
 * equality, and the two figures shown for a batch: its mean progress and whether any task is still
 * live.
 */
#include "app/services/intake/task_signatures.h"

#include <algorithm>

namespace kovra {

HistorySignature history_transition_signature(const DownloadTask& task) {
  return HistorySignature{.title = task.title,
                          .output_dir = task.output_dir.string(),
                          .video_count = task.media.video_count,
                          .quality_label = task.quality_label,
                          .stage = task.stage,
                          .status = task.status,
                          .total_bytes = task.total_bytes,
                          .error_code = task.error_code,
                          .downloaded_files = task.downloaded_files,
                          .source_fingerprint = task.source_fingerprint,
                          .submission_time_known = task.submission_time_known};
}

ProtectionSignature rename_protection_signature(const DownloadTask& task) {
  return ProtectionSignature{.output_dir = task.output_dir.string(),
                             .status = task.status,
                             .filename_stem = task.filename_stem,
                             .downloaded_files = task.downloaded_files};
}

int batch_progress_percent(const SharedTasks& batch) {
  if (batch.empty()) return 0;
  std::int64_t sum = 0;
  // Each progress is clamped before summing, so a stray -5 or 130 counts as 0 or 100. Tasks at
  // 100, 50 and 0 give 150/3 = 50, and tasks at 100, 100 and 99 give 299/3 = 99 after truncation.
  for (const SharedTask& task : batch) sum += std::clamp(task->progress, 0, 100);
  return static_cast<int>(sum / static_cast<std::int64_t>(batch.size()));
}

bool batch_active(const SharedTasks& batch) {
  return std::any_of(batch.begin(), batch.end(), [](const SharedTask& task) { return task->is_active(); });
}

}  // namespace kovra
