#pragma once
// Renames the "ready" rows of a preview plan in place, crash-safely: each
// file's journal row is saved before the file moves and saved again with the
// outcome after, all under the journal's operation lock.

#include <vector>

#include "app/rename/no_replace_move.h"
#include "app/rename/rename_journal.h"
#include "app/rename/rename_records.h"
#include "app/rename/run_controls.h"

namespace kovra::rename {

// One result per entry, in plan order. A busy or unusable journal, more than
// JOURNAL_MAX_ENTRIES entries, or a batch whose journal would outgrow
// JOURNAL_MAX_BYTES raise nothing: every entry comes back "error" with the
// reason, which is also the batch message, and `journal_available` is false.
// A failed journal save stops the batch (no further file moves) with the
// reason as the batch message. Other unexpected errors propagate.
RenameBatchResult execute_batch(const RenameJournal& journal, const std::vector<RenameEntry>& entries,
                                const RunControls& controls, const MoveHooks* hooks = nullptr);

}  // namespace kovra::rename
