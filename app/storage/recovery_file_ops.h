#pragma once
// The file calls of the stores that keep state on disk (the task recovery
// records, the task history, the product collection's history), behind one
// narrow interface so that tests see them in order and can make any of them
// fail (a full disk, a read-only folder) or stop the process between two of
// them. The recovery store makes no other file call.
//
// Every failure is a posix::FileError carrying the system's error number.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/platform/sibling_temporary.h"

namespace kovra::recovery {

class RecoveryFileOps {
 public:
  virtual ~RecoveryFileOps() = default;

  // Status without following a final link; nothing for ENOENT and ENOTDIR.
  virtual std::optional<struct stat> lstat(const std::filesystem::path& path) const;
  // Status following links; nothing for ENOENT, ENOTDIR and ELOOP.
  virtual std::optional<struct stat> stat(const std::filesystem::path& path) const;
  virtual struct stat fstat(int fd) const;

  // open(2); O_CLOEXEC is always added. Returns the descriptor.
  virtual int open(const std::filesystem::path& path, int flags, mode_t mode = 0) const;
  // Reads at most `size` bytes; 0 at the end of the file.
  virtual std::size_t read(int fd, std::uint8_t* data, std::size_t size) const;
  // pread(2): at most `size` bytes from `offset`; 0 at the end of the file.
  virtual std::size_t read_at(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) const;
  virtual void write_all(int fd, const std::uint8_t* data, std::size_t size) const;
  virtual void fsync(int fd) const;
  virtual void close(int fd) const;
  // Moves the file pointer back to the start.
  virtual void rewind(int fd) const;
  // flock(LOCK_EX | LOCK_NB); false when another description holds the lock.
  virtual bool try_lock_exclusive(int fd) const;
  virtual void unlock(int fd) const;

  // posix::create_locked_temporary: the temporary that `fresh_path` names,
  // created exclusively with `mode` and locked.
  virtual posix::LockedTemporary create_locked_temporary(const std::function<std::filesystem::path()>& fresh_path,
                                                         unsigned mode) const;
  // rename(2): replaces whatever file is at `to`.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // unlink(2); a missing entry is a FileError with ENOENT.
  virtual void unlink(const std::filesystem::path& path) const;
  // mkdir(2) of one folder.
  virtual void make_directory(const std::filesystem::path& path, mode_t mode) const;
  virtual void sync_directory(const std::filesystem::path& path) const;
  // The names in a folder ("." and ".." left out) in the system's order,
  // stopping after `max_names` names.
  virtual std::vector<std::string> list_directory(const std::filesystem::path& path, std::size_t max_names) const;
};

// The plain POSIX calls.
std::shared_ptr<const RecoveryFileOps> system_recovery_file_ops();

}  // namespace kovra::recovery
