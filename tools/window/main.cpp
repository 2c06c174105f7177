// kovra-window --standin FILE --state-dir DIR [--output DIR] [--screenshot PNG [--settle-ms N]]
//
// The program's window, started as the program starts it, against a running
// kovra-standin (its "standin.json"): every backend call, download and web
// link goes to the stand-in, and every state file and key stays in the
// state folder. --output sets the save folder the window starts with.
// With --screenshot the window is saved as a picture N ms (default 1000)
// after its first paint, and the program ends: status 0 when the picture
// was written.

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/ui/window/application.h"
#include "app/ui/window/window_geometry.h"
#include "tools/road/standin_connection.h"
#include "tools/window/first_paint.h"
#include "tools/window/standin_startup.h"

namespace {

constexpr const char* USAGE =
    "usage: kovra-window --standin FILE --state-dir DIR [--output DIR] [--screenshot PNG [--settle-ms N]]\n";

struct Arguments {
  std::string standin_file;
  std::string state_dir;
  std::string output;
  std::string screenshot;
  int settle_ms = 1000;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "kovra-window: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) usage_error("missing value of " + option);
    const std::string value = argv[i + 1];
    if (option == "--standin") {
      arguments.standin_file = value;
    } else if (option == "--state-dir") {
      arguments.state_dir = value;
    } else if (option == "--output") {
      arguments.output = value;
    } else if (option == "--screenshot") {
      arguments.screenshot = value;
    } else if (option == "--settle-ms") {
      try {
        arguments.settle_ms = std::stoi(value);
      } catch (const std::exception&) {
        usage_error("not a number: " + value);
      }
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (arguments.standin_file.empty() || arguments.state_dir.empty()) usage_error("--standin and --state-dir are required");
  return arguments;
}

// Shows the window, saves it as a picture once it has painted and settled,
// and ends the program.
int run_for_screenshot(int& argc, char** argv, kovra::StartupOptions options, const Arguments& arguments) {
  kovra::Application application;
  try {
    kovra::create_application(argc, argv, std::move(options), application);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kovra-window: start-up failed: %s\n", error.what());
    return 1;
  }
  bool saved = false;
  kovra::window_run::FirstPaint first_paint(application.window.get(), arguments.settle_ms, [&] {
    saved = application.window->grab().save(QString::fromStdString(arguments.screenshot));
    application.window->close();
    application.app->quit();
  });
  application.app->installEventFilter(&first_paint);
  kovra::place_on_screen(*application.window);
  application.window->show();
  application.app->exec();
  if (!saved) std::fprintf(stderr, "kovra-window: the picture could not be written\n");
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  kovra::StartupOptions options;
  try {
    std::optional<std::filesystem::path> output;
    if (!arguments.output.empty()) output = arguments.output;
    options = kovra::window_run::standin_startup_options(kovra::road::read_standin_connection(arguments.standin_file),
                                                         arguments.state_dir, output);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kovra-window: %s\n", error.what());
    return 1;
  }
  // The options are this program's, not Qt's.
  int qt_argc = 1;
  if (!arguments.screenshot.empty()) return run_for_screenshot(qt_argc, argv, std::move(options), arguments);
  return kovra::run_application(qt_argc, argv, std::move(options));
}
