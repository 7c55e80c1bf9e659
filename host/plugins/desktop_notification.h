#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
#include <QDBusConnection>
#include <QString>

namespace quorvel::host {

// Sends one notification from the app, without waiting for the service's answer. False when
// the bus is not connected, no notification server runs there or can be started, or the
// message could not be sent.
bool sendDesktopNotification(const QDBusConnection& bus, const QString& title, const QString& body);

}  // namespace quorvel::host
