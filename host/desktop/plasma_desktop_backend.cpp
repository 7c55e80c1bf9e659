/*
 * Builds JavaScript text and sends it to the Plasma shell in one blocking D-Bus call. Both setters
 * check the picture files first, then pick a script overload: one writes the same URL to every
 * desktop, the other embeds a table of screens and lets the shell choose an entry for each
 * desktop. Both scripts end in evaluate, which turns a lost bus or an error reply into the failure
 * text. The only state kept between calls is the bus connection.
 */
#include "host/desktop/plasma_desktop_backend.h"

#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorvel::host {

namespace {
// A JavaScript string literal: the URL is percent-encoded (plain ASCII) and then escaped as
// JSON, so no path can end the literal or add to the script.
QString jsStringLiteral(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
}  // namespace

PlasmaDesktopBackend::PlasmaDesktopBackend() : bus_(QDBusConnection::sessionBus()) {}
// Neither constructor tests the connection; evaluate does so at each call and reports the failure
// there.
PlasmaDesktopBackend::PlasmaDesktopBackend(QDBusConnection bus) : bus_(std::move(bus)) {}

QString PlasmaDesktopBackend::script(const QUrl& url) {
  const QString literal = jsStringLiteral(QString::fromLatin1(url.toEncoded()));
  // The config group must be chosen before writeConfig, which writes into the current group.
  return QStringLiteral(
             "var all = desktops();\n"
             "for (var i = 0; i < all.length; i++) {\n"
             "  var d = all[i];\n"
             "  d.wallpaperPlugin = \"org.kde.image\";\n"
             "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
             "  d.writeConfig(\"Image\", %1);\n"
             "}\n")
      .arg(literal);
}

QString PlasmaDesktopBackend::script(const QList<ScreenPicture>& pictures) {
  // Plasma numbers its screens its own way: each desktop's picture is the one whose screen
  // has that screen's place (screenGeometry), else the one of that number, else the first.
  QString table;
  for (const ScreenPicture& p : pictures) {
    const QRect& g = p.screen.geometry;
    // The image must be filled in last: a question mark in a file name is encoded as %3F, which a
    // later arg call would take for marker %3. The comma left after the last entry adds no element
    // in JavaScript.
    table += QStringLiteral("  {index: %1, x: %2, y: %3, width: %4, height: %5, image: %6},\n")
                 .arg(p.screen.index)
                 .arg(g.x())
                 .arg(g.y())
                 .arg(g.width())
                 .arg(g.height())
                 .arg(jsStringLiteral(QString::fromLatin1(p.url.toEncoded())));
  }
  // A place counts only when exactly one entry has it: with two entries at 0,0 sized 1920x1080,
  // the search goes on to the index.
  return QStringLiteral(
             "var pictures = [\n%1];\n"
             "function pictureFor(screen) {\n"
             "  var place = typeof screenGeometry === \"function\" ? screenGeometry(screen) : null;\n"
             "  var i;\n"
             "  if (place && place.width > 0) {\n"
             "    var same = [];\n"
             "    for (i = 0; i < pictures.length; i++) {\n"
             "      var p = pictures[i];\n"
             "      if (p.x == place.x && p.y == place.y && p.width == place.width && p.height == place.height)\n"
             "        same.push(p);\n"
             "    }\n"
             "    if (same.length == 1) return same[0].image;\n"
             "  }\n"
             "  for (i = 0; i < pictures.length; i++)\n"
             "    if (pictures[i].index == screen) return pictures[i].image;\n"
             "  return pictures.length > 0 ? pictures[0].image : \"\";\n"
             "}\n"
             "var all = desktops();\n"
             "for (var d_i = 0; d_i < all.length; d_i++) {\n"
             "  var d = all[d_i];\n"
             "  d.wallpaperPlugin = \"org.kde.image\";\n"
             "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
             "  d.writeConfig(\"Image\", pictureFor(d.screen));\n"
             "}\n")
      .arg(table);
}

std::optional<QString> PlasmaDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen&) {
  if (auto bad = checkPictureFile(url)) return bad;
  return evaluate(script(url));
}

std::optional<QString> PlasmaDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  // With an empty list the script would write an empty image to every desktop.
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  if (auto bad = checkPictureFiles(pictures)) return bad;
  return evaluate(script(pictures));
}

std::optional<QString> PlasmaDesktopBackend::evaluate(const QString& text) {
  if (!bus_.isConnected()) {
    const QString why = bus_.lastError().message();
    return QStringLiteral("KDE Plasma cannot be reached (no D-Bus session bus)") +
           (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                     QLatin1String(kInterface), QStringLiteral("evaluateScript"));
  call << text;
  // A short wait: the shell answers at once or not at all.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 10'000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    const QString message = reply.errorMessage();
    // Some D-Bus errors carry no text, so the error's name keeps the failure from being blank.
    return message.isEmpty() ? reply.errorName() : message;
  }
  return std::nullopt;
}

}  // namespace quorvel::host
