/*
 * Runs a dbus-daemon as a child process for a test. start() fills a configuration template with
 * the object's temporary folders, launches the daemon on it and reads the bus address from its
 * standard output. A failed step leaves its reason in error_ and returns an empty string. stop(),
 * which the destructor also calls, clears the address and ends the process.
 */
#include "tests/support/private_session_bus.h"

#include <cctype>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "tests/support/test_support.h"

namespace quorvel::testing {
namespace {

// A value inside a D-Bus address: bytes outside its small safe set are written %XX.
QString addressValue(const QString& path) {
  QString out;
  for (const char c : QFile::encodeName(path)) {
    // std::isalnum is undefined for negative values, which a plain char may hold for bytes above
    // 127.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::strchr("-_/.\\*", c))
      out += QLatin1Char(c);
    else
      out += QStringLiteral("%%%1").arg(u, 2, 16, QLatin1Char('0'));
  }
  return out;
}

}  // namespace

QString PrivateSessionBus::start() {
  if (daemon_.state() == QProcess::Running) return address_;
  error_.clear();
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    error_ = QStringLiteral("dbus-daemon is not installed");
    return {};
  }
  if (!dir_.isValid() || !QDir().mkpath(serviceDir())) {
    error_ = QStringLiteral("no temporary folder for the bus");
    return {};
  }
  QByteArray setup =
      readFileBytes(QStringLiteral(QUORVEL_SOURCE_DIR) + QStringLiteral("/tests/support/private-session-bus.conf"));
  // An unreadable file comes back empty, so this one check covers both a missing template and one
  // without the marker.
  if (!setup.contains("@SERVICE_DIR@")) {
    error_ = QStringLiteral("tests/support/private-session-bus.conf is missing");
    return {};
  }
  const QString config = dir_.path() + QStringLiteral("/bus.conf");
  writeBytes(config, setup.replace("@BUS_DIR@", addressValue(dir_.path()).toHtmlEscaped().toUtf8())
                         .replace("@SERVICE_DIR@", QFile::encodeName(serviceDir().toHtmlEscaped())));
  // With --nofork the daemon stays the process that daemon_ controls; otherwise stop() could not
  // reach it.
  daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
  if (!daemon_.waitForStarted(10'000)) {
    error_ = QStringLiteral("dbus-daemon does not start: ") + daemon_.errorString();
    return {};
  }
  // The address may arrive in pieces, so reading goes on to the newline. The 10 s limit applies to
  // each wait, not to the whole loop.
  QByteArray line;
  while (!line.contains('\n') && daemon_.waitForReadyRead(10'000)) line += daemon_.readAllStandardOutput();
  address_ = QString::fromUtf8(line).trimmed();
  if (address_.isEmpty()) {
    error_ = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(daemon_.readAllStandardError());
    // stop() leaves error_ alone, so the reason survives.
    stop();
  }
  return address_;
}

void PrivateSessionBus::stop() {
  address_.clear();
  if (daemon_.state() == QProcess::NotRunning) return;
  daemon_.terminate();
  if (!daemon_.waitForFinished(5000)) {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
}

PrivateSessionBus::~PrivateSessionBus() { stop(); }

// /dev/null is no folder: this path can never exist.
QString noSessionBusAddress() { return QStringLiteral("unix:path=/dev/null/no-session-bus"); }

}  // namespace quorvel::testing
