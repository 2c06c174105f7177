#include "app/transfers/checkpoint_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "app/domain/value_errors.h"
#include "app/transfers/path_forms.h"

namespace kovra::transfers {
namespace {

// The entry name of a checkpoint path inside its written parent folder.
std::string entry_name(const std::filesystem::path& path) {
  std::string name = written_name(path);
  if (name.empty()) fail_file(EISDIR, "unsafe checkpoint file");
  return name;
}

// Opens the entry `name` of `folder` for `access`, never through a link, and
// non-blocking until the caller has proven the descriptor a regular file.
posix::UniqueFd open_entry(const PinnedDirectory& folder, const std::string& name, int access) {
  posix::UniqueFd fd(::openat(folder.fd(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) fail_file(EPERM, "unsafe checkpoint file");
    fail_file(errno, "open failed");
  }
  return fd;
}

// Makes the partial's bytes durable before its name changes, so that after a
// crash the published name never holds a file whose data was only in memory.
// A body streamed by this attempt was synced by its writer instead, on the
// descriptor that wrote it.
void sync_partial_data(const PinnedDirectory& folder, const std::string& name, const FileSnapshot& tested,
                       const TransferFileOps& ops) {
  const posix::UniqueFd fd = open_entry(folder, name, O_RDONLY);
  const FileSnapshot opened = fstat_snapshot(fd.get());
  require_regular_checkpoint(opened);
  if (!opened.same_file(tested)) fail_file(EIO, "checkpoint file changed");
  ops.fdatasync(fd.get());
}

}  // namespace

Bytes CheckpointStream::read(std::size_t size) {
  Bytes bytes(size);
  std::size_t total = 0;
  while (total < size) {
    const ssize_t n = ::read(fd_.get(), bytes.data() + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_file(errno, "read failed");
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  bytes.resize(total);
  return bytes;
}

void CheckpointStream::close() {
  if (::close(fd_.release()) != 0) fail_file(errno, "close failed");
}

std::pair<posix::UniqueFd, FileSnapshot> CheckpointUse::open(const std::filesystem::path& path, CheckpointMode mode,
                                                             std::optional<std::int64_t> max_bytes) {
  const std::string name = entry_name(path);
  return with_pinned_checkpoint_directory(written_parent(path), [&](PinnedDirectory& folder) {
    const auto before = folder.entry_status(name);
    if (!before) fail_file(ENOENT, "checkpoint file missing");
    require_regular_checkpoint(*before, max_bytes);

    // Non-blocking until the descriptor is proven a regular file, so a FIFO
    // swapped in after the check cannot hang the worker. No create, truncate
    // or append flag: the file must already be there and is emptied only
    // after every check.
    const int access = mode == CheckpointMode::read ? O_RDONLY : O_WRONLY;
    posix::UniqueFd fd = open_entry(folder, name, access);
    const FileSnapshot opened = fstat_snapshot(fd.get());
    const auto after_open = folder.entry_status(name);
    if (!after_open) fail_file(EIO, "checkpoint file changed");
    require_regular_checkpoint(opened, max_bytes);
    require_regular_checkpoint(*after_open, max_bytes);
    if (!before->same_file(opened) || !opened.same_file(*after_open)) fail_file(EIO, "checkpoint file changed");

    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail_file(errno, "open failed");
    if (mode == CheckpointMode::rewrite && ::ftruncate(fd.get(), 0) != 0) fail_file(errno, "truncate failed");
    if (mode == CheckpointMode::append && ::lseek(fd.get(), 0, SEEK_END) < 0) fail_file(errno, "seek failed");
    return std::make_pair(std::move(fd), opened);
  });
}

void CheckpointUse::finish(const std::filesystem::path& path, CheckpointStream& stream, const FileSnapshot& opened) {
  const FileSnapshot final_status = fstat_snapshot(stream.fd());
  stream.close();
  const std::string name = entry_name(path);
  with_pinned_checkpoint_directory(written_parent(path), [&](PinnedDirectory& folder) {
    const auto after_use = folder.entry_status(name);
    if (!after_use) fail_file(ENOENT, "checkpoint file missing");
    require_regular_checkpoint(final_status);
    require_regular_checkpoint(*after_use);
    if (!opened.same_file(final_status) || !final_status.same_file(*after_use)) {
      fail_file(EIO, "checkpoint file changed");
    }
  });
}

Bytes read_bounded_checkpoint(const std::filesystem::path& path, std::int64_t max_bytes) {
  return open_checkpoint_file(path, CheckpointMode::read, max_bytes,
                              [&](CheckpointStream& stream, const FileSnapshot& opened) {
                                Bytes content = stream.read(static_cast<std::size_t>(max_bytes) + 1);
                                const auto count = static_cast<std::int64_t>(content.size());
                                if (count > max_bytes || count != opened.size) fail_file(EIO, "invalid checkpoint size");
                                return content;
                              });
}

std::int64_t checkpoint_size(const std::filesystem::path& path) {
  try {
    return open_checkpoint_file(path, CheckpointMode::read,
                                [](CheckpointStream&, const FileSnapshot& opened) { return std::int64_t{opened.size}; });
  } catch (const posix::FileError& error) {
    if (error.error_number() == ENOENT) return 0;
    throw;
  }
}

bool safe_checkpoint_exists(const std::filesystem::path& path) {
  const auto snapshot = lstat_snapshot(path);
  if (!snapshot) return false;
  require_regular_checkpoint(*snapshot);
  return true;
}

void safe_unlink_checkpoint(const std::filesystem::path& path, bool missing_ok) {
  const std::string name = entry_name(path);
  with_pinned_checkpoint_directory(written_parent(path), [&](PinnedDirectory& folder) {
    const auto snapshot = folder.entry_status(name);
    if (!snapshot) {
      if (missing_ok) return;
      fail_file(ENOENT, "checkpoint file missing");
    }
    require_regular_checkpoint(*snapshot);
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) fail_file(errno, "remove failed");
  });
}

void publish_verified_checkpoint(const std::filesystem::path& partial, const std::filesystem::path& destination,
                                 std::int64_t expected_size, bool replace_reserved, PublishSync sync,
                                 const TransferFileOps& ops) {
  const std::filesystem::path folder_path = written_parent(partial);
  if (folder_path != written_parent(destination)) fail_file(EXDEV, "checkpoint publish must stay in one directory");
  const std::string partial_name = entry_name(partial);
  const std::string destination_name = entry_name(destination);

  with_pinned_checkpoint_directory(folder_path, [&](PinnedDirectory& folder) {
    const auto before = folder.entry_status(partial_name);
    if (!before) fail_file(ENOENT, "checkpoint file missing");
    require_regular_checkpoint(*before);
    if (before->size <= 0) throw InvalidValue("downloaded file is empty");
    if (expected_size > 0 && before->size != expected_size) {
      throw InvalidValue("downloaded file size does not match the expected size");
    }

    const auto existing = folder.entry_status(destination_name);
    if (existing) {
      require_regular_checkpoint(*existing);
      if (!replace_reserved || existing->size != 0) fail_file(EEXIST, "download destination already exists");
    }
    if (sync == PublishSync::sync_data) sync_partial_data(folder, partial_name, *before, ops);
    before_checkpoint_rename();
    // With nothing to replace, a file that appears under the name meanwhile
    // is never overwritten.
    ops.rename(folder.fd(), partial_name, destination_name, existing.has_value());

    try {
      const auto published = folder.entry_status(destination_name);
      if (!published) fail_file(ENOENT, "checkpoint file missing");
      require_regular_checkpoint(*published);
      if (!published->same_file(*before)) fail_file(EIO, "checkpoint changed before publication");
    } catch (const posix::FileError&) {
      ::unlinkat(folder.fd(), destination_name.c_str(), 0);
      fail_file(EPERM, "unsafe checkpoint publication");
    }
    // The folder is not synced: the file's data is durable before the move,
    // and a move lost in a crash leaves the complete partial under its old name.
  });
}

}  // namespace kovra::transfers
