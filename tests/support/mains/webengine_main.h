#pragma once
// The main of a web-view test program, shared by every such program. Its
// tests run in one process that shares one browser: under a display
// (xvfb-run -a), in a world of the program's own (home folder, test CA, host
// mapping) that `start` sets up before the application and the engine start
// and `stop` ends after the last test.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <exception>

#include "app/platform/session_bus.h"
#include "app/ui/window/web_engine_process.h"

namespace kovra::testing {

inline int run_webengine_tests(int argc, char** argv, void (*start)(), void (*stop)()) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("DISPLAY")) {
    std::fputs("The web-view tests need a display: run them under xvfb-run -a.\n", stderr);
    return 77;  // skipped
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  try {
    start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The web-view test environment could not be set up: %s\n", error.what());
    return 1;
  }
  // As the program does: run as root, the engine starts without its
  // sandbox, and no session bus is started for the window.
  prepare_web_engine_process(argc, argv);
  platform::keep_session_bus_from_autolaunching();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  stop();
  return status;
}

}  // namespace kovra::testing
