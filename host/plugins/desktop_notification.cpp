#include "host/plugins/desktop_notification.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace quorvel::host {

bool sendDesktopNotification(const QDBusConnection& bus, const QString& title, const QString& body) {
  if (!bus.isConnected()) return false;
  // A bus without a notification server (none running, none to start) would take the message
  // and drop it: the app must not count the notice as shown then.
  const QString service = QStringLiteral("org.freedesktop.Notifications");
  const QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  const QDBusReply<bool> running = daemon->isServiceRegistered(service);
  if (!(running.isValid() && running.value())) {
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    if (!startable.isValid() || !startable.value().contains(service)) return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The desktop entry lets the desktop show the app's name and icon with the notification.
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("org.quorvel.Wallpaper")}};
  call << QStringLiteral("Quorvel Wallpaper")      // app_name
       << uint(0)                                  // replaces_id: a new notification
       << QStringLiteral("org.quorvel.Wallpaper")  // app_icon
       << title << body << QStringList()           // summary, body, no actions
       << hints << int(-1);                        // the server's own time-out
  return bus.send(call);
}

}  // namespace quorvel::host
