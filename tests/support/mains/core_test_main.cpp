#include <gtest/gtest.h>

#include <QCoreApplication>

// Every test program gets a Qt application object, so code that uses Qt's
// event machinery or locale facilities behaves as it does in the program.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
