#pragma once
// Times the download page's history saves in a running window. Each turn
// changes one listed task's progress (which only arms the page's flush
// timer), calls the page's flush itself and times that call: what a save
// costs the UI thread. It then polls the history file from the event loop
// (every millisecond) until a new file has replaced it, which gives the
// save's whole time from the flush on, and leaves the writer a pause before
// the next turn.

#include <QTimer>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/models/task_state.h"

namespace kovra {
class MainWindow;
}

namespace kovra::window_bench {

class SaveTurns {
 public:
  SaveTurns(MainWindow& window, int turns, std::function<void()> done);
  void start();
  // "ui_save_ms":[...],"save_total_ms":[...] (a save not seen within 30 s
  // counts as -1).
  std::string json_members() const;

 private:
  void next_turn();
  void poll();

  MainWindow& window_;
  int turns_;
  std::function<void()> done_;
  std::vector<DownloadTask> tasks_;
  QTimer poll_timer_;
  struct stat before_ {};
  long long flush_started_ns_ = 0;
  std::vector<double> ui_ms_;
  std::vector<double> total_ms_;
};

}  // namespace kovra::window_bench
