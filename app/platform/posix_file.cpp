/*
 * Wraps POSIX calls into the file operations the stores use, each turning a failed call into
 * FileError with its errno. Reads check the opened descriptor before reading and stop one byte
 * past their limit; atomic writes go through a locked sibling temporary from sibling_temporary.h
 * that is synced, renamed over the target and followed by a folder sync.
 */
#include "app/platform/posix_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/domain/text.h"
#include "app/platform/sibling_temporary.h"

#if defined(__APPLE__)
#include <stdio.h>  // renameatx_np, RENAME_EXCL
#endif

namespace kovra::posix {
namespace {

[[noreturn]] void fail(int error_number, const char* operation) { throw FileError(error_number, operation); }

}  // namespace

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    // Short writes advance by the count written; EINTR retries without counting anything.
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write failed");
    }
    written += static_cast<std::size_t>(n);
  }
}

// ENOTDIR counts too: a path component that is not a folder also means the path is not there.
bool FileError::not_found() const { return error_number_ == ENOENT || error_number_ == ENOTDIR; }

void UniqueFd::reset(int fd) {
  // Closes the descriptor held before taking the new one; reset(-1) only closes.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Bytes read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) fail(errno, "open failed");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(errno, "stat failed");
  // Checked on the open descriptor, so the file tested is the very one read.
  if (!S_ISREG(info.st_mode)) fail(EFTYPE_NOT_REGULAR, "not a regular file");
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > max_bytes) fail(EFBIG, "file too large");

  // Read up to one byte past the limit so that a file that grew after fstat
  // is still refused.
  Bytes bytes;
  // With limit 4096, a 10-byte file fills 10 of 11 bytes and the next read gives 0; had it grown,
  // the buffer fills, doubles up to 4097, and a full 4097 breaks out and fails with EFBIG.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t total = 0;
  while (true) {
    if (total == bytes.size()) {
      if (bytes.size() > max_bytes) break;
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Partial contents are cleared before the error leaves.
      wipe(bytes);
      fail(errno, "read failed");
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > max_bytes) {
    wipe(bytes);
    fail(EFBIG, "file too large");
  }
  bytes.resize(total);
  return bytes;
}

void sync_directory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail(errno, "open folder failed");
  if (::fsync(fd.get()) != 0) fail(errno, "folder sync failed");
}

std::string random_name_part() {
  std::uint8_t bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fail(EIO, "random source unavailable");
  return text::lower_hex(bytes, sizeof bytes);
}

void write_private_file_atomically(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  // What a write killed before its move left behind goes first.
  remove_leftover_temporaries(path, PRIVATE_TEMPORARY_DIGITS);
  LockedTemporary temporary = create_locked_temporary(
      [&] { return directory / ("." + name + "." + random_name_part() + ".tmp"); }, 0600);
  try {
    // open's mode passes through the umask, so fchmod makes the mode exactly 0600.
    if (::fchmod(temporary.fd.get(), 0600) != 0) fail(errno, "chmod failed");
    write_all(temporary.fd.get(), data, size);
    // Synced before the rename, so the target never names a file whose bytes may not be on disk.
    if (::fsync(temporary.fd.get()) != 0) fail(errno, "sync failed");
    // Still locked while it moves, so no clean-up takes it meanwhile; its
    // bytes are on disk already, whatever the close says afterwards.
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) fail(errno, "rename failed");
  } catch (...) {
    ::unlink(temporary.path.c_str());
    throw;
  }
  temporary.fd.reset();
  // Makes the rename itself durable.
  sync_directory(directory);
}

void rename_no_replace_at(int from_dir_fd, const std::string& from_name, int to_dir_fd, const std::string& to_name) {
#if defined(__linux__)
  // Fails with EEXIST instead of replacing an existing target.
  if (::renameat2(from_dir_fd, from_name.c_str(), to_dir_fd, to_name.c_str(), RENAME_NOREPLACE) != 0) {
    fail(errno, "exclusive rename failed");
  }
#elif defined(__APPLE__)
  if (::renameatx_np(from_dir_fd, from_name.c_str(), to_dir_fd, to_name.c_str(), RENAME_EXCL) != 0) {
    fail(errno, "exclusive rename failed");
  }
#else
#error "no exclusive rename on this system"
#endif
}

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // AT_FDCWD resolves relative paths against the working directory, as rename would.
  rename_no_replace_at(AT_FDCWD, from.string(), AT_FDCWD, to.string());
}

void remove_file_if_present(const std::filesystem::path& path) {
  // ENOENT counts as done, so removing twice is no error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(errno, "remove failed");
}

}  // namespace kovra::posix
