// kovra-window-bench [--standin FILE] [--idle-ms N] [--screenshot PNG]
//                    [--key-store] [--expect-tasks N] [--save-turns N] [--clear]
//
// Starts the application exactly as the program does (locale, theme,
// composition root, main window, the program's task engine), and prints one
// JSON line: the wall clock (ns since the epoch) of the window's first paint,
// and the process's peak resident memory after the window has idled N ms
// (default 2000). The caller takes the time before it starts the process.
// The history fingerprint key comes from memory rather than the key store,
// which a display-less benchmark host does not have; with --key-store it
// comes from the key store as in the program. With --standin the window
// talks to a running kovra-standin instead of the built-in hosts. With
// --expect-tasks the line also holds "listed_ns", the wall clock when the
// task list first held N tasks (checked every 5 ms), and the idle time
// starts once both the paint and the listing have happened. With
// --save-turns, after the idle time the window saves its history N times
// (save_turns.h) and the line also holds "ui_save_ms" (the flush's time on
// the UI thread) and "save_total_ms" (until the file was replaced), per turn.
// The line also holds "idle_rss_kib" and "idle_heap_kib", the resident
// memory and the bytes the allocator hands out, taken when the idle time
// ends (with --save-turns also "saved_rss_kib" and "saved_heap_kib", the
// same after the saves). With --clear the window then clears its history as 清空记录 does
// once confirmed, and the line holds "clear_call_ms" (the clear's call on
// the UI thread) and "clear_ui_ms" (until the event loop has run what the
// clear left it, a zero timer set after the call fires).

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>

#include "app/storage/history_fingerprint.h"
#include "app/ui/download/download_workspace.h"
#include "app/ui/download/task_list.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/window_geometry.h"
#include "tools/road/road_components.h"
#include "tools/window/first_paint.h"
#include "tools/window_bench/save_turns.h"

namespace {

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), -1 when absent.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

long long monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  int idle_ms = 2000;
  std::string standin_file;
  std::string screenshot;
  bool key_store = false;
  int expected_tasks = -1;
  int save_turns = 0;
  bool clear = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--key-store") {
      key_store = true;
      continue;
    }
    if (option == "--clear") {
      clear = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (option == "--idle-ms") idle_ms = std::stoi(argv[i + 1]);
    if (option == "--standin") standin_file = argv[i + 1];
    if (option == "--screenshot") screenshot = argv[i + 1];
    if (option == "--expect-tasks") expected_tasks = std::stoi(argv[i + 1]);
    if (option == "--save-turns") save_turns = std::stoi(argv[i + 1]);
    ++i;
  }
  int qt_argc = 1;

  kovra::StartupOptions options;
  if (!standin_file.empty()) {
    options.composition.settings = kovra::road::standin_settings(kovra::road::read_standin_connection(standin_file));
  }
  if (!key_store) {
    options.window.history_fingerprint_service =
        std::make_shared<kovra::HistoryFingerprintService>(kovra::SecureBytes(32));
  }

  kovra::Application application;
  try {
    kovra::create_application(qt_argc, argv, std::move(options), application);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "start-up failed: %s\n", error.what());
    return 1;
  }
  // Once the window has painted (and listed the expected tasks) it idles,
  // then reports and closes.
  long long listed_ns = 0;
  bool painted = false;
  QTimer listing;
  std::function<void()> idle_then_report;
  const auto settled = [&] { return painted && (expected_tasks < 0 || listed_ns != 0); };
  kovra::window_run::FirstPaint first_paint(application.window.get(), 0, [&] {
    painted = true;
    if (settled()) idle_then_report();
  });
  std::unique_ptr<kovra::window_bench::SaveTurns> saves;
  long peak_kib = -1;
  std::string members;  // what the idle window and the clear measured
  const auto report = [&] {
    std::string listed;
    if (expected_tasks >= 0) listed = ",\"listed_ns\":" + std::to_string(listed_ns);
    if (saves) listed += "," + saves->json_members();
    std::printf("{\"first_paint_ns\":%lld%s%s,\"peak_rss_kib\":%ld}\n", first_paint.at_ns(), listed.c_str(),
                members.c_str(), peak_kib);
    std::fflush(stdout);
    application.window->close();
    application.app->quit();
  };
  // The clear as 清空记录 makes it once the user has confirmed, timed on
  // the UI thread; then the report.
  long long clear_started_ns = 0;
  const auto clear_then_report = [&] {
    clear_started_ns = monotonic_ns();
    application.window->download_workspace().clear_local_history();
    const long long call_ns = monotonic_ns() - clear_started_ns;
    QTimer::singleShot(0, application.app, [&, call_ns] {
      const long long turn_ns = monotonic_ns() - clear_started_ns;
      members += ",\"clear_call_ms\":" + std::to_string(static_cast<double>(call_ns) / 1e6) +
                 ",\"clear_ui_ms\":" + std::to_string(static_cast<double>(turn_ns) / 1e6);
      report();
    });
  };
  const auto after_saves = [&] {
    // What the saves left behind (the history store keeps where each
    // task's text lies in the file it wrote), before a clear.
    if (saves) {
      const struct mallinfo2 heap = mallinfo2();
      members += ",\"saved_rss_kib\":" + std::to_string(status_kib("VmRSS:")) +
                 ",\"saved_heap_kib\":" + std::to_string((heap.uordblks + heap.hblkhd) / 1024);
    }
    if (clear) {
      clear_then_report();
    } else {
      report();
    }
  };
  idle_then_report = [&] {
    QTimer::singleShot(idle_ms, application.app, [&] {
      // The idle window's memory, before anything else is asked of it.
      peak_kib = status_kib("VmHWM:");
      const struct mallinfo2 heap = mallinfo2();
      members += ",\"idle_rss_kib\":" + std::to_string(status_kib("VmRSS:")) +
                 ",\"idle_heap_kib\":" + std::to_string((heap.uordblks + heap.hblkhd) / 1024);
      if (!screenshot.empty()) application.window->grab().save(QString::fromStdString(screenshot));
      if (save_turns <= 0) {
        after_saves();
        return;
      }
      saves = std::make_unique<kovra::window_bench::SaveTurns>(*application.window, save_turns, after_saves);
      saves->start();
    });
  };
  if (expected_tasks >= 0) {
    listing.setInterval(5);
    QObject::connect(&listing, &QTimer::timeout, [&] {
      if (application.window->task_list->task_count() < expected_tasks) return;
      listed_ns = kovra::window_run::wall_clock_ns();
      listing.stop();
      if (settled()) idle_then_report();
    });
    listing.start();
  }
  application.app->installEventFilter(&first_paint);
  kovra::place_on_screen(*application.window);
  application.window->show();
  return application.app->exec();
}
