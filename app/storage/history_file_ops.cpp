/*
 * Holds the system implementations behind HistoryFileOps. Each virtual forwards to a posix helper
 * or to a single system call and reports failure as posix::FileError carrying errno.
 */
#include "app/storage/history_file_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/platform/posix_file.h"

namespace kovra {

posix::LockedTemporary HistoryFileOps::create_temporary(const std::function<std::filesystem::path()>& fresh_path,
                                                        unsigned mode) const {
  return posix::create_locked_temporary(fresh_path, mode);
}

void HistoryFileOps::write_all(int fd, const char* data, std::size_t size) const {
  posix::write_all(fd, reinterpret_cast<const std::uint8_t*>(data), size);
}

std::size_t HistoryFileOps::read_at(int fd, char* into, std::size_t size, std::uint64_t offset) const {
  while (true) {
    // Retries only after EINTR. Any other error is thrown, and a return of 0 means the end of the
    // file.
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw posix::FileError(errno, "read failed");
  }
}

void HistoryFileOps::fsync(int fd) const {
  if (::fsync(fd) != 0) throw posix::FileError(errno, "sync failed");
}

void HistoryFileOps::replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw posix::FileError(errno, "rename failed");
}

const std::shared_ptr<const HistoryFileOps>& system_history_file_ops() {
  // A single instance, built on first use and shared by every caller; the function-local static
  // makes its construction thread-safe.
  static const std::shared_ptr<const HistoryFileOps> ops = std::make_shared<const HistoryFileOps>();
  return ops;
}

}  // namespace kovra
