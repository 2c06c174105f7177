#pragma once
// Settles, from what is on disk, the rows that a crash left half done. The
// rename, the undo and the journal read all start here. It takes no lock and
// writes nothing: the settlements reach the file with the next save.

#include "app/rename/rename_journal.h"

namespace kovra::rename {

// The loaded journal with every "pending" and "undo_pending" row of the
// current batch settled, the batch before brought back when the current one
// holds no "done" or "undone" row, and "previous" null. Throws the load's
// RenameJournalError, or RenameJournalError when a row has unsafe paths or
// its state cannot be told from the disk.
JournalDocument reconcile(const RenameJournal& journal);

}  // namespace kovra::rename
