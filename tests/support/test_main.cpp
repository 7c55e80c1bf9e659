// Test entry: one QApplication for the whole executable (offscreen unless told otherwise).
#include <gtest/gtest.h>
#include <QApplication>

#include "tests/support/private_session_bus.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Neither the user's session bus nor one started on demand (which outlives the test): a
  // test that needs a bus starts its own (PrivateSessionBus), and every process a test
  // starts inherits this.
  qputenv("DBUS_SESSION_BUS_ADDRESS", quorvel::testing::noSessionBusAddress().toUtf8());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
