#pragma once
// The few POSIX file operations the stores share: reads that refuse links and
// non-regular files and stop at a limit, private atomic replacement, folder
// syncs and a rename that never replaces an existing name.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/domain/bytes.h"

namespace kovra::posix {

// A failed file operation; `error_number` is the errno value, or one of the
// extra codes below.
class FileError : public std::runtime_error {
 public:
  FileError(int error_number, const std::string& what) : std::runtime_error(what), error_number_(error_number) {}
  int error_number() const { return error_number_; }
  bool not_found() const;

 private:
  int error_number_;
};

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Identity of a file as (device, inode).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Reads a whole regular file without following a final symbolic link and
// without blocking on a FIFO: open with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
// fstat the descriptor (regular file, at most `max_bytes`), then read.
// Throws FileError: errno of the failed call, ELOOP for a link, EFTYPE_NOT_REGULAR
// for a non-regular file, EFBIG when larger than the limit.
Bytes read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

inline constexpr int EFTYPE_NOT_REGULAR = 10001;

// Replaces `path` atomically with `bytes`: an exclusive owner-only (0600)
// sibling temporary ("." + name + "." + 16 hex digits + ".tmp", locked while
// it lives) is written, flushed and synced, moved over the target, and the
// folder is synced. The temporary never survives a failure, and what a
// write killed before its move left behind is removed by the next write
// (sibling_temporary.h).
inline constexpr std::size_t PRIVATE_TEMPORARY_DIGITS = 16;
void write_private_file_atomically(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
inline void write_private_file_atomically(const std::filesystem::path& path, const Bytes& bytes) {
  write_private_file_atomically(path, bytes.data(), bytes.size());
}

// Writes all of `data` to `fd`, going on after writes cut short by a signal.
// Throws FileError with the errno of a failed write.
void write_all(int fd, const std::uint8_t* data, std::size_t size);
inline void write_all(int fd, std::string_view data) {
  write_all(fd, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Syncs a folder so that renames and creations in it reach the disk.
void sync_directory(const std::filesystem::path& directory);

// Moves `from` to `to` only when `to` does not exist (EEXIST otherwise), in
// one atomic step. There is no fallback to a rename that could replace.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
void rename_no_replace_at(int from_dir_fd, const std::string& from_name, int to_dir_fd, const std::string& to_name);

// Removes a file if it is there; a missing file is no error.
void remove_file_if_present(const std::filesystem::path& path);

// A random name part for temporaries (16 lower-case hexadecimal digits).
std::string random_name_part();

}  // namespace kovra::posix
