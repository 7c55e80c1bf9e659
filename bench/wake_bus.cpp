// A stand-in for logind on a private bus, for bench/refresh_metrics.sh: it owns
// org.freedesktop.login1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS and, for each line read
// on standard input, announces that the computer woke (PrepareForSleep(false)), which makes a
// waiting wallpaper refresh run at once. Prints "ready" once it owns the name.
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), QStringLiteral("wake"));
  if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
    std::fprintf(stderr, "wake_bus: cannot own org.freedesktop.login1 on DBUS_SYSTEM_BUS_ADDRESS\n");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&bus, &app] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      app.quit();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') continue;
      QDBusMessage wake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
      wake << false;
      bus.send(wake);
    }
  });
  return app.exec();
}
