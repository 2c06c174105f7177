#pragma once
// One level of undo, and the report of what the journal says is in effect.

#include <vector>

#include "app/rename/no_replace_move.h"
#include "app/rename/rename_journal.h"
#include "app/rename/rename_records.h"
#include "app/rename/run_controls.h"

namespace kovra::rename {

// Moves the last batch's renamed files back, last renamed first, under the
// journal lock and with the same checks and exclusive move as a rename. Each
// result leads from the renamed file to the restored name. With nothing to
// restore: no items and "没有可撤销的改名记录". A busy or unusable journal
// raises nothing: no items, `journal_available` false and the reason.
RenameBatchResult undo_last_batch(const RenameJournal& journal, const RunControls& controls,
                                  const MoveHooks* hooks = nullptr);

// The renames in effect according to the journal, and whether undo can run.
struct JournalState {
  // One RenameResult(from, to, "success", "文件名已同步") per applied row of the
  // last batch whose file still carries its identity at `to`, in row order:
  // a renamed row from its old to its new name, an undone row the reverse.
  std::vector<RenameResult> mappings;
  bool undo_available = false;  // a row of the last batch is renamed and not undone
};

// Takes no lock and writes nothing; throws RenameJournalError when the
// journal cannot be read or settled.
JournalState read_journal_state(const RenameJournal& journal);

}  // namespace kovra::rename
