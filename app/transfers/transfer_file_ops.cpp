/*
 * Implements the default file operations as direct POSIX calls, turning each failure into a
 * posix::FileError with the system's error number. Calls that exist only on Linux do nothing
 * elsewhere, and fdatasync falls back to fsync there. One shared instance serves every caller.
 */
#include "app/transfers/transfer_file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/posix_file.h"

namespace kovra::transfers {
namespace {

[[noreturn]] void fail(int error_number, const char* operation) { throw posix::FileError(error_number, operation); }

}  // namespace

void TransferFileOps::write_all(int fd, const std::uint8_t* data, std::size_t size) const {
  posix::write_all(fd, data, size);
}

void TransferFileOps::sync_file_range(int fd, std::int64_t offset, std::int64_t size, unsigned int flags) const {
#if defined(__linux__)
  // sync_file_range reports through errno, so the loop repeats only on EINTR and throws on any
  // other error.
  while (::sync_file_range(fd, offset, size, flags) != 0) {
    if (errno != EINTR) fail(errno, "sync_file_range failed");
  }
#else
  (void)fd;
  (void)offset;
  (void)size;
  (void)flags;
#endif
}

void TransferFileOps::posix_fadvise(int fd, std::int64_t offset, std::int64_t size, int advice) const {
#if defined(__linux__)
  // posix_fadvise returns its error number instead of setting errno, so the returned value is what
  // is thrown.
  if (const int error = ::posix_fadvise(fd, offset, size, advice); error != 0) fail(error, "posix_fadvise failed");
#else
  (void)fd;
  (void)offset;
  (void)size;
  (void)advice;
#endif
}

void TransferFileOps::fdatasync(int fd) const {
#if defined(__linux__)
  if (::fdatasync(fd) != 0) fail(errno, "sync failed");
#else
  if (::fsync(fd) != 0) fail(errno, "sync failed");
#endif
}

void TransferFileOps::fsync(int fd) const {
  if (::fsync(fd) != 0) fail(errno, "sync failed");
}

void TransferFileOps::rename(int folder_fd, const std::string& from, const std::string& to, bool replace) const {
  // Without replace, posix::rename_no_replace_at fails with EEXIST when the target exists; with
  // it, renameat overwrites in one step.
  if (!replace) {
    posix::rename_no_replace_at(folder_fd, from, folder_fd, to);
  } else if (::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) != 0) {
    fail(errno, "rename failed");
  }
}

void TransferFileOps::waiting_for_disk() const {}

const std::shared_ptr<const TransferFileOps>& system_transfer_file_ops() {
  // A function-local static, built once on the first call even with several threads; every caller
  // gets the same object.
  static const std::shared_ptr<const TransferFileOps> ops = std::make_shared<const TransferFileOps>();
  return ops;
}

}  // namespace kovra::transfers
