#pragma once
// What the caller of a rename or undo run hands in besides the plan: a way
// to stop it, a progress report and the in-use check.

#include "app/rename/rename_records.h"
#include "app/transfers/control_event.h"

namespace kovra::rename {

struct RunControls {
  // Set by another thread to stop the run; files not yet touched come back
  // "cancelled". Not owned; absent means never cancelled.
  const transfers::ControlEvent* cancel_event = nullptr;
  // Called on the running thread after each file; its errors are ignored.
  Progress progress;
  // Asked about both names of every file right before each of its checks.
  Blocked is_blocked;
};

}  // namespace kovra::rename
