#pragma once
// What kovra-road shows of the task service's work: each task's timeline as
// it grows (stages, retries, recovery notices, pauses), its download
// progress, the road's own notes (candidates, refreshes, the video chosen)
// and how it ended. Lines are prefixed with the task's number; on a terminal
// the downloads' progress is one status line redrawn in place, elsewhere a
// line per tenth of the download.
//
// Everything runs on the road's main thread: the service's reports and the
// notes arrive there queued.

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/models/task_state.h"

namespace kovra::road {

class TaskBoard {
 public:
  TaskBoard(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  // The tasks of the road, in the order of their links.
  void track(const std::vector<DownloadTask>& tasks, const std::vector<std::string>& links);
  // A report of the task service.
  void report(const DownloadTask& task);
  // A line of the road's own about a task.
  void note(const std::string& task_id, const std::string& line);
  // A line about no task in particular.
  void say(const std::string& line);
  // Ends the status line, so that what follows starts on a line of its own.
  void close();

  bool finished() const;
  std::size_t completed() const;

 private:
  struct Entry {
    std::size_t number = 0;
    std::size_t timeline_seen = 0;
    TaskStatus status = TaskStatus::QUEUED;
    std::string ending;  // the end already shown: status and code
    int progress = 0;
    int progress_shown = 0;
    bool downloading = false;
  };

  std::string prefix(const Entry& entry) const;
  void print(const std::string& line);
  void show_progress(Entry& entry, const DownloadTask& task);
  void show_ending(Entry& entry, const DownloadTask& task);
  void draw_status();

  std::ostream& out_;
  const bool terminal_;
  std::map<std::string, Entry> entries_;
  std::size_t count_ = 0;
  bool status_drawn_ = false;
};

}  // namespace kovra::road
