#pragma once
// The download page's own record of every task it shows, oldest first: the
// loaded history in its order, then each task in the order the page first
// learnt of it. A report replaces its task's record whole, unless it is
// older than the report the record came from: the engine's worker threads
// report to the page queued and its controls at once, so a report can
// arrive after a newer one (is_older_report), and the newer one stands.
//
// Beside each record lies the shared immutable copy last handed to the
// history writer; a snapshot copies only the records changed since.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/models/task_state.h"
#include "app/storage/local_history.h"

namespace kovra {

class TaskRecords {
 public:
  const std::vector<DownloadTask>& all() const { return tasks_; }
  bool empty() const { return tasks_.empty(); }
  const DownloadTask* find(const std::string& task_id) const;

  // Whether `report` is news for the page: a task it holds no record of, or
  // a report no older than the one its record came from.
  bool takes(const DownloadTask& report) const;
  // Replaces the record of the task's id whole, or adds it at the end.
  void store(const DownloadTask& task);
  // Replaces every record; of two with one id, the later counts, in the
  // place of the first.
  void assign(std::vector<DownloadTask> tasks);
  void clear();

  // The records newest first, as the history is written, each as a shared
  // copy: a record unchanged since the last snapshot keeps its copy.
  HistorySnapshot snapshot();
  // Gives up to `limit` records without a shared copy one, oldest first;
  // true while some remain without (so that a first snapshot of a long
  // history need not copy them all at once).
  bool share_more(std::size_t limit);

 private:
  std::vector<DownloadTask> tasks_;  // oldest first
  // Beside each record, its copy as last handed over; null once changed.
  std::vector<std::shared_ptr<const DownloadTask>> shared_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::size_t shared_up_to_ = 0;  // share_more has passed the records before it
};

}  // namespace kovra
