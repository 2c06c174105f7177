/*
 * Wraps one rename journal and the move hooks so callers need not pass them. execute and undo hand
 * both, unchanged, to execute_batch and undo_last_batch, and the journal queries go through the
 * same journal.
 */
#include "app/rename/batch_rename_service.h"

#include <stdexcept>
#include <system_error>

#include "app/rename/rename_execution.h"

namespace kovra::rename {

BatchRenameService::BatchRenameService(std::filesystem::path journal_path) : journal_(std::move(journal_path)) {}

#if !KOVRA_PACKAGED_BUILD
BatchRenameService::BatchRenameService(std::filesystem::path journal_path, RenameServiceSeams seams)
    : journal_(std::move(journal_path), std::move(seams.journal)), move_hooks_(std::move(seams.move)) {}
#endif

RenameBatchResult BatchRenameService::execute(const std::vector<RenameEntry>& entries,
                                              const RunControls& controls) const {
  // Passing the hook object is harmless in a packaged build, where it is never filled.
  return execute_batch(journal_, entries, controls, &move_hooks_);
}

RenameBatchResult BatchRenameService::undo(const RunControls& controls) const {
  return undo_last_batch(journal_, controls, &move_hooks_);
}

bool BatchRenameService::can_undo() const {
  // Only the listed exception types become false; std::invalid_argument is a std::logic_error, and
  // an exception of any other type propagates to the caller.
  try {
    return read_journal_state().undo_available;
  } catch (const posix::FileError&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::invalid_argument&) {
    return false;
  } catch (const std::logic_error&) {
    return false;
  }
}

// The rename:: qualifier selects the free function, not this member.
JournalState BatchRenameService::read_journal_state() const { return rename::read_journal_state(journal_); }

}  // namespace kovra::rename
