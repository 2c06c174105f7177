/*
 * Reads a recovery file whole, but only while it stays one regular file of unchanged size within
 * the cap. read_checked compares device and inode across the first lstat, fstat on the opened
 * descriptor, fstat after the read and a last lstat, and any mismatch or size change raises
 * BoundedReadRefused. read_bounded_regular_file turns posix::FileError from the file operations
 * into RecoveryStorageError; other exceptions pass unchanged.
 */
#include "app/storage/recovery_bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kovra::recovery {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct stat lstat_or_fail(const RecoveryFileOps& ops, const std::filesystem::path& path) {
  const auto status = ops.lstat(path);
  if (!status) throw RecoveryStorageError();
  return *status;
}

Bytes read_checked(const RecoveryFileOps& ops, const std::filesystem::path& path, std::size_t max_bytes) {
  const struct stat before = lstat_or_fail(ops, path);
  // Links and non-regular files are refused from lstat alone, before any open.
  if (S_ISLNK(before.st_mode) || !S_ISREG(before.st_mode) || before.st_size < 0 ||
      static_cast<std::uint64_t>(before.st_size) > max_bytes) {
    throw BoundedReadRefused();
  }

  // O_NONBLOCK keeps a FIFO planted after the first look from blocking the open.
  int fd = ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  Bytes content;
  try {
    const struct stat opened = ops.fstat(fd);
    const struct stat after_open = lstat_or_fail(ops, path);
    if (!S_ISREG(opened.st_mode) || opened.st_size != before.st_size || !same_file(before, opened) ||
        !same_file(opened, after_open)) {
      throw BoundedReadRefused();
    }
    // Read one byte past the cap at most, so a file that grew is noticed
    // without holding more than that.
    const std::size_t limit = max_bytes + 1;
    // Example: with a cap of 100 and a size of 40, the buffer starts at 41, so a 41st byte read
    // shows that the file grew. At size 100 it starts at 101, the limit.
    content.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(opened.st_size) + 1));
    std::size_t total = 0;
    while (total < limit) {
      if (total == content.size()) content.resize(std::min(limit, content.size() * 2 + 1));
      const std::size_t n = ops.read(fd, content.data() + total, content.size() - total);
      if (n == 0) break;
      total += n;
    }
    content.resize(total);
    const struct stat final_status = ops.fstat(fd);
    const int closing = fd;
    // Cleared before closing so that the catch block does not close the descriptor again if close
    // throws.
    fd = -1;
    ops.close(closing);
    const struct stat after_read = lstat_or_fail(ops, path);
    if (total > max_bytes || total != static_cast<std::size_t>(opened.st_size) ||
        final_status.st_size != opened.st_size || !same_file(opened, final_status) ||
        !same_file(final_status, after_read)) {
      throw BoundedReadRefused();
    }
  } catch (...) {
    // Partial content is wiped on any failure.
    wipe(content);
    if (fd >= 0) {
      try {
        ops.close(fd);
      } catch (...) {
        // The first failure is the one raised.
      }
    }
    throw;
  }
  return content;
}

}  // namespace

Bytes read_bounded_regular_file(const RecoveryFileOps& ops, const std::filesystem::path& path, std::size_t max_bytes) {
  try {
    return read_checked(ops, path, max_bytes);
  } catch (const RecoveryStorageError&) {
    throw;
  } catch (const posix::FileError&) {
    throw RecoveryStorageError();
  }
}

}  // namespace kovra::recovery
