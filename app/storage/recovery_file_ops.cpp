/*
 * Wraps each POSIX file call the recovery stores make in a virtual method that turns a failure
 * into a posix::FileError carrying errno, so a test double can override any single call. Lookups
 * that find nothing return an empty optional instead of throwing, and the read calls retry on
 * EINTR. The directory listing closes its stream on every way out. The system instance is one
 * shared object created on first use.
 */
#include "app/storage/recovery_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovra::recovery {
namespace {

// Marked noreturn so the methods below that end with a call here need no return after it; the
// error number is passed in so a caller can save errno before another call overwrites it.
[[noreturn]] void fail(int error_number, const char* operation) { throw posix::FileError(error_number, operation); }

}  // namespace

std::optional<struct stat> RecoveryFileOps::lstat(const std::filesystem::path& path) const {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return status;
  // A missing entry or a path component that is not a folder counts as nothing there; ELOOP still
  // throws here, unlike in stat below.
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  fail(errno, "lstat failed");
}

std::optional<struct stat> RecoveryFileOps::stat(const std::filesystem::path& path) const {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return status;
  // ELOOP also counts as nothing here, since a link loop or too many links leaves no target to
  // report on.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
  fail(errno, "stat failed");
}

struct stat RecoveryFileOps::fstat(int fd) const {
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail(errno, "fstat failed");
  return status;
}

int RecoveryFileOps::open(const std::filesystem::path& path, int flags, mode_t mode) const {
  // O_CLOEXEC is forced on so a descriptor is never inherited across exec by a child process.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) fail(errno, "open failed");
  return fd;
}

std::size_t RecoveryFileOps::read(int fd, std::uint8_t* data, std::size_t size) const {
  while (true) {
    // A signal that interrupts the call before any byte arrives gives EINTR and the loop tries
    // again; a short count is returned as it is, so callers loop for the full size.
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail(errno, "read failed");
  }
}

std::size_t RecoveryFileOps::read_at(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) const {
  while (true) {
    // Unlike read, pread leaves the descriptor's file offset where it was.
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail(errno, "read failed");
  }
}

void RecoveryFileOps::write_all(int fd, const std::uint8_t* data, std::size_t size) const {
  posix::write_all(fd, data, size);
}

void RecoveryFileOps::fsync(int fd) const {
  if (::fsync(fd) != 0) fail(errno, "fsync failed");
}

void RecoveryFileOps::close(int fd) const {
  // EINTR is neither reported nor retried, so a close interrupted by a signal counts as done.
  if (::close(fd) != 0 && errno != EINTR) fail(errno, "close failed");
}

void RecoveryFileOps::rewind(int fd) const {
  if (::lseek(fd, 0, SEEK_SET) < 0) fail(errno, "seek failed");
}

bool RecoveryFileOps::try_lock_exclusive(int fd) const {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  // EINTR is reported as held elsewhere, so the caller's retry loop, not this method, decides
  // whether to try again.
  if (errno == EWOULDBLOCK || errno == EINTR) return false;
  fail(errno, "lock failed");
}

void RecoveryFileOps::unlock(int fd) const {
  if (::flock(fd, LOCK_UN) != 0) fail(errno, "unlock failed");
}

posix::LockedTemporary RecoveryFileOps::create_locked_temporary(
    const std::function<std::filesystem::path()>& fresh_path, unsigned mode) const {
  return posix::create_locked_temporary(fresh_path, mode);
}

void RecoveryFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "rename failed");
}

void RecoveryFileOps::unlink(const std::filesystem::path& path) const {
  if (::unlink(path.c_str()) != 0) fail(errno, "unlink failed");
}

void RecoveryFileOps::make_directory(const std::filesystem::path& path, mode_t mode) const {
  if (::mkdir(path.c_str(), mode) != 0) fail(errno, "mkdir failed");
}

void RecoveryFileOps::sync_directory(const std::filesystem::path& path) const { posix::sync_directory(path); }

std::vector<std::string> RecoveryFileOps::list_directory(const std::filesystem::path& path,
                                                         std::size_t max_names) const {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) fail(errno, "opendir failed");
  std::vector<std::string> names;
  // With max_names 3 and five entries, three names come back without reading on;
  // scan_recovery_paths asks for one more than its cap to learn that the cap was passed.
  while (names.size() < max_names) {
    // readdir returns null both at the end and on an error; clearing errno first is the only way
    // to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      // Saved before closedir, which may itself set errno.
      const int error = errno;
      ::closedir(folder);
      if (error != 0) fail(error, "readdir failed");
      return names;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  return names;
}

std::shared_ptr<const RecoveryFileOps> system_recovery_file_ops() {
  // A function-local static is built once, even under concurrent first calls, and every call
  // shares that one const instance.
  static const auto ops = std::make_shared<const RecoveryFileOps>();
  return ops;
}

}  // namespace kovra::recovery
