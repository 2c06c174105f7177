/*
 * Turns task ids into file names in the recovery folder, checks entries for links and kind before
 * they are used, creates the folder chain and writes files by temporary and rename. Every file
 * call goes through the shared RecoveryFileOps, so RecoveryFolder holds only the folder path and
 * that pointer. is_own_temporary_name parses exactly the names write_atomically builds from
 * random_temporary_part, so the two must change together. OpenFile closes a descriptor that an
 * exception leaves open.
 */
#include "app/storage/recovery_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "app/domain/errors.h"
#include "app/domain/recovery.h"
#include "app/domain/text.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {
namespace {

// Closes a descriptor through the file calls unless it was handed on.
class OpenFile {
 public:
  OpenFile(const RecoveryFileOps& ops, int fd) : ops_(ops), fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // A close failure during unwinding is dropped, so it cannot replace the exception in flight or
  // escape a destructor.
  ~OpenFile() {
    if (fd_ < 0) return;
    try {
      ops_.close(fd_);
    } catch (...) {
      // The first failure is the one that counts.
    }
  }
  int get() const { return fd_; }
  // The descriptor is marked as handed on before closing, so a failing close throws to the caller
  // and the destructor does not close it again.
  void close() {
    const int fd = fd_;
    fd_ = -1;
    ops_.close(fd);
  }

 private:
  const RecoveryFileOps& ops_;
  int fd_;
};

}  // namespace

std::string canonical_task_id_or_refuse(std::string_view task_id) {
  auto canonical = canonical_recovery_task_id(task_id);
  // Text the id rule rejects ends the operation here, before any path is built from it.
  if (!canonical) throw RecoveryStorageError();
  return std::move(*canonical);
}

std::string random_temporary_part() {
  std::string digits = text::new_uuid4();
  // Removing the hyphens leaves the 32 digits that is_own_temporary_name expects.
  std::erase(digits, '-');
  return digits;
}

bool is_own_temporary_name(std::string_view name) {
  // The shortest name checked is the leading dot, the separating dot, 32 digits and the suffix;
  // anything shorter is rejected before the substrings below could reach out of range.
  if (name.size() < 1 + 1 + 32 + TEMPORARY_SUFFIX.size() || name.front() != '.' || !name.ends_with(TEMPORARY_SUFFIX)) {
    return false;
  }
  const std::string_view without_suffix = name.substr(0, name.size() - TEMPORARY_SUFFIX.size());
  const std::string_view random_part = without_suffix.substr(without_suffix.size() - 32);
  if (!text::is_lower_hex(random_part, 32) || without_suffix[without_suffix.size() - 33] != '.') return false;
  // For ".a.bin." followed by 32 digits and ".tmp", without_suffix has 39 characters and the
  // target is the 5 characters from index 1, "a.bin".
  const std::string_view target = without_suffix.substr(1, without_suffix.size() - 34);
  if (target == TERMINAL_INDEX_NAME) return true;
  for (std::string_view suffix : {RECORD_SUFFIX, TERMINAL_SUFFIX}) {
    if (target.ends_with(suffix)) {
      const std::string_view stem = target.substr(0, target.size() - suffix.size());
      // The stem must already be in canonical form, so a temporary named after an upper-case id
      // does not count as the store's own.
      return canonical_recovery_task_id(stem) == std::optional<std::string>(std::string(stem));
    }
  }
  return false;
}

RecoveryFolder::RecoveryFolder(std::filesystem::path directory, std::shared_ptr<const RecoveryFileOps> ops)
    : directory_(std::move(directory)), ops_(std::move(ops)) {}

std::filesystem::path RecoveryFolder::record_path(std::string_view task_id) const {
  return directory_ / (canonical_task_id_or_refuse(task_id) + std::string(RECORD_SUFFIX));
}

std::filesystem::path RecoveryFolder::terminal_path(std::string_view task_id) const {
  return directory_ / (canonical_task_id_or_refuse(task_id) + std::string(TERMINAL_SUFFIX));
}

