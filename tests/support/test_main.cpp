// Test entry: one QApplication for the whole executable (offscreen unless told otherwise).
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "tests/support/private_session_bus.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Neither the user's session bus nor one started on demand (which outlives the test): a
  // test that needs a bus starts its own (PrivateSessionBus), and every process a test
  // starts inherits this.
  qputenv("DBUS_SESSION_BUS_ADDRESS", quorvel::testing::noSessionBusAddress().toUtf8());
  // Without a runtime folder Qt makes /tmp/runtime-<user>, which outlives the run: one of the
  // test's own instead, for it and what it starts.
  std::optional<QTemporaryDir> runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.emplace().isValid())
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
