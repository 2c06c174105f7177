#include <gtest/gtest.h>

#include <QApplication>

// Widget tests need a full application object; they run on the offscreen
// platform (or under Xvfb for web views), as the test script sets it.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
