#include "host/desktop/xfce_desktop_backend.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSet>

namespace quorvel::host {

namespace {

using PropertyMap = QMap<QString, QDBusVariant>;

// A failed call, in words that name the desktop.
QString describe(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
    return QStringLiteral("xfconf is not running");
  return QStringLiteral("xfconf refused the desktop picture: ") +
         (reply.errorMessage().isEmpty() ? name : reply.errorMessage());
}

// The monitor part of a property path ("monitorHDMI-1" → "HDMI-1"; older XFCE: "monitor0").
const QRegularExpression kLastImage(
    QStringLiteral("^/backdrop/screen(\\d+)/monitor([^/]+)/workspace(\\d+)/last-image$"));

// The picture for a monitor of XFCE's: the screen of that output name, else (for the old
// numbered names) of that index, else none.
const ScreenPicture* pictureFor(const QString& monitor, const QList<ScreenPicture>& pictures) {
  for (const ScreenPicture& p : pictures)
    if (!p.screen.name.isEmpty() && p.screen.name == monitor) return &p;
  bool numeric = false;
  const int index = monitor.toInt(&numeric);
  if (numeric)
    for (const ScreenPicture& p : pictures)
      if (p.screen.index == index) return &p;
  return nullptr;
}

}  // namespace

XfceDesktopBackend::XfceDesktopBackend() : bus_(QDBusConnection::sessionBus()) {}
XfceDesktopBackend::XfceDesktopBackend(QDBusConnection bus) : bus_(std::move(bus)) {}

std::optional<QString> XfceDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen& screen) {
  return setDesktopImages({{screen, url}});
}

std::optional<QString> XfceDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  if (auto bad = checkPictureFiles(pictures)) return bad;
  if (!bus_.isConnected()) return QStringLiteral("xfconf is not running (no D-Bus session bus)");
  qDBusRegisterMetaType<PropertyMap>();

  auto call = [this](const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                    QLatin1String(kInterface), method);
    m.setArguments(args);
    return bus_.call(m, QDBus::Block, 10'000);
  };
  const QString channel = QLatin1String(kChannel);

  // Every background property the channel holds now.
  const QDBusMessage all = call(QStringLiteral("GetAllProperties"), {channel, QStringLiteral("/backdrop")});
  QStringList existing;
  if (all.type() == QDBusMessage::ErrorMessage) {
    // A channel or branch that was never written is simply empty.
    if (!all.errorName().endsWith(QLatin1String("NotFound"))) return describe(all);
  } else if (!all.arguments().isEmpty()) {
    PropertyMap map;
    all.arguments().first().value<QDBusArgument>() >> map;
    existing = map.keys();
  }

  // property prefix (".../workspaceN/") → picture
  QMap<QString, QUrl> writes;
  QSet<QString> monitorsWithBackground;
  for (const QString& key : existing) {
    const auto m = kLastImage.match(key);
    if (!m.hasMatch()) continue;
    const ScreenPicture* p = pictureFor(m.captured(2), pictures);
    // A single picture is for every screen; with several, one we cannot place gets the first.
    if (!p && pictures.size() > 1) p = &pictures.first();
    if (!p && pictures.size() == 1 && pictures.first().screen.index == 0) p = &pictures.first();
    if (p) {
      writes.insert(key.left(key.size() - int(qstrlen("last-image"))), p->url);
      monitorsWithBackground.insert(m.captured(2));
    }
  }
  for (const ScreenPicture& p : pictures) {
    if (p.screen.name.isEmpty() || monitorsWithBackground.contains(p.screen.name)) continue;
    if (pictureFor(p.screen.name, pictures) != &p) continue;  // a second entry for the same output
    writes.insert(QStringLiteral("/backdrop/screen0/monitor%1/workspace0/").arg(p.screen.name), p.url);
  }
  if (writes.isEmpty()) return QStringLiteral("xfconf has no monitor to show the picture on");

  for (auto it = writes.constBegin(); it != writes.constEnd(); ++it) {
    const QDBusMessage image =
        call(QStringLiteral("SetProperty"), {channel, it.key() + QStringLiteral("last-image"),
                                             QVariant::fromValue(QDBusVariant(it.value().toLocalFile()))});
    if (image.type() == QDBusMessage::ErrorMessage) return describe(image);
    const QDBusMessage style = call(QStringLiteral("SetProperty"), {channel, it.key() + QStringLiteral("image-style"),
                                                                    QVariant::fromValue(QDBusVariant(int(kZoomed)))});
    if (style.type() == QDBusMessage::ErrorMessage) return describe(style);
  }
  // Read back: xfdesktop shows what the channel holds.
  for (auto it = writes.constBegin(); it != writes.constEnd(); ++it) {
    const QString property = it.key() + QStringLiteral("last-image");
    const QDBusMessage held = call(QStringLiteral("GetProperty"), {channel, property});
    if (held.type() == QDBusMessage::ErrorMessage) return describe(held);
    const QVariant value = held.arguments().value(0);
    const QString file =
        value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toString() : value.toString();
    if (file != it.value().toLocalFile())
      return QStringLiteral("xfconf did not keep the desktop picture (%1 holds %2)").arg(property, file);
  }
  // xfconf keeps the picture whether or not anything draws the desktop.
  if (!bus_.interface()->isServiceRegistered(QLatin1String(kDesktopService)).value())
    return QStringLiteral("xfdesktop is not running, so XFCE shows no desktop picture");
  return std::nullopt;
}

}  // namespace quorvel::host
