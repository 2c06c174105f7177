/*
 * Implements `SaveTurns`. `start` copies a few listed tasks. Each `next_turn` bumps one copy's
 * progress, reports it, records the history file's stat, times the flush call and begins polling.
 * `poll`, run every millisecond, waits until that file changes or 30 s pass, records the total,
 * and schedules the next turn after 100 ms. `done_` runs once all turns are made, or at once if no
 * task was copied.
 */
#include "tools/window_bench/save_turns.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>

#include "app/ui/download/download_workspace.h"
#include "app/ui/window/main_window.h"

namespace kovra::window_bench {
namespace {

constexpr int PAUSE_BETWEEN_TURNS_MS = 100;
constexpr long long GIVE_UP_NS = 30'000'000'000LL;

long long monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A failed stat counts as not yet replaced. A changed inode or a changed modification time counts
// as replaced.
bool replaced_since(const std::string& path, const struct stat& before) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  return now.st_ino != before.st_ino || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

// Three decimals, comma-separated, e.g. {1.5, 2} gives "[1.500,2.000]".
std::string list(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.3f", i ? "," : "", values[i]);
    text += number;
  }
  return text + "]";
}

}  // namespace

SaveTurns::SaveTurns(MainWindow& window, int turns, std::function<void()> done)
    : window_(window), turns_(turns), done_(std::move(done)) {
  poll_timer_.setInterval(1);
  QObject::connect(&poll_timer_, &QTimer::timeout, [this] { poll(); });
}

void SaveTurns::start() {
  // Only the tasks the turns change are copied, so that the memory after
  // the saves is the window's own (a copy of every task, even let go of at
  // once, would leave its freed pages resident among the window's).
  const SharedTasks& all = window_.download_workspace().records();
  // At most `turns_` copies are made, and a negative count copies none, e.g. 3 turns over 10 tasks
  // copy 3.
  const std::size_t kept = std::min(all.size(), static_cast<std::size_t>(std::max(turns_, 0)));
  for (std::size_t i = 0; i < kept; ++i) tasks_.push_back(*all[i]);
  next_turn();
}

void SaveTurns::next_turn() {
  // The size of `ui_ms_` is the number of turns already made.
  if (static_cast<int>(ui_ms_.size()) >= turns_ || tasks_.empty()) {
    done_();
    return;
  }
  DownloadWorkspace& workspace = window_.download_workspace();
  // Turns cycle through the copies, so 2 tasks and 5 turns use copies 0, 1, 0, 1, 0.
  DownloadTask& task = tasks_[ui_ms_.size() % tasks_.size()];
  // Progress wraps from 99 to 0, so it stays within 0..99.
  task.progress = (task.progress + 1) % 100;
  workspace.on_task_updated(task);
  ::stat(window_.history_path().c_str(), &before_);

  // The stat above is taken before the flush, so a file replaced during the flush still counts.
  flush_started_ns_ = monotonic_ns();
  workspace.flush_pending_history();
  ui_ms_.push_back(static_cast<double>(monotonic_ns() - flush_started_ns_) / 1e6);
  poll_timer_.start();
  // Polling at once catches a save that ended within the flush call.
  poll();
}

void SaveTurns::poll() {
  const long long waited = monotonic_ns() - flush_started_ns_;
  const bool replaced = replaced_since(window_.history_path().string(), before_);
  if (!replaced && waited < GIVE_UP_NS) return;
  poll_timer_.stop();
  // -1 marks a turn that gave up after 30 s.
  total_ms_.push_back(replaced ? static_cast<double>(waited) / 1e6 : -1.0);
  QTimer::singleShot(PAUSE_BETWEEN_TURNS_MS, [this] { next_turn(); });
}

std::string SaveTurns::json_members() const {
  return "\"ui_save_ms\":" + list(ui_ms_) + ",\"save_total_ms\":" + list(total_ms_);
}

}  // namespace kovra::window_bench
