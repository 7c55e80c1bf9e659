#pragma once
// A session bus of the test's own: a dbus-daemon whose set-up names only its own folders, so
// that no service installed on the machine (a desktop's notification daemon, a portal) can
// answer in place of the one the test starts. Ended with the object.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quorvel::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Starts the daemon; returns its address, or empty (see error()) when dbus-daemon is
  // missing or does not start. Starting a running bus returns its address again.
  QString start();
  void stop();
  QString address() const { return address_; }
  QString error() const { return error_; }
  // The one folder the bus starts services from (empty unless a test puts .service files
  // there).
  QString serviceDir() const { return dir_.path() + QStringLiteral("/services"); }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_, error_;
};

// A session bus address nothing answers on, refused at once: a process given it neither
// reaches the user's bus nor starts one of its own (libdbus and GLib start one through
// dbus-launch when the address is unset and DISPLAY is set).
QString noSessionBusAddress();

}  // namespace quorvel::testing
