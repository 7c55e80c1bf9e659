#pragma once
// A dark preference as GTK desktops without a portal (XFCE, MATE, Cinnamon, LXDE) state it:
// the theme xfsettingsd and its kin publish over XSETTINGS ("Net/ThemeName",
// "Gtk/ApplicationPreferDarkTheme"), else GTK 3's settings.ini ("gtk-application-prefer-dark-theme",
// "gtk-theme-name"). A theme whose name ends in "-dark" (any case, also "_dark") is dark.
#include <QByteArray>
#include <QString>
#include <optional>

#include "app/platform/appearance.h"

namespace quorvel::host {

// Dark or light when the theme name says so or dark is asked for; none when neither is given.
std::optional<ColorScheme> schemeOfGtkTheme(const QString& themeName, std::optional<bool> preferDark);
// From the text of a settings.ini ("[Settings]" group).
std::optional<ColorScheme> schemeOfGtkSettingsIni(const QByteArray& ini);
// From the bytes of the XSETTINGS manager's "_XSETTINGS_SETTINGS" property; none when malformed.
std::optional<ColorScheme> schemeOfXSettings(const QByteArray& property);
// The "_XSETTINGS_SETTINGS" property of the manager of `display`'s first screen; empty when
// there is no display or no manager.
QByteArray readXSettingsProperty(const QString& display);
// The preference of this session: XSETTINGS on $DISPLAY, then the user's and the system's
// settings.ini.
std::optional<ColorScheme> gtkPreference();

}  // namespace quorvel::host
