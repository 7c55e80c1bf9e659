/*
 * Puts pictures on Plasma's desktops over D-Bus and reports success only from what the shell says
 * it holds afterwards. setDesktopImages first asks offersSetWallpaper which way to go. If the call
 * exists, a read-only run of script tells which picture each screen gets, setWallpaper is called
 * per screen, and a second read-only run fetches the result; otherwise one run of script both
 * writes and reports. evaluate runs the script and extracts its JSON, and failureOf turns D-Bus
 * errors into messages. Each call blocks, and the first failure ends the sequence with earlier
 * changes left in place.
 */
#include "host/desktop/plasma_desktop_backend.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QVariantMap>

namespace quorvel::host {

namespace {
// A JavaScript string literal: the URL is percent-encoded (plain ASCII) and then escaped as
// JSON, so no path can end the literal or add to the script.
QString jsStringLiteral(const QString& text) {
  // A JSON document holds an array or object, not a bare string, so the text is wrapped in an
  // array and the brackets are cut off: ["abc"] is 7 bytes, and the 5 from position 1 are the
  // quoted string.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The script text spells this plugin name out itself, so the two must change together or the check
// in setDesktopImages will fail.
const QString kImagePlugin = QStringLiteral("org.kde.image");
// A short wait: the shell answers at once or not at all.
constexpr int kCallTimeoutMs = 10'000;
}  // namespace

PlasmaDesktopBackend::PlasmaDesktopBackend() : bus_(QDBusConnection::sessionBus()) {}
PlasmaDesktopBackend::PlasmaDesktopBackend(QDBusConnection bus) : bus_(std::move(bus)) {}

QString PlasmaDesktopBackend::script(const QList<ScreenPicture>& pictures, bool write) {
  // Plasma numbers its screens its own way: each desktop's picture is the one whose screen
  // has that screen's place (screenGeometry), else the one of that number, else the first.
  QString table;
  for (const ScreenPicture& p : pictures) {
    const QRect& g = p.screen.geometry;
    // One row of the script's table, for example index 0, x 0, y 0, width 1920, height 1080 and
    // the quoted URL.
    table += QStringLiteral("  {index: %1, x: %2, y: %3, width: %4, height: %5, image: %6},\n")
                 .arg(p.screen.index)
                 .arg(g.x())
                 .arg(g.y())
                 .arg(g.width())
                 .arg(g.height())
                 .arg(jsStringLiteral(QString::fromLatin1(p.url.toEncoded())));
  }
  // A place counts only when all four numbers match exactly one entry: two entries at 0,0 with
  // 1920 by 1080 fall through to the index. Shells without screenGeometry go straight to the index
  // too. The config group must be chosen before writeConfig and readConfig, which act on the
  // current group, and the read follows the write so that the answer shows the new state. A
  // desktop on no screen matches no index and gets the first picture.
  return QStringLiteral(
             "var pictures = [\n%1];\n"
             "var write = %2;\n"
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
             "if (all.length == 0) throw new Error(%3);\n"
             "var answer = [];\n"
             "for (var d_i = 0; d_i < all.length; d_i++) {\n"
             "  var d = all[d_i];\n"
             "  var wanted = pictureFor(d.screen);\n"
             "  if (write) d.wallpaperPlugin = \"org.kde.image\";\n"
             "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
             "  if (write) {\n"
             "    d.writeConfig(\"Image\", wanted);\n"
             "    d.writeConfig(\"FillMode\", %4);\n"
             "  }\n"
             "  answer.push({screen: d.screen, wanted: wanted, plugin: String(d.wallpaperPlugin),\n"
             "               image: String(d.readConfig(\"Image\", \"\"))});\n"
             "}\n"
             "print(JSON.stringify(answer));\n")
      .arg(table, write ? QStringLiteral("true") : QStringLiteral("false"), jsStringLiteral(QLatin1String(kNoDesktops)))
      .arg(kScaledAndCropped);
}

std::optional<QString> PlasmaDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen& screen) {
  // With one entry in the list, every way through the script's pictureFor ends at it, so the
  // screen given here does not limit which desktops change.
  return setDesktopImages({{screen, url}});
}

std::optional<QString> PlasmaDesktopBackend::failureOf(const QDBusMessage& reply) const {
  // Any reply that is not an error counts as success here; whether the picture was really taken is
  // judged later from the answer.
  if (reply.type() != QDBusMessage::ErrorMessage) return std::nullopt;
  const QString name = reply.errorName();
  const QString message = reply.errorMessage();
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return QStringLiteral("KDE Plasma's shell (plasmashell) is not running");
  if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
    return QStringLiteral("KDE Plasma's shell (plasmashell) did not answer");
  // Searched for rather than compared whole, since the thrown text may arrive inside a longer
  // message.
  if (message.contains(QLatin1String(kNoDesktops))) return QStringLiteral("Plasma has not started its desktop yet");
  // The shell's own words ("Widgets are locked", a script error): its first line.
  const QString said = message.trimmed().section(QLatin1Char('\n'), 0, 0);
  // When the message is blank, the D-Bus error name stands in, so the user still sees a cause.
  return QStringLiteral("KDE Plasma refused the picture: ") + (said.isEmpty() ? name : said);
}

std::optional<bool> PlasmaDesktopBackend::offersSetWallpaper(QString& failure) {
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                     QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                     QStringLiteral("Introspect"));
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  if (auto why = failureOf(reply)) {
    failure = *why;
    return std::nullopt;
  }
  const QString xml = reply.arguments().value(0).toString();
  // A plain text search of the introspection XML. A reply without arguments gives an empty string,
  // thus false, and leads to the script that writes by itself.
  return xml.contains(QLatin1String("<method name=\"setWallpaper\">"));
}

