/*
 * Keeps one Entry per tracked task id: its number, how much of its timeline has been printed, its
 * progress and the ending already shown. report compares each new task snapshot with the entry and
 * prints only what is new. All output goes through print, which clears the terminal status line
 * first and redraws it after, so ordinary lines never mix with it. Tasks not given to track are
 * ignored by report and note.
 */
#include "tools/road/task_board.h"

#include "app/domain/enum_text.h"
#include "app/domain/errors.h"
#include "tools/road/road_text.h"

namespace kovra::road {
namespace {

constexpr int PROGRESS_STEP = 10;

bool has_ended(TaskStatus status) {
  return status == TaskStatus::COMPLETED || status == TaskStatus::FAILED || status == TaskStatus::CANCELLED;
}

}  // namespace

// count_ is reset, but entries from an earlier call stay in the map. The link at the task's index
// is preferred, with the task's submitted link used when the list is shorter.
void TaskBoard::track(const std::vector<DownloadTask>& tasks, const std::vector<std::string>& links) {
  count_ = tasks.size();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    Entry entry;
    entry.number = i + 1;
    // The creation line is the task's first timeline line: not repeated.
    entry.timeline_seen = tasks[i].timeline.size();
    entries_[tasks[i].id] = entry;
    print(prefix(entry) + " " + printable(i < links.size() ? links[i] : tasks[i].submitted_link));
  }
}

std::string TaskBoard::prefix(const Entry& entry) const {
  return "[" + std::to_string(entry.number) + "/" + std::to_string(count_) + "]";
}

void TaskBoard::report(const DownloadTask& task) {
  const auto found = entries_.find(task.id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  entry.status = task.status;
  // Only lines after the ones already printed are shown.
  for (std::size_t i = entry.timeline_seen; i < task.timeline.size(); ++i) {
    const std::string& message = task.timeline[i].message;
    // A failure is shown once, with its code, as the task's ending.
    if (task.status == TaskStatus::FAILED && i + 1 == task.timeline.size() && message == task.error_message) break;
    print(prefix(entry) + " " + printable(message));
  }
  entry.timeline_seen = task.timeline.size();
  show_progress(entry, task);
  show_ending(entry, task);
}

void TaskBoard::show_progress(Entry& entry, const DownloadTask& task) {
  const bool downloading = task.stage == TaskStage::DOWNLOADING && task.is_active();
  // The change is judged against the old entry before the entry is overwritten.
  const bool changed = downloading != entry.downloading || task.progress != entry.progress;
  entry.downloading = downloading;
  entry.progress = task.progress;
  if (!downloading || !changed) return;
  if (terminal_) {
    draw_status();
    return;
  }
  // Off a terminal, a line is printed only once progress has climbed PROGRESS_STEP since the last
  // one shown, or has reached 94: with 0 shown, nothing prints until 10, while 95 and 96 each
  // print.
  if (task.progress < entry.progress_shown + PROGRESS_STEP && task.progress < 94) return;
  // Covers a change that was only the downloading flag, so the same percent is not printed twice.
  if (task.progress == entry.progress_shown) return;
  entry.progress_shown = task.progress;
  std::string line = prefix(entry) + " 下载 " + std::to_string(task.progress) + "%";
  if (!task.downloaded_text.empty()) line += " · " + task.downloaded_text;
  if (task.total_bytes > 0) line += " / " + DownloadTask::format_file_size(task.total_bytes);
  print(line);
}

void TaskBoard::show_ending(Entry& entry, const DownloadTask& task) {
  if (!has_ended(task.status)) return;
  // Status and code together form the key, so repeated reports of the same ending print once.
  const std::string ending = std::string(to_text(task.status)) + " " + task.error_code;
  if (ending == entry.ending) return;
  entry.ending = ending;
  if (task.status == TaskStatus::COMPLETED) {
    for (const std::string& name : task.downloaded_files) {
      print(prefix(entry) + " 已保存：" + printable((task.output_dir / name).string()));
    }
  } else if (task.status == TaskStatus::FAILED) {
    print(prefix(entry) + " 失败：" + printable(task.error_message) + "（" + task.error_code + "）");
  } else {
    print(prefix(entry) + " 已取消");
  }
  if (terminal_) draw_status();
}

void TaskBoard::note(const std::string& task_id, const std::string& line) {
  const auto found = entries_.find(task_id);
  if (found == entries_.end()) return;
  print(prefix(found->second) + " " + line);
}

void TaskBoard::say(const std::string& line) { print(line); }

void TaskBoard::print(const std::string& line) {
  // "\r\033[K" returns to the line start and erases the drawn status before the new line.
  if (status_drawn_) out_ << "\r\033[K";
  out_ << line << "\n";
  status_drawn_ = false;
  if (terminal_) draw_status();
  out_.flush();
}

// Lists every downloading entry in map order, which is by task id and not by number; when nothing
// is downloading, a status line drawn earlier is erased.
void TaskBoard::draw_status() {
  std::string status;
  for (const auto& [id, entry] : entries_) {
    if (!entry.downloading) continue;
    if (!status.empty()) status += " · ";
    status += prefix(entry) + " " + std::to_string(entry.progress) + "%";
  }
  if (status.empty() && !status_drawn_) return;
  out_ << "\r\033[K";
  if (!status.empty()) out_ << "下载中 " << status;
  status_drawn_ = !status.empty();
  out_.flush();
}

// Erases the status line without redrawing it.
void TaskBoard::close() {
  if (status_drawn_) out_ << "\r\033[K";
  status_drawn_ = false;
  out_.flush();
}

// Also true when no task is tracked.
bool TaskBoard::finished() const {
  for (const auto& [id, entry] : entries_) {
    if (!has_ended(entry.status)) return false;
  }
  return true;
}

std::size_t TaskBoard::completed() const {
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) count += entry.status == TaskStatus::COMPLETED ? 1 : 0;
  return count;
}

}  // namespace kovra::road
