#pragma once
// The tasks that have ended for good, as one locked operation of the store
// sees them, and the marking of a task as ended.
//
// An ended task is recorded in the first of three places that can be
// written: the terminal index, a legacy terminal marker "<id>.terminal", or,
// as a last resort, the task's record file moved to "<id>.blocked". Ended is
// final: nothing but the store's clear takes it back.
//
// An object lives from lock entry to lock exit; every refusal is
// RecoveryStorageError.

#include <string_view>

#include "app/storage/recovery_folder.h"
#include "app/storage/recovery_terminal_index.h"

namespace kovra::recovery {

class TerminalState {
 public:
  // `ids`: what the lock-entry preparation read.
  TerminalState(const RecoveryFolder& folder, TerminalIds ids);

  const TerminalIds& ids() const { return ids_; }

  // In the ids, or a valid terminal marker, or a blocked record file; any
  // damage at the marker or blocked name is refused.
  bool is_terminalized(std::string_view task_id) const;
  bool ids_contain(std::string_view task_id) const;
  // False when nothing is there (a link to nothing counts as nothing); true
  // for exactly TERMINAL_MAGIC; refused for anything else.
  bool has_terminal_marker(std::string_view task_id) const;
  // False when nothing is there; true for a regular file (never read);
  // refused for a link or anything else.
  bool has_blocked_marker(std::string_view task_id) const;
  // Writes the task's terminal marker unless a valid one is there already.
  void write_terminal_marker(std::string_view task_id) const;

  // Records the task as ended and removes its record file: an ended task
  // only loses its record file; otherwise the index gains the id (refused at
  // once when it holds MAX_TERMINAL_IDS already), else a marker is written,
  // else the record file is moved to the blocked name. Afterwards the record
  // and blocked files go, and after an index write the marker too.
  void mark_terminal(std::string_view task_id);

  // After the store's clear: nothing has ended.
  void forget_all() { ids_.clear(); }

 private:
  const RecoveryFolder& folder_;
  TerminalIds ids_;
};

}  // namespace kovra::recovery
