// kovra-window-bench [--standin FILE] [--idle-ms N] [--screenshot PNG]
//
// Starts the application exactly as the program does (locale, theme,
// composition root, main window, the program's task engine), and prints one
// JSON line: the wall clock (ns since the epoch) of the window's first paint,
// and the process's peak resident memory after the window has idled N ms
// (default 2000). The caller takes the time before it starts the process.
// The history fingerprint key comes from memory rather than the key store,
// which a display-less benchmark host does not have. With --standin the
// window talks to a running kovra-standin instead of the built-in hosts.

#include <cstdio>
#include <fstream>
#include <string>

#include "app/storage/history_fingerprint.h"
#include "app/ui/window/application.h"
#include "app/ui/window/window_geometry.h"
#include "tools/road/road_components.h"
#include "tools/window/first_paint.h"

namespace {

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int idle_ms = 2000;
  std::string standin_file;
  std::string screenshot;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--idle-ms") idle_ms = std::stoi(argv[i + 1]);
    if (option == "--standin") standin_file = argv[i + 1];
    if (option == "--screenshot") screenshot = argv[i + 1];
  }
  int qt_argc = 1;

  kovra::StartupOptions options;
  if (!standin_file.empty()) {
    options.composition.settings = kovra::road::standin_settings(kovra::road::read_standin_connection(standin_file));
  }
  options.window.history_fingerprint_service =
      std::make_shared<kovra::HistoryFingerprintService>(kovra::SecureBytes(32));

  kovra::Application application;
  try {
    kovra::create_application(qt_argc, argv, std::move(options), application);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "start-up failed: %s\n", error.what());
    return 1;
  }
  // After the window's first paint it idles, then reports and closes.
  kovra::window_run::FirstPaint first_paint(application.window.get(), idle_ms, [&] {
    if (!screenshot.empty()) application.window->grab().save(QString::fromStdString(screenshot));
    std::printf("{\"first_paint_ns\":%lld,\"peak_rss_kib\":%ld}\n", first_paint.at_ns(), peak_resident_kib());
    std::fflush(stdout);
    application.window->close();
    application.app->quit();
  });
  application.app->installEventFilter(&first_paint);
  kovra::place_on_screen(*application.window);
  application.window->show();
  return application.app->exec();
}
