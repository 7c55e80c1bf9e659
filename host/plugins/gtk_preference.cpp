/*
 * Finds a dark or light preference in GTK's own settings. gtkPreference() drives it: it fetches
 * the XSETTINGS property from the X server and parses its bytes, and if that yields nothing it
 * reads the settings.ini files. Both parsers only collect a theme name and an optional prefer-dark
 * flag, and leave the verdict to schemeOfGtkTheme(), so the two sources follow the same rule.
 */
#include "host/plugins/gtk_preference.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>
#include <cstdlib>
#include <cstring>

#ifndef __APPLE__
#include <xcb/xcb.h>
#endif

namespace quorvel::host {

// A flag that is set wins over the name; a cleared one does not, so "Adwaita-Dark" with false is
// still dark. Without a name, false gives light and a missing flag gives none, which lets the
// caller try its next source.
std::optional<ColorScheme> schemeOfGtkTheme(const QString& themeName, std::optional<bool> preferDark) {
  if (preferDark && *preferDark) return ColorScheme::dark;
  const QString name = themeName.trimmed().toLower();
  if (name.endsWith(QLatin1String("-dark")) || name.endsWith(QLatin1String("_dark"))) return ColorScheme::dark;
  if (!name.isEmpty()) return ColorScheme::light;
  if (preferDark) return ColorScheme::light;
  return std::nullopt;
}

std::optional<ColorScheme> schemeOfGtkSettingsIni(const QByteArray& ini) {
  bool inSettings = false;
  QString theme;
  std::optional<bool> preferDark;
  for (const QByteArray& raw : ini.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Another group's header turns reading off again, and keys before the first header are
      // skipped.
      inSettings = line == QLatin1String("[Settings]");
      continue;
    }
    if (!inSettings || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    QString value = line.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    if (key == QLatin1String("gtk-theme-name")) theme = value;
    // A repeated key keeps its last value. For the flag, anything but 1 or true is an explicit
    // false, not a missing one.
    if (key == QLatin1String("gtk-application-prefer-dark-theme"))
      preferDark = value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
  }
  return schemeOfGtkTheme(theme, preferDark);
}

std::optional<ColorScheme> schemeOfXSettings(const QByteArray& p) {
  // Byte order, 3 unused, serial, count; then each setting: type, 1 unused, name length, the
  // name padded to 4, its serial, and its value (an integer, a string padded to 4, or a colour).
  if (p.size() < 12) return std::nullopt;
  const bool big = p[0] == 1;
  const auto* bytes = reinterpret_cast<const uchar*>(p.constData());
  const qsizetype size = p.size();
  auto u16 = [&](qsizetype at) {
    return big ? qFromBigEndian<quint16>(bytes + at) : qFromLittleEndian<quint16>(bytes + at);
  };
  auto u32 = [&](qsizetype at) {
    return big ? qFromBigEndian<quint32>(bytes + at) : qFromLittleEndian<quint32>(bytes + at);
  };
  // Rounds up to a multiple of 4: 13 becomes 16, and 8 stays 8.
  auto padded = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
  const quint32 count = u32(8);
  qsizetype at = 12;
  QString theme;
  std::optional<bool> preferDark;
  // The count comes from the data, but each turn either returns or moves forward by at least 12
  // bytes, so the size of the property bounds the loop whatever the count says.
  for (quint32 i = 0; i < count; ++i) {
    if (at + 8 > size) return std::nullopt;
    const int type = bytes[at];
    const qsizetype nameLength = u16(at + 2);
    if (at + 4 + padded(nameLength) + 4 > size) return std::nullopt;
    const QByteArray name = p.mid(at + 4, nameLength);
    // Steps over the header to the value. "Net/ThemeName" has 13 characters, so its header takes 4
    // + 16 + 4 = 24 bytes; as the first setting, at 12, its value starts at 36.
    at += 4 + padded(nameLength) + 4;
    if (type == 0) {
      if (at + 4 > size) return std::nullopt;
      if (name == "Gtk/ApplicationPreferDarkTheme") preferDark = u32(at) != 0;
      at += 4;
    } else if (type == 1) {
      if (at + 4 > size) return std::nullopt;
      const qsizetype length = u32(at);
      if (length > size || at + 4 + padded(length) > size) return std::nullopt;
      if (name == "Net/ThemeName") theme = QString::fromUtf8(p.mid(at + 4, length));
      at += 4 + padded(length);
    } else if (type == 2) {
      // A colour is skipped, but its 8 bytes must be counted or the next setting would be read
      // from the wrong place.
      if (at + 8 > size) return std::nullopt;
      at += 8;
    } else {
      // The length of an unknown type's value is not known, so nothing after it could be found.
      return std::nullopt;
    }
  }
  return schemeOfGtkTheme(theme, preferDark);
}

QByteArray readXSettingsProperty(const QString& display) {
#ifdef __APPLE__
  Q_UNUSED(display);
  return {};
#else
  if (display.isEmpty()) return {};
  int screen = 0;
  // xcb_connect does not return null on failure but a connection in an error state, so
  // xcb_disconnect runs on both paths. A display of ":0.1" puts 1 in screen and leads to
  // "_XSETTINGS_S1".
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), &screen);
  QByteArray out;
  if (!xcb_connection_has_error(c)) {
    auto atom = [c](const QByteArray& name) {
      xcb_intern_atom_reply_t* r =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
      const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
      std::free(r);
      return a;
    };
    const xcb_atom_t selection = atom("_XSETTINGS_S" + QByteArray::number(screen));
    const xcb_atom_t settings = atom("_XSETTINGS_SETTINGS");
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    // The length asked for below counts 4-byte units: 64 * 1024 of them make the 256 KiB.
    if (owner && owner->owner != XCB_NONE && settings != XCB_ATOM_NONE) {
      // A manager's settings are a few kilobytes; 256 KiB bounds a hostile one.
      xcb_get_property_reply_t* prop =
          xcb_get_property_reply(c, xcb_get_property(c, 0, owner->owner, settings, settings, 0, 64 * 1024), nullptr);
      // A property that does not exist comes back with format 0, and out stays empty.
      if (prop && prop->format == 8)
        out = QByteArray(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
      std::free(prop);
    }
    std::free(owner);
  }
  xcb_disconnect(c);
  return out;
#endif
}

std::optional<ColorScheme> gtkPreference() {
  if (const QByteArray property = readXSettingsProperty(qEnvironmentVariable("DISPLAY")); !property.isEmpty())
    if (const auto scheme = schemeOfXSettings(property)) return scheme;
  // An unset or relative XDG_CONFIG_HOME gives way to .config under HOME.
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !config.startsWith(QLatin1Char('/')))
    config = qEnvironmentVariable("HOME") + QStringLiteral("/.config");
  for (const QString& path :
       {config + QStringLiteral("/gtk-3.0/settings.ini"), QStringLiteral("/etc/gtk-3.0/settings.ini")}) {
    QFile f(path);
    // A settings file is a few lines; a FIFO or device in its place is not read.
    if (!f.exists() || !QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) continue;
    // A user file that states no preference does not end the search; the system's file is still
    // read.
    if (const auto scheme = schemeOfGtkSettingsIni(f.read(64 * 1024))) return scheme;
  }
  return std::nullopt;
}

}  // namespace quorvel::host
