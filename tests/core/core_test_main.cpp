// The core tests run with a QCoreApplication so that timers, QProcess and the
// serial port see an event loop when the code under test processes events.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
