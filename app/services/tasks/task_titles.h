#pragma once
// The window names every task it shows itself: "AI智能素材 " and a sequence
// number of at least two digits, counting the history oldest first and going
// on with each new task. Also the rule that turns the history file (newest
// first) oldest first at start-up.

#include <string>
#include <vector>

#include "app/models/task_state.h"

namespace kovra {

inline constexpr std::string_view LOCAL_TASK_TITLE_PREFIX = "AI智能素材 ";

// "AI智能素材 01", "AI智能素材 10", "AI智能素材 100".
std::string local_task_title(int number);

// Only the first neighbouring pair whose creation times differ decides: kept
// when ascending, reversed when descending; with no differing pair (fewer
// than two tasks, or all equal) the list is reversed. Never sorted.
// Taken by value: a history handed over as a temporary is reordered in place.
std::vector<DownloadTask> oldest_first_history(std::vector<DownloadTask> tasks);

// The numbers handed out. The titles themselves stay with the tasks: the
// window's record of a task is what tells its title.
class TaskTitleBook {
 public:
  // The task under its title: `known`, the title its record carries, for a
  // task the window has titled before (it keeps it for the rest of the
  // run), else the next number's (nothing: a task seen for the first time).
  DownloadTask with_local_title(DownloadTask task, const std::string* known);
  // The titles of the start-up list, numbered from 1 in list order.
  void seed(std::vector<DownloadTask>& tasks);
  // Numbering starts at 01 again.
  void reset() { next_sequence_ = 1; }

  int next_sequence() const { return next_sequence_; }

 private:
  int next_sequence_ = 1;
};

}  // namespace kovra
