#include "app/services/tasks/task_titles.h"

#include <algorithm>
#include <cstdio>

namespace kovra {

std::string local_task_title(int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", number);
  return std::string(LOCAL_TASK_TITLE_PREFIX) + digits;
}

std::vector<DownloadTask> oldest_first_history(std::vector<DownloadTask> tasks) {
  // A time without an offset is read as UTC at the same clock reading (the
  // window writes local times without zone; older files may carry offsets).
  for (std::size_t i = 1; i < tasks.size(); ++i) {
    const std::int64_t earlier = tasks[i - 1].created_at.unix_us_naive_as_utc();
    const std::int64_t later = tasks[i].created_at.unix_us_naive_as_utc();
    if (earlier == later) continue;
    if (earlier < later) return tasks;
    break;
  }
  std::reverse(tasks.begin(), tasks.end());
  return tasks;
}

DownloadTask TaskTitleBook::with_local_title(DownloadTask task, const std::string* known) {
  if (known) {
    if (task.title != *known) task.title = *known;
    return task;
  }
  task.title = local_task_title(next_sequence_++);
  return task;
}

void TaskTitleBook::seed(std::vector<DownloadTask>& tasks) {
  reset();
  for (DownloadTask& task : tasks) {
    // A title read from the history usually is its number's already; it
    // stays where it was read into rather than a new copy.
    std::string title = local_task_title(next_sequence_++);
    if (task.title != title) task.title = std::move(title);
  }
}

}  // namespace kovra
