#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <exception>

#include "tests/product_browser/product_site.h"

// The capture browser's web-view tests run in one process that shares one
// web engine: under a display (xvfb-run -a), with their own home folder,
// test CA and host mapping, all set before the application and the engine
// start.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("DISPLAY")) {
    std::fputs("The web-view tests need a display: run them under xvfb-run -a.\n", stderr);
    return 77;  // skipped
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  try {
    kovra::testing::ProductSite::start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The web-view test environment could not be set up: %s\n", error.what());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  kovra::testing::ProductSite::stop();
  return status;
}
