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

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/storage/history_fingerprint.h"
#include "app/ui/application.h"
#include "tools/road/road_components.h"

namespace {

long long wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) {}
  long long at_ns = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (at_ns == 0 && event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && (widget == window_ || window_->isAncestorOf(widget))) at_ns = wall_clock_ns();
    }
    return false;
  }

 private:
  QWidget* window_;
};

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
  FirstPaint first_paint(application.window.get());
  application.app->installEventFilter(&first_paint);
  application.window->show();

  QTimer idle;
  idle.setSingleShot(true);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (first_paint.at_ns == 0) return;
    poll.stop();
    idle.start(idle_ms);
  });
  QObject::connect(&idle, &QTimer::timeout, [&] {
    if (!screenshot.empty()) application.window->grab().save(QString::fromStdString(screenshot));
    std::printf("{\"first_paint_ns\":%lld,\"peak_rss_kib\":%ld}\n", first_paint.at_ns, peak_resident_kib());
    std::fflush(stdout);
    application.window->close();
    application.app->quit();
  });
  poll.start(5);
  return application.app->exec();
}
