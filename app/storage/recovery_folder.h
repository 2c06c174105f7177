#pragma once
// The recovery folder: how a task id becomes a file name, the link and kind
// tests that guard every access, the folder's creation and the one way a
// file is written (an exclusive 0600 temporary, synced, renamed into place,
// the folder synced). Nothing here takes a lock: the store calls it only
// while it holds the folder lock.
//
// Layout, all entries directly in the folder:
//   <id>.bin                    record file (the canonical lower-case task id)
//   <id>.terminal               legacy terminal marker (exactly TERMINAL_MAGIC)
//   <id>.blocked                a record file moved aside: its task has ended
//   .terminal-index             the ids of the tasks that have ended
//   .recovery.lock              carries the exclusive lock between processes
//   .<target name>.<32 hex>.tmp a write in progress (or cut off by a crash)
//
// Refusals are RecoveryStorageError; failures of the system are
// posix::FileError, which the store's lock scope reports as
// RecoveryStorageError.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/recovery_file_ops.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {

// The canonical task id, or RecoveryStorageError for a text that breaks the
// task id rule (canonical_recovery_task_id).
std::string canonical_task_id_or_refuse(std::string_view task_id);

// The 32 hexadecimal digits of a fresh random version-4 UUID.
std::string random_temporary_part();

// True when `name` is a temporary that this store names for one of its own
// files: "." + a record, marker or index name + "." + 32 hex digits + ".tmp".
bool is_own_temporary_name(std::string_view name);

class RecoveryFolder {
 public:
  RecoveryFolder(std::filesystem::path directory, std::shared_ptr<const RecoveryFileOps> ops);

  const std::filesystem::path& directory() const { return directory_; }
  const RecoveryFileOps& ops() const { return *ops_; }

  // Paths only; no file is touched. The id paths refuse a text that is no
  // task id; an upper-case id names the same files as its lower-case form.
  std::filesystem::path record_path(std::string_view task_id) const;
  std::filesystem::path terminal_path(std::string_view task_id) const;
  std::filesystem::path blocked_path(std::string_view task_id) const;
  std::filesystem::path terminal_index_path() const { return directory_ / TERMINAL_INDEX_NAME; }
  std::filesystem::path lock_path() const { return directory_ / LOCK_FILE_NAME; }

  // True when the entry counts as a link (whatever its target). Nothing
  // there (ENOENT, ENOTDIR, ELOOP on the way) is false; any other failure of
  // the status call is true, so the caller refuses the path.
  bool is_link(const std::filesystem::path& path) const;
  // Existence and kind, following links: a link to nothing does not exist.
  std::optional<struct stat> status_following_links(const std::filesystem::path& path) const;
  bool exists(const std::filesystem::path& path) const { return status_following_links(path).has_value(); }

  // Afterwards the folder exists as a real folder. Refuses a link (also one
  // to nothing) or anything but a folder at the folder path; creates missing
  // parents with the default mode and the recovery folder itself with 0700.
  void ensure_exists() const;
  // Refuses a link or anything but a folder at the folder path; false when
  // nothing is there.
  bool exists_as_folder() const;

  // Nothing at the path (a link to nothing counts as nothing): nothing done.
  // A link or anything but a regular file: refused, nothing removed.
  // Otherwise removed; a file that vanished meanwhile is no failure.
  void unlink_regular_if_exists(const std::filesystem::path& path) const;

  // Replaces `target` with `size` bytes: an exclusive 0600 temporary beside
  // it is written, synced and closed, `before_rename` runs (it may refuse),
  // the temporary is renamed over the target and the folder is synced. A
  // failure before the rename removes the temporary and leaves the target
  // as it was.
  void write_atomically(const std::filesystem::path& target, const std::uint8_t* data, std::size_t size,
                        const std::function<void()>& before_rename = {}) const;

  // Makes renames in the folder durable.
  void sync() const;

 private:
  std::filesystem::path directory_;
  std::shared_ptr<const RecoveryFileOps> ops_;
};

}  // namespace kovra::recovery
