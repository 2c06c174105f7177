// kovra-window --standin FILE --state-dir DIR [--output DIR]
//              [--screenshot PNG [--settle-ms N] [--size WxH] [--sample-tasks N] [--sign-in]
//                                [--details]]
//
// The program's window, started as the program starts it, against a running
// kovra-standin (its "standin.json"): every backend call, download and web
// link goes to the stand-in, and every state file and key stays in the
// state folder. --output sets the save folder the window starts with.
// With --screenshot the window is saved as a picture N ms (default 1000)
// after its first paint, and the program ends: status 0 when the picture
// was written. For pictures that compare from one change to the next:
// --size gives the window that size after its first placement on the
// screen, --sample-tasks writes N finished, failed and cancelled tasks into
// the run's history first, --sign-in signs in with the stand-in's demo
// account through the window's own sign-in before the picture, and
// --details opens the newest task's detail drawer with its diagnostics
// section expanded.

#include <QApplication>
#include <QEventLoop>
#include <QSize>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/account/account_controller.h"
#include "app/ui/account/account_header.h"
#include "app/ui/download/download_workspace.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/window_geometry.h"
#include "tools/road/standin_connection.h"
#include "tools/window/first_paint.h"
#include "tools/window/sample_history.h"
#include "tools/window/standin_startup.h"

namespace {

constexpr const char* USAGE =
    "usage: kovra-window --standin FILE --state-dir DIR [--output DIR]\n"
    "                    [--screenshot PNG [--settle-ms N] [--size WxH] [--sample-tasks N] [--sign-in]\n"
    "                                  [--details]]\n";

struct Arguments {
  std::string standin_file;
  std::string state_dir;
  std::string output;
  std::string screenshot;
  int settle_ms = 1000;
  std::optional<QSize> size;
  int sample_tasks = 0;
  bool sign_in = false;
  bool details = false;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "kovra-window: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

int number_of(const std::string& value) {
  try {
    std::size_t used = 0;
    const int number = std::stoi(value, &used);
    if (used == value.size() && number >= 0) return number;
  } catch (const std::exception&) {
  }
  usage_error("not a number: " + value);
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--sign-in" || option == "--details") {
      (option == "--sign-in" ? arguments.sign_in : arguments.details) = true;
      continue;
    }
    if (i + 1 >= argc) usage_error("missing value of " + option);
    const std::string value = argv[++i];
    if (option == "--standin") {
      arguments.standin_file = value;
    } else if (option == "--state-dir") {
      arguments.state_dir = value;
    } else if (option == "--output") {
      arguments.output = value;
    } else if (option == "--screenshot") {
      arguments.screenshot = value;
    } else if (option == "--settle-ms") {
      arguments.settle_ms = number_of(value);
    } else if (option == "--size") {
      const std::size_t x = value.find('x');
      if (x == std::string::npos) usage_error("not a size: " + value);
      arguments.size = QSize(number_of(value.substr(0, x)), number_of(value.substr(x + 1)));
    } else if (option == "--sample-tasks") {
      arguments.sample_tasks = number_of(value);
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (arguments.standin_file.empty() || arguments.state_dir.empty()) usage_error("--standin and --state-dir are required");
  if (arguments.screenshot.empty() &&
      (arguments.size || arguments.sample_tasks > 0 || arguments.sign_in || arguments.details))
    usage_error("--size, --sample-tasks, --sign-in and --details go with --screenshot");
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
  if (arguments.size) application.window->resize(*arguments.size);
  application.window->show();
  if (arguments.sign_in) {
    // Through the header as a user would, once the start-up's own account
    // restore has ended; the form is answered by the seam set up in main.
    auto* sign_in = new QTimer(application.window.get());
    QObject::connect(sign_in, &QTimer::timeout, sign_in, [sign_in, window = application.window.get()] {
      kovra::AccountController& account = window->account_controller();
      if (!account.account().email().empty()) {
        sign_in->stop();
      } else if (!account.busy()) {
        Q_EMIT window->header->login_requested();
      }
    });
    sign_in->start(100);
  }
  if (arguments.details) {
    // Once the start-up has read the history: the newest task, as a click on
    // its row's details button shows it.
    auto* details = new QTimer(application.window.get());
    QObject::connect(details, &QTimer::timeout, details, [details, window = application.window.get()] {
      const std::vector<kovra::DownloadTask> tasks = window->tasks();
      if (tasks.empty()) return;
      details->stop();
      window->download_workspace().show_task_detail(QString::fromStdString(tasks.back().id));
      window->detail_drawer->diagnostics_toggle->setChecked(true);
    });
    details->start(50);
  }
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
  if (arguments.sample_tasks > 0) {
    const std::filesystem::path output =
        arguments.output.empty() ? std::filesystem::path(arguments.state_dir) / "downloads"
                                 : std::filesystem::path(arguments.output);
    try {
      kovra::window_run::write_sample_history(*options.window.history_path, options.window.history_protector,
                                              arguments.sample_tasks, output);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kovra-window: the sample history could not be written: %s\n", error.what());
      return 1;
    }
  }
  if (arguments.sign_in) {
    const kovra::road::StandinConnection connection = kovra::road::read_standin_connection(arguments.standin_file);
    // Signs in once and waits for the answer as the form would; a refusal
    // closes the form (no second try).
    options.window.sign_in_prompt = [email = connection.demo_email, password = connection.demo_password](
                                        QWidget*, kovra::SignInExchange& exchange) {
      QEventLoop answer;
      QObject::connect(&exchange, &kovra::SignInExchange::refused, &answer, &QEventLoop::quit);
      QObject::connect(&exchange, &kovra::SignInExchange::signed_in, &answer, &QEventLoop::quit);
      exchange.attempt(kovra::Credentials{email, password});
      answer.exec();
    };
  }
  // The options are this program's, not Qt's.
  int qt_argc = 1;
  if (!arguments.screenshot.empty()) return run_for_screenshot(qt_argc, argv, std::move(options), arguments);
  return kovra::run_application(qt_argc, argv, std::move(options));
}
