// main() of the window tests: a QApplication and the thread's message pump, made before any
// window or component, as the programs' own main() does.
#include <gtest/gtest.h>

#include <QApplication>

#include "qtloop/TavroMessagePump.h"

int main(int argc, char** argv) {
  // CTest runs these offscreen; so does listing the tests at build time, which has no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tavro::TavroMessagePump pump;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
