#pragma once
// The rules of the restart restore: what becomes of a recovery record that
// the store still holds, given the history task of the same id, and how a
// task comes back (rebuilt from its record when the history lost it).

#include <cstdint>

#include "app/domain/recovery.h"
#include "app/models/task_state.h"

namespace kovra {

enum class RecordFate {
  RETIRE,   // the task ended for good: the record goes
  RESTORE,  // the task comes back as a retryable failure
};

// RETIRE for a COMPLETED or CANCELLED task and for one FAILED with
// RECOVERY_STORAGE_ERROR or MATERIAL_UNSUPPORTED; RESTORE otherwise, also
// when the history has no such task (null).
RecordFate record_fate(const DownloadTask* history_task);

// A task rebuilt from its record: titled "AI智能素材", one video, created
// when the record was (as local time), the record's stem or "download".
DownloadTask rebuilt_task(const RecoveryRecord& record);

// Brings a task back from its record: folder, link and stem from the
// record, and its failure rewritten as one that can be continued. A failure
// of a code retried automatically keeps its code with the interrupted-
// recovery text; one that needs the user stays as it was; everything else
// becomes the unfinished-download failure (LOCAL_STORAGE_ERROR, which makes
// the next run continue from the partial files). Retry is allowed.
void restore_from_record(DownloadTask& task, const RecoveryRecord& record);

// A restored task whose partial file holds `on_disk` of `total` bytes shows
// that share as its download showed it before the restart: the download
// band's progress, the downloaded size and the complete size.
void show_share_on_disk(DownloadTask& task, std::int64_t on_disk, std::int64_t total);

}  // namespace kovra
