// The host's desktop notification over a real D-Bus: a private bus daemon, and on it a
// notification service that answers the freedesktop Notify call as a desktop's does.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "host/plugins/desktop_notification.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

// Q_CLASSINFO sets the interface name the exported slots answer under; without it Qt would derive
// one from the class name, and calls addressed to org.freedesktop.Notifications would find no
// match.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Received {
    QString app, icon, summary, body;
    uint replaces = 0;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
  };
  QList<Received> received;

 public Q_SLOTS:
  // The parameter types and their order make up the D-Bus signature, so changing one of them stops
  // incoming calls from reaching this slot.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    // Aggregate initialisation follows the field order of Received, where the four strings come
    // first, so replaces moves from second argument to fifth value.
    received.append({app, icon, summary, body, replaces, actions, hints, timeout});
    // Taken after the append, so ids start at 1; the protocol reserves 0.
    return uint(received.size());
  }
};

TEST(DesktopNotification, ReachesTheDesktopsNotificationServiceWithTheAppsIdentity) {
  // A bus that starts nothing by itself: a notification daemon installed on the machine
  // cannot answer in the test's place.
  testing::PrivateSessionBus bus;
  const QString address = bus.start();
  if (address.isEmpty()) GTEST_SKIP() << bus.error().toStdString();

  {
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
    QDBusConnection app = QDBusConnection::connectToBus(address, QStringLiteral("app"));
    ASSERT_TRUE(service.isConnected() && app.isConnected());
    NotificationServer server;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
    // No server on the bus yet: nothing counts as shown (the app asks again next time).
    EXPECT_FALSE(host::sendDesktopNotification(app, QStringLiteral("Title"), QStringLiteral("Body")));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    EXPECT_TRUE(host::sendDesktopNotification(app, QStringLiteral("Title"), QStringLiteral("Body <b>text</b>")));
    ASSERT_TRUE(testing::spinUntil([&] { return !server.received.isEmpty(); }));
    const auto& n = server.received.first();
    EXPECT_EQ(n.app, QStringLiteral("Quorvel Wallpaper"));
    EXPECT_EQ(n.icon, QStringLiteral("org.quorvel.Wallpaper"));
    EXPECT_EQ(n.summary, QStringLiteral("Title"));
    EXPECT_EQ(n.body, QStringLiteral("Body <b>text</b>"));
    EXPECT_EQ(n.replaces, 0u);
    EXPECT_TRUE(n.actions.isEmpty());
    EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.quorvel.Wallpaper"));
    EXPECT_EQ(n.timeout, -1);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
  QDBusConnection::disconnectFromBus(QStringLiteral("app"));
  bus.stop();

  // No session bus at all: nothing sent, and the app knows.
  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
  EXPECT_FALSE(host::sendDesktopNotification(none, QStringLiteral("Title"), QStringLiteral("Body")));
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace quorvel

#include "desktop_notification_test.moc"
