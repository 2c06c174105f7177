#pragma once
// The only component that renames the user's files: runs a preview plan's
// renames, undoes the last batch and reports what the journal holds, all
// through one rename journal. Every call runs on the caller's thread (the
// batch rename controller's single worker); execute and undo hold the
// journal's operation lock for their whole run, so a second run, in this
// process or another, is refused at once as busy.

#include <filesystem>
#include <vector>

#include "app/build_flavour.h"
#include "app/rename/no_replace_move.h"
#include "app/rename/rename_journal.h"
#include "app/rename/rename_records.h"
#include "app/rename/rename_undo.h"
#include "app/rename/run_controls.h"

namespace kovra::rename {

#if !KOVRA_PACKAGED_BUILD
// Development seams for tests: hooks inside every journal save and every move.
struct RenameServiceSeams {
  JournalHooks journal;
  MoveHooks move;
};
#endif

class BatchRenameService {
 public:
  // Keeps the journal of that path; touches no file.
  explicit BatchRenameService(std::filesystem::path journal_path);
#if !KOVRA_PACKAGED_BUILD
  BatchRenameService(std::filesystem::path journal_path, RenameServiceSeams seams);
#endif

  const RenameJournal& journal() const { return journal_; }

  // Renames the plan's "ready" entries in order; one result per entry (see
  // execute_batch in rename_execution.h).
  RenameBatchResult execute(const std::vector<RenameEntry>& entries, const RunControls& controls = {}) const;

  // Restores the former names of the last batch (see undo_last_batch).
  RenameBatchResult undo(const RunControls& controls = {}) const;

  // Whether the journal's last batch still holds a renamed row; false when
  // the journal cannot be read or settled.
  bool can_undo() const;

  // The renames in effect, for the download history; throws RenameJournalError.
  JournalState read_journal_state() const;

 private:
  RenameJournal journal_;
  MoveHooks move_hooks_;  // stays empty in a packaged build
};

}  // namespace kovra::rename
