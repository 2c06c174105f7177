#pragma once
// The two kinds of failure of the rename engine, which callers tell apart:
// an OS error (posix::FileError: a file call failed, with its errno) and a
// value error (RenameValueError: a path, file or name is refused; its text is
// a Chinese message shown unchanged). The journal's errors belong to the OS
// family, so a handler for file-system errors handles them too; a handler
// for RenameJournalBusy must come before one for RenameJournalError.

#include <cerrno>
#include <stdexcept>
#include <string>

#include "app/platform/posix_file.h"

namespace kovra::rename {

// A path, file or name refused by the rename rules.
class RenameValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The rename journal cannot be used; the text is a Chinese message. When it
// wraps another failure, that failure is its nested cause
// (std::throw_with_nested).
class RenameJournalError : public posix::FileError {
 public:
  explicit RenameJournalError(const std::string& message, int error_number = EIO)
      : posix::FileError(error_number, message) {}
};

// Another rename or undo, in this process or another, holds the journal.
class RenameJournalBusy : public RenameJournalError {
 public:
  RenameJournalBusy() : RenameJournalError("已有改名或撤销操作正在进行", EWOULDBLOCK) {}
};

// The exclusive move happened and the file was verified under its new name,
// but the old name was taken again before the after-check, so the file could
// not be moved back: it stays, as the caller must record, under the new name.
class MoveKeptAtTarget : public posix::FileError {
 public:
  explicit MoveKeptAtTarget(const std::string& message) : posix::FileError(EEXIST, message) {}
};

}  // namespace kovra::rename
