#include <gtest/gtest.h>

#include <QApplication>

#include "app/platform/session_bus.h"
#include "app/ui/window/web_engine_process.h"

// Widget tests need a full application object; they run on the offscreen
// platform (or under Xvfb for web views), as the test script sets it. A run
// that sets no platform (the build's test discovery, a bare ctest) gets the
// offscreen one rather than failing for want of a display. The process is
// prepared for the web engine and the session bus as the program prepares
// itself.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kovra::prepare_web_engine_process(argc, argv);
  kovra::platform::keep_session_bus_from_autolaunching();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
