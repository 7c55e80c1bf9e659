#include "app/platform/login_items.h"

#if !defined(__APPLE__)

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {

namespace {

// A value of type string or localestring: the escapes a desktop-entry reader undoes.
QString escapeStringValue(const QString& value) {
  QString out;
  out.reserve(value.size() + 8);
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '\\':
        out += QLatin1String("\\\\");
        break;
      case '\n':
        out += QLatin1String("\\n");
        break;
      case '\t':
        out += QLatin1String("\\t");
        break;
      case '\r':
        out += QLatin1String("\\r");
        break;
      default:
        out += c;
    }
  }
  // A leading space would be dropped by readers.
  if (out.startsWith(QLatin1Char(' '))) out.replace(0, 1, QLatin1String("\\s"));
  return out;
}

// "Quorvel Wallpaper" -> "quorvel-wallpaper": the entry's file name.
QString fileStem(const QString& appName) {
  QString stem;
  bool dash = false;
  for (const QChar c : appName.toLower()) {
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
      if (dash && !stem.isEmpty()) stem += QLatin1Char('-');
      dash = false;
      stem += c;
    } else {
      dash = true;
    }
  }
  return stem;
}

// The keys of the [Desktop Entry] group (enough to see whether the entry is switched off).
QHash<QString, QString> readEntryGroup(const QByteArray& bytes) {
  QHash<QString, QString> keys;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return keys;
  bool inGroup = false;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inGroup) continue;
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return keys;
}

}  // namespace

XdgAutostartService::XdgAutostartService(QString autostartDir) : autostartDir_(std::move(autostartDir)) {}

QString XdgAutostartService::defaultAutostartDir() {
  // Only an absolute XDG_CONFIG_HOME counts; otherwise ~/.config.
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString base = QDir::isAbsolutePath(xdg) ? xdg : AppPaths::join(AppPaths::home(), QStringLiteral(".config"));
  return AppPaths::join(base, QStringLiteral("autostart"));
}

void XdgAutostartService::setup(const QString& appName, const QString& appPath) {
  appName_ = appName;
  appPath_ = appPath;
}

QString XdgAutostartService::entryFile() const {
  const QString stem = fileStem(appName_);
  if (stem.isEmpty()) throw StateError(QStringLiteral("login items are not set up"));
  const QString dir = autostartDir_.isEmpty() ? defaultAutostartDir() : autostartDir_;
  return AppPaths::join(dir, stem + QStringLiteral(".desktop"));
}

QString XdgAutostartService::quoteExecArgument(const QString& argument) {
  // Quoted as a whole, with ", `, $ and \ escaped by a backslash, and % doubled; the result
  // is then escaped once more as a string value (so a literal backslash becomes four).
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    switch (c.unicode()) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += QLatin1Char('\\');
        quoted += c;
        break;
      case '%':
        quoted += QLatin1String("%%");
        break;
      default:
        quoted += c;
    }
  }
  quoted += QLatin1Char('"');
  return escapeStringValue(quoted);
}

QString XdgAutostartService::entryText() const {
  if (appName_.isEmpty() || appPath_.isEmpty()) throw StateError(QStringLiteral("login items are not set up"));
  const QString name = escapeStringValue(appName_);
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Version=1.0\n");
  text += QStringLiteral("Name=") + name + QLatin1Char('\n');
  text += QStringLiteral("Comment=Starts ") + name + QStringLiteral(" in the tray at login\n");
  // The tray argument keeps a login start out of the user's way.
  text += QStringLiteral("Exec=") + quoteExecArgument(appPath_) + QStringLiteral(" --tray\n");
  // Desktops skip the entry once the program is gone.
  text += QStringLiteral("TryExec=") + escapeStringValue(appPath_) + QLatin1Char('\n');
  // The installed app's icon (hicolor theme), as in its app-menu entry.
  text += QStringLiteral("Icon=org.quorvel.Wallpaper\n");
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text;
}

bool XdgAutostartService::isEnabled() {
  // A few KB at most; anything larger (or not a file) is not our entry.
  const AppFileRead file = readAppFile(entryFile(), kSmallFileCap);
  if (!file.ok()) return false;
  const QByteArray& bytes = file.bytes;
  const auto keys = readEntryGroup(bytes);
  if (keys.isEmpty()) return false;
  // The desktop's own start-up settings switch an entry off this way.
  if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true")) return false;
  if (keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")) return false;
  return true;
}

bool XdgAutostartService::enable() {
  const QString path = entryFile();
  try {
    writeFileAtomically(path, entryText().toUtf8(), /*createParents=*/true);
  } catch (const FileSystemError&) {
    return false;
  }
  return true;
}

bool XdgAutostartService::disable() {
  const QString path = entryFile();
  if (!QFileInfo::exists(path)) return true;
  return QFile::remove(path) || !QFileInfo::exists(path);
}

std::shared_ptr<LoginItemService> createLoginItemService() { return std::make_shared<XdgAutostartService>(); }

}  // namespace quorvel

#endif