std::filesystem::path RecoveryFolder::blocked_path(std::string_view task_id) const {
  return directory_ / (canonical_task_id_or_refuse(task_id) + std::string(BLOCKED_SUFFIX));
}

bool RecoveryFolder::is_link(const std::filesystem::path& path) const {
  try {
    const auto status = ops_->lstat(path);
    return status && S_ISLNK(status->st_mode);
  } catch (const posix::FileError& error) {
    // ELOOP means a path component loops, so nothing reachable is there; any other failure returns
    // true so the caller refuses the path.
    return error.error_number() != ELOOP;
  }
}

std::optional<struct stat> RecoveryFolder::status_following_links(const std::filesystem::path& path) const {
  return ops_->stat(path);
}

bool RecoveryFolder::exists_as_folder() const {
  // The link check comes first because the stat below follows links and would report a linked
  // folder as a real one.
  if (is_link(directory_)) throw RecoveryStorageError();
  const auto status = status_following_links(directory_);
  if (!status) return false;
  if (!S_ISDIR(status->st_mode)) throw RecoveryStorageError();
  return true;
}

void RecoveryFolder::ensure_exists() const {
  if (exists_as_folder()) return;
  // Create the missing folders from the outermost one inwards.
  std::filesystem::path folder = directory_.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty filename; dropping it makes "a/b/"
  // start the walk below at "a/b".
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::vector<std::filesystem::path> missing;
  // Walks up to the first ancestor that exists, collecting missing folders innermost first; the
  // root check stops at a path that is its own parent.
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (ops_->stat(at)) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  // Owner-only, the state folder above the recovery folder included.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    try {
      ops_->make_directory(*it, 0700);
    } catch (const posix::FileError& error) {
      // EEXIST means the folder appeared between the check and mkdir; the final check below
      // confirms it is a real folder.
      if (error.error_number() != EEXIST) throw;
    }
  }
  // A folder made meanwhile by someone else must still be a real folder.
  if (!exists_as_folder()) throw RecoveryStorageError();
}

void RecoveryFolder::unlink_regular_if_exists(const std::filesystem::path& path) const {
  const auto status = status_following_links(path);
  if (!status) return;
  // The stat call follows links, so a link to a regular file passes the kind check and is caught
  // only by is_link.
  if (is_link(path) || !S_ISREG(status->st_mode)) throw RecoveryStorageError();
  try {
    ops_->unlink(path);
  } catch (const posix::FileError& error) {
    // ENOENT means the file vanished after the status check, which counts as done; any other
    // unlink failure becomes a refusal.
    if (error.error_number() != ENOENT) throw RecoveryStorageError();
  }
}

void RecoveryFolder::write_atomically(const std::filesystem::path& target, const std::uint8_t* data,
                                      std::size_t size, const std::function<void()>& before_rename) const {
  // The temporary sits beside the target so the rename stays within one folder; the random part
  // keeps concurrent writes and leftovers of a crash from colliding.
  const std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + "." +
                                                                  random_temporary_part() + std::string(TEMPORARY_SUFFIX));
  bool created = false;
  try {
    // O_EXCL with O_NOFOLLOW refuses any entry already at the temporary path, a link included, so
    // the write lands only in a file this call created.
    OpenFile file(*ops_, ops_->open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    // Set only once open succeeds, so the cleanup never removes a file this call did not create.
    created = true;
    ops_->write_all(file.get(), data, size);
    // The data is synced before the rename, so the target is not replaced by a name whose content
    // has not reached the disk.
    ops_->fsync(file.get());
    file.close();
    if (before_rename) before_rename();
    ops_->rename(temporary, target);
  } catch (...) {
    if (created) {
      try {
        ops_->unlink(temporary);
      } catch (...) {
        // Nothing more can be done; the error that led here is the one to report.
      }
    }
    throw;
  }
  // The rename is already done here; a failing folder sync throws to the caller without undoing
  // it.
  sync();
}

void RecoveryFolder::sync() const { ops_->sync_directory(directory_); }

}  // namespace kovra::recovery
