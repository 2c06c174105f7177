#pragma once
// The terminal index ".terminal-index": the ids of the tasks that have ended
// for good, so that their records are never restored or written again.
//
//   0    34         "KOVRA-RECOVERY-TERMINAL-INDEX-V1", NUL, LF
//   34   37 each    a canonical task id and LF, in strictly ascending order
// At most 100,000 ids; no count, checksum or trailer; the magic alone is an
// empty index. Created 0600 and replaced whole by one atomic rename.
//
// Older versions of the store recorded ended tasks in per-task files, which
// are folded into the index whenever the folder is locked: "<id>.terminal"
// (exactly TERMINAL_MAGIC) and "<id>.blocked" (a record file moved aside;
// never read).
//
// Everything here runs only while the store holds its folder lock; every
// refusal is RecoveryStorageError.

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "app/domain/bytes.h"
#include "app/domain/datetime.h"
#include "app/storage/recovery_folder.h"

namespace kovra::recovery {

// Canonical task ids in ascending byte order.
using TerminalIds = std::set<std::string>;

// The index file's bytes; refuses more than MAX_TERMINAL_IDS ids or an id
// that breaks the task id rule (an upper-case id is written lower-cased).
Bytes encode_terminal_index(const TerminalIds& ids);

// The ids of an index file's bytes. Lines may end with LF, CR LF or a lone
// CR; the file must end with LF. One bad byte refuses the whole index
// (wrong magic, an empty, non-ASCII, non-canonical, repeated or unordered
// line, too many ids, too many bytes): nothing is repaired or skipped.
// A pure function of bytes, for fuzzing as well.
TerminalIds parse_terminal_index(std::span<const std::uint8_t> content);

// Replaces the index with one of exactly `ids` (temporary, sync, rename,
// folder sync). A failure leaves the earlier index as it was and no
// temporary behind.
void write_terminal_index(const RecoveryFolder& folder, const TerminalIds& ids);

// The ids of the index; none when no entry of its name can be seen.
TerminalIds read_terminal_index(const RecoveryFolder& folder);

// The lock-entry preparation: the index's ids plus those of every legacy
// marker, which is then folded into the index and removed. When the index
// cannot be written the markers stay and still count. Walks the whole folder
// once (at most MAX_DIRECTORY_SCAN_ENTRIES entries and MAX_DIRECTORY_BYTES in
// all) and, on the way, removes this store's own temporaries that a crash
// left behind more than STALE_TEMPORARY_SECONDS before `now`.
TerminalIds prepare_terminal_ids(const RecoveryFolder& folder, const DateTime& now);

}  // namespace kovra::recovery
