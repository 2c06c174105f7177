#pragma once
// The file calls with which the task history's store writes its file: the
// temporary's creation, its writes, the reads of the file it copies
// unchanged tasks from, the sync and the move over the history file. They
// sit behind one narrow interface so that tests see them in order (the sync
// before the move) and can fail any of them, as a failing or full disk
// would; the system's calls cost one virtual call each.
//
// Every failure is a posix::FileError carrying the system's error number.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/platform/sibling_temporary.h"

namespace kovra {

class HistoryFileOps {
 public:
  virtual ~HistoryFileOps() = default;

  // posix::create_locked_temporary: the temporary that `fresh_path` names,
  // created exclusively with `mode` and locked.
  virtual posix::LockedTemporary create_temporary(const std::function<std::filesystem::path()>& fresh_path,
                                                  unsigned mode) const;
  // Writes all of `data` at the descriptor's position, going on after a
  // short write or a signal.
  virtual void write_all(int fd, const char* data, std::size_t size) const;
  // pread(2) of up to `size` bytes from `offset`, retried after a signal;
  // the count read, 0 at the file's end.
  virtual std::size_t read_at(int fd, char* into, std::size_t size, std::uint64_t offset) const;
  virtual void fsync(int fd) const;
  // Moves `from` over `to` in one step (rename(2)).
  virtual void replace(const std::filesystem::path& from, const std::filesystem::path& to) const;
};

// The plain system calls.
const std::shared_ptr<const HistoryFileOps>& system_history_file_ops();

}  // namespace kovra
