#pragma once
// The listing of the recovery folder that every load and every write starts
// from, the choice of the live record files, and the admission of a write
// under the folder's limits (at most 100 live records, 1024 counted entries
// and 32 MiB). Runs only while the store holds its folder lock; every
// refusal is RecoveryStorageError.

#include <filesystem>
#include <vector>

#include "app/storage/recovery_folder.h"
#include "app/storage/recovery_terminal_state.h"

namespace kovra::recovery {

struct RecoveryPaths {
  std::vector<std::filesystem::path> records;  // names ending ".bin", in listing order
  std::vector<std::filesystem::path> markers;  // names ending ".terminal" or ".blocked"
};

// Classifies every entry by name alone. Record files and every other entry
// (the lock file, temporaries, foreign files) are counted and their own
// sizes (links not followed) added up; markers and the terminal index are
// not. Refuses a 1025th counted entry and a total above MAX_DIRECTORY_BYTES.
RecoveryPaths scan_recovery_paths(const RecoveryFolder& folder);

// The live record files among `records`, in ascending name order. A file
// whose name is not the canonical record name of a task id, or whose task has
// ended, is removed (a link or anything but a regular file there refuses the
// whole operation; removals made before stay made).
std::vector<std::filesystem::path> active_record_paths(const RecoveryFolder& folder,
                                                       std::vector<std::filesystem::path> records,
                                                       const TerminalState& terminal);

// Admits the write of the record at `target` (its canonical path): makes
// sure the folder exists, refuses a new record when MAX_RECORDS live records
// exist (replacing a live record is always admitted), and refuses when the
// live records and the markers, as they are now, exceed MAX_DIRECTORY_BYTES.
void admit_record_write(const RecoveryFolder& folder, const std::filesystem::path& target,
                        const TerminalState& terminal);

}  // namespace kovra::recovery
