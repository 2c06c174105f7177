#pragma once
// Guarded access to existing partial files, checkpoint records and published
// files. Every operation refuses links, non-regular files and files with
// more than one hard link, never follows a link, works inside the folder
// guard (except checkpoint exists), and proves by file identity that the
// file it used is the file it tested.
//
// Bad content is an InvalidValue ("downloaded file is empty", "downloaded
// file size does not match the expected size"); everything unsafe, changed or
// missing is a posix::FileError.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/domain/bytes.h"
#include "app/platform/posix_file.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/transfer_file_ops.h"

namespace kovra::transfers {

enum class CheckpointMode {
  read,     // from the start
  rewrite,  // the file emptied first (after every check passed)
  append,   // after the current end
};

// Unbuffered byte access to one opened checkpoint file; owns its descriptor.
// Writes and syncs go through the download's TransferFileOps on `fd()`.
class CheckpointStream {
 public:
  explicit CheckpointStream(posix::UniqueFd fd) : fd_(std::move(fd)) {}

  // Reads up to `size` bytes; fewer only at the end of the file.
  Bytes read(std::size_t size);
  // Closes the descriptor now, reporting a failed close.
  void close();
  int fd() const { return fd_.get(); }

 private:
  posix::UniqueFd fd_;
};

// The open and the after-use check of open_checkpoint_file.
class CheckpointUse {
 public:
  static std::pair<posix::UniqueFd, FileSnapshot> open(const std::filesystem::path& path, CheckpointMode mode,
                                                       std::optional<std::int64_t> max_bytes);
  // Closes the stream, then proves that the file at `path` is still the one opened.
  static void finish(const std::filesystem::path& path, CheckpointStream& stream, const FileSnapshot& opened);
};

// Opens the existing file `path` (nothing is created) and runs
// `work(CheckpointStream&, const FileSnapshot& opened)`; `opened` is the
// status taken right after the open, before a rewrite empties the file. When
// the work returns, the file is closed and must still be the same single-link
// regular file ("checkpoint file changed" otherwise). When the work throws,
// the file is closed and the error passes unchanged.
template <typename Work>
decltype(auto) open_checkpoint_file(const std::filesystem::path& path, CheckpointMode mode,
                                    std::optional<std::int64_t> max_bytes, Work&& work) {
  auto [fd, opened] = CheckpointUse::open(path, mode, max_bytes);
  CheckpointStream stream(std::move(fd));
  if constexpr (std::is_void_v<std::invoke_result_t<Work, CheckpointStream&, const FileSnapshot&>>) {
    std::forward<Work>(work)(stream, std::as_const(opened));
    CheckpointUse::finish(path, stream, opened);
  } else {
    auto result = std::forward<Work>(work)(stream, std::as_const(opened));
    CheckpointUse::finish(path, stream, opened);
    return result;
  }
}
template <typename Work>
decltype(auto) open_checkpoint_file(const std::filesystem::path& path, CheckpointMode mode, Work&& work) {
  return open_checkpoint_file(path, mode, std::nullopt, std::forward<Work>(work));
}

// The whole content of a file of at most `max_bytes` bytes; "invalid
// checkpoint size" when it holds more or grew after it was opened.
Bytes read_bounded_checkpoint(const std::filesystem::path& path, std::int64_t max_bytes);

// Size of the file at `path`; 0 when it (or its folder) does not exist.
std::int64_t checkpoint_size(const std::filesystem::path& path);

// False when nothing has the name; an unsafe entry under it throws instead.
bool safe_checkpoint_exists(const std::filesystem::path& path);

// Removes one single-link regular file; a missing one is fine unless
// `missing_ok` is false.
void safe_unlink_checkpoint(const std::filesystem::path& path, bool missing_ok = true);

// Whether the move must first make the partial's data durable.
enum class PublishSync {
  sync_data,       // a partial that an earlier attempt left: synced before the move
  already_synced,  // its writer synced it on the descriptor that wrote it
};

// Moves the finished `partial` to `destination` in the same folder (as
// written) in one atomic step. It must be non-empty and, when
// `expected_size` > 0, of that size. An existing destination is replaced only
// when `replace_reserved` is set and it is an empty single-link regular file;
// otherwise "download destination already exists" (EEXIST). A destination
// that is not the moved file afterwards is removed ("unsafe checkpoint
// publication"). The sync and the move are made through `ops`.
void publish_verified_checkpoint(const std::filesystem::path& partial, const std::filesystem::path& destination,
                                 std::int64_t expected_size, bool replace_reserved,
                                 PublishSync sync = PublishSync::sync_data,
                                 const TransferFileOps& ops = *system_transfer_file_ops());

}  // namespace kovra::transfers