std::optional<QString> PlasmaDesktopBackend::evaluate(const QString& text, QJsonArray& answer) {
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                     QLatin1String(kInterface), QStringLiteral("evaluateScript"));
  call << text;
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  // The answer is assigned only on success, so on each failure the caller's array is unchanged.
  if (auto why = failureOf(reply)) return why;
  // The printed answer (the shell may add its own lines around it).
  const QString printed = reply.arguments().value(0).toString();
  // Cuts from the first "[{" to the last "}]", keeping both marks. In ok [{"a":1}] they are at 3
  // and 10, so 10 + 2 - 3 = 9 characters are taken.
  const int start = printed.indexOf(QStringLiteral("[{"));
  const int end = printed.lastIndexOf(QStringLiteral("}]"));
  const QJsonDocument doc = start >= 0 && end > start
                                ? QJsonDocument::fromJson(printed.mid(start, end + 2 - start).toUtf8())
                                : QJsonDocument();
  // An empty or broken answer is a failure, because it would leave nothing to confirm the pictures
  // with.
  if (!doc.isArray() || doc.array().isEmpty())
    return QStringLiteral("KDE Plasma's shell did not say which desktops took the picture");
  answer = doc.array();
  return std::nullopt;
}

std::optional<QString> PlasmaDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  // The list and files are checked before anything is sent, so a missing file changes no desktop.
  if (auto bad = checkPictureFiles(pictures)) return bad;
  if (!bus_.isConnected()) {
    const QString why = bus_.lastError().message();
    return QStringLiteral("KDE Plasma cannot be reached (no D-Bus session bus)") +
           (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
  }
  QString failure;
  const auto plasma6 = offersSetWallpaper(failure);
  // Tests whether there is an answer at all; the answer itself is read with *plasma6 below.
  if (!plasma6) return failure;
  QJsonArray answer;
  if (*plasma6) {
    // The script only says which picture each screen's desktop gets; the shell's own call
    // sets it.
    if (auto why = evaluate(script(pictures, false), answer)) return why;
    // One call per screen: it sets the current activity's desktop there (desktops of other
    // activities and of no screen are the shell's to keep).
    QSet<int> asked;
    // The answer has one entry per desktop, and several desktops can share a screen, one for each
    // activity, so screens already asked are skipped.
    for (const QJsonValue& v : answer) {
      const QJsonObject o = v.toObject();
      // A missing or non-numeric screen becomes -1 and is passed over like a desktop on no screen.
      const int screen = o.value(QStringLiteral("screen")).toInt(-1);
      if (screen < 0 || asked.contains(screen)) continue;
      asked.insert(screen);
      QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                         QLatin1String(kInterface), QStringLiteral("setWallpaper"));
      // The picture comes from the script's answer and not from the list's order, because the
      // shell's screen numbers may differ from ours.
      const QVariantMap parameters{{QStringLiteral("Image"), o.value(QStringLiteral("wanted")).toString()},
                                   {QStringLiteral("FillMode"), kScaledAndCropped}};
      // The cast makes the number travel as an unsigned D-Bus integer; negative screens were
      // skipped above, so it cannot wrap.
      call << kImagePlugin << parameters << uint(screen);
      if (auto why = failureOf(bus_.call(call, QDBus::Block, kCallTimeoutMs))) return why;
    }
    answer = {};
  }
  // Written by the script (older shells), or read back after the shell's calls: each screen
  // shows its picture when one of its desktops does.
  if (auto why = evaluate(script(pictures, !*plasma6), answer)) return why;
  QMap<int, bool> shown;
  for (const QJsonValue& v : answer) {
    const QJsonObject o = v.toObject();
    const int screen = o.value(QStringLiteral("screen")).toInt(-1);
    const QString wanted = o.value(QStringLiteral("wanted")).toString();
    // The image must equal the wanted URL character for character, and an empty wanted never
    // counts, or a desktop without a picture would pass.
    const bool took = o.value(QStringLiteral("plugin")).toString() == kImagePlugin && !wanted.isEmpty() &&
                      o.value(QStringLiteral("image")).toString() == wanted;
    // Joins a screen's desktops with "or": if the first did not take the picture and the second
    // did, the screen counts as shown, in either order.
    if (screen >= 0) shown[screen] = shown.value(screen) || took;
  }
  // The map is sorted by screen, so the lowest-numbered screen that failed is the one named.
  for (auto it = shown.cbegin(); it != shown.cend(); ++it)
    if (!it.value()) return QStringLiteral("KDE Plasma's desktop on screen %1 did not take the picture").arg(it.key());
  // Reached when every desktop reported is on no screen: no screen failed, but none was seen to
  // show a picture either.
  if (shown.isEmpty()) return QStringLiteral("Plasma has not started its desktop yet");
  return std::nullopt;
}

}  // namespace quorvel::host
