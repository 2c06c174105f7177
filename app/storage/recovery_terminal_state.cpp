/*
 * Answers whether a task has ended, and records a new ending. The answer comes first from the ids
 * read at lock entry and then from the two per-task legacy files. A new ending goes to the index
 * if it can be written, else to a terminal marker, else the record file is renamed aside. The
 * object keeps a reference to the folder and its own copy of the ids, and that copy gains an id
 * only once one of those writes has taken. Marker checks refuse links and non-regular entries
 * rather than treating them as absent.
 */
#include "app/storage/recovery_terminal_state.h"

#include <sys/stat.h>

#include "app/domain/errors.h"
#include "app/storage/recovery_bounded_read.h"
#include "app/storage/recovery_format.h"

namespace kovra::recovery {

TerminalState::TerminalState(const RecoveryFolder& folder, TerminalIds ids) : folder_(folder), ids_(std::move(ids)) {}

bool TerminalState::is_terminalized(std::string_view task_id) const {
  // The in-memory ids are checked first, so the marker files are only examined, and can only
  // refuse, when the id is not already in the set.
  return ids_contain(task_id) || has_terminal_marker(task_id) || has_blocked_marker(task_id);
}

bool TerminalState::ids_contain(std::string_view task_id) const {
  // The id is made canonical, or refused, before the lookup, so it matches the form in which the
  // set stores its ids.
  return ids_.contains(canonical_task_id_or_refuse(task_id));
}

bool TerminalState::has_terminal_marker(std::string_view task_id) const {
  const auto path = folder_.terminal_path(task_id);
  const auto status = folder_.status_following_links(path);
  // The status follows links, so a dangling link gives no status and counts as nothing; a link to
  // a regular file does give a status and is refused on the next line.
  if (!status) return false;
  if (folder_.is_link(path) || !S_ISREG(status->st_mode)) throw RecoveryStorageError();
  const Bytes content = read_bounded_regular_file(folder_.ops(), path, TERMINAL_MAGIC.size());
  // The read is bounded by the magic's length, and the content must then equal the magic byte for
  // byte.
  if (to_string(content) != TERMINAL_MAGIC) throw RecoveryStorageError();
  return true;
}

bool TerminalState::has_blocked_marker(std::string_view task_id) const {
  const auto path = folder_.blocked_path(task_id);
  const auto status = folder_.status_following_links(path);
  if (!status) return false;
  if (folder_.is_link(path) || !S_ISREG(status->st_mode)) throw RecoveryStorageError();
  return true;
}

void TerminalState::write_terminal_marker(std::string_view task_id) const {
  const auto path = folder_.terminal_path(task_id);
  folder_.ensure_exists();
  if (folder_.exists(path)) {
    // An existing entry that is not a valid marker is refused rather than overwritten;
    // has_terminal_marker itself throws on damaged content.
    if (has_terminal_marker(task_id)) return;
    throw RecoveryStorageError();
  }
  folder_.write_atomically(path, reinterpret_cast<const std::uint8_t*>(TERMINAL_MAGIC.data()), TERMINAL_MAGIC.size());
}

void TerminalState::mark_terminal(std::string_view task_id) {
  const auto record = folder_.record_path(task_id);
  const auto blocked = folder_.blocked_path(task_id);
  const std::string id = canonical_task_id_or_refuse(task_id);

  // A task that has already ended only loses its leftover record file; nothing new is written, so
  // calling this again has no further effect.
  if (is_terminalized(id)) {
    folder_.unlink_regular_if_exists(record);
    return;
  }
  // Refused before any write, since the index can never hold more than MAX_TERMINAL_IDS ids.
  if (ids_.size() >= MAX_TERMINAL_IDS) throw RecoveryStorageError();

  // A copy is built, so ids_ changes only after one of the three writes succeeds; when all of them
  // fail, ids_ stays as it was.
  TerminalIds with_id = ids_;
  with_id.insert(id);
  bool index_written = false;
  try {
    write_terminal_index(folder_, with_id);
    index_written = true;
  } catch (...) {
    try {
      write_terminal_marker(id);
    } catch (...) {
      // Last resort: the record file itself, moved aside, marks the task.
      const auto status = folder_.status_following_links(record);
      // Only a regular record file that is not a link can be moved aside; without one, nothing
      // would be left to mark the task.
      if (!status || folder_.is_link(record) || !S_ISREG(status->st_mode)) throw RecoveryStorageError();
      try {
        folder_.ops().rename(record, blocked);
        // Set right after the rename, so the in-memory ids match the disk even when the folder
        // sync then fails.
        ids_ = std::move(with_id);
        folder_.sync();
      } catch (const RecoveryStorageError&) {
        throw;
      } catch (...) {
        throw RecoveryStorageError();
      }
      // Returns before the cleanup below, which would otherwise delete the blocked file that now
      // marks the task.
      return;
    }
  }
  ids_ = std::move(with_id);
  folder_.unlink_regular_if_exists(record);
  folder_.unlink_regular_if_exists(blocked);
  // The marker is removed only after an index write. If the index write fails and the marker is
  // written instead, index_written stays false and the marker remains the only record of the
  // ending.
  if (index_written) folder_.unlink_regular_if_exists(folder_.terminal_path(id));
}

}  // namespace kovra::recovery
