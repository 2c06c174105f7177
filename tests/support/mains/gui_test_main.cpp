#include <gtest/gtest.h>

#include <QApplication>

// Widget tests need a full application object; they run on the offscreen
// platform (or under Xvfb for web views), as the test script sets it. A run
// that sets no platform (the build's test discovery, a bare ctest) gets the
// offscreen one rather than failing for want of a display.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
