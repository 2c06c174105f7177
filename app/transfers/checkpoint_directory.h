#pragma once
// Folder-level safety of the download files: every folder on the path to the
// output folder must be a real directory, never a symbolic link, and must
// stay the same directory while a file operation runs inside it.
//
// Every refusal here is a posix::FileError ("unsafe checkpoint directory",
// "checkpoint directory changed", "unsafe checkpoint file" or the system's own
// error); the transfer engine reports such errors as local failures.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/build_flavour.h"

namespace kovra::transfers {

// The reparse-point bit of Windows file attributes; POSIX snapshots never carry it.
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// What a status read tells about one file.
struct FileSnapshot {
  mode_t mode = 0;
  posix::FileIdentity identity;
  nlink_t links = 0;
  off_t size = 0;
  std::uint32_t file_attributes = 0;

  static FileSnapshot from(const struct stat& status);
  // Two snapshots denote the same file when device and inode agree; nothing else counts.
  bool same_file(const FileSnapshot& other) const { return identity == other.identity; }
};

// Throws posix::FileError(error_number, message).
[[noreturn]] void fail_file(int error_number, const char* message);

// Status of `path` without following a final link; nothing when it does not exist.
std::optional<FileSnapshot> lstat_snapshot(const std::filesystem::path& path);
FileSnapshot fstat_snapshot(int fd);

bool is_reparse_snapshot(const FileSnapshot& snapshot);
// Refuses with "unsafe checkpoint directory" anything but a real directory.
void require_safe_directory_snapshot(const FileSnapshot& snapshot);
// Refuses with "unsafe checkpoint file" a link, a non-regular file, a file
// with more than one hard link, a negative size, or a size above `max_bytes`.
void require_regular_checkpoint(const FileSnapshot& snapshot, std::optional<std::int64_t> max_bytes = std::nullopt);

// A folder proven safe from the root down. File operations inside it go
// through `fd()` with plain entry names, so a folder of the chain that is
// swapped meanwhile cannot redirect them; the swap is reported on exit.
class PinnedDirectory {
 public:
  PinnedDirectory(PinnedDirectory&&) = default;

  // The folder's absolute path, "." and ".." folded as text.
  const std::filesystem::path& path() const { return path_; }
  // A descriptor of the folder itself, for the *at() calls.
  int fd() const { return fd_.get(); }
  // No-follow status of one entry of the folder; nothing when it is missing.
  std::optional<FileSnapshot> entry_status(const std::string& name) const;
  // Makes renames and creations inside the folder durable.
  void sync() const;

 private:
  PinnedDirectory() = default;
  static PinnedDirectory enter(const std::filesystem::path& directory);
  void check_unchanged() const;

  template <typename Work>
  friend decltype(auto) with_pinned_checkpoint_directory(const std::filesystem::path& directory, Work&& work);

  std::filesystem::path path_;
  std::vector<std::pair<std::filesystem::path, FileSnapshot>> pins_;
  posix::UniqueFd fd_;
};

// Runs `work(PinnedDirectory&)` inside the folder guard of `directory`. On
// entry every folder of the chain must exist and be a real directory. When
// the work returns, every folder is checked again and must be the same
// directory ("checkpoint directory changed" otherwise); when the work throws,
// its error passes unchanged and no exit check is made.
template <typename Work>
decltype(auto) with_pinned_checkpoint_directory(const std::filesystem::path& directory, Work&& work) {
  PinnedDirectory pinned = PinnedDirectory::enter(directory);
  if constexpr (std::is_void_v<std::invoke_result_t<Work, PinnedDirectory&>>) {
    std::forward<Work>(work)(pinned);
    pinned.check_unchanged();
  } else {
    auto result = std::forward<Work>(work)(pinned);
    pinned.check_unchanged();
    return result;
  }
}

// Creates the output folder when missing, one level at a time and each only
// after its parent was proven safe, and proves every folder of its chain a
// real directory.
void ensure_safe_output_directory(const std::filesystem::path& directory);

// Proves that files can be made in the (safe, existing) output folder: a
// probe file is created exclusively in it and removed again. A folder that
// refuses (read-only, immutable, a full or read-only file system) gives a
// posix::FileError before anything depends on it.
void probe_output_directory_writable(const std::filesystem::path& directory);

// Runs after the checks and before the renames of a checkpoint move, a
// record replacement or a publication. A development seam lets tests race those renames; a packaged build
// has none and this does nothing.
void before_checkpoint_rename();
#if !KOVRA_PACKAGED_BUILD
void set_before_checkpoint_rename_hook(std::function<void()> hook);
#endif

}  // namespace kovra::transfers
