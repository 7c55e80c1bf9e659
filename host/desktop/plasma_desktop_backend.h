#pragma once
// KDE Plasma: the shell's scripting interface over D-Bus (org.kde.PlasmaShell
// evaluateScript) sets the picture of every desktop, each screen's desktop its own.
#include <QDBusConnection>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class PlasmaDesktopBackend final : public DesktopBackend {
 public:
  static constexpr const char* kService = "org.kde.plasmashell";
  static constexpr const char* kPath = "/PlasmaShell";
  static constexpr const char* kInterface = "org.kde.PlasmaShell";

  PlasmaDesktopBackend();
  // Another bus (tests run a private one).
  explicit PlasmaDesktopBackend(QDBusConnection bus);

  QString name() const override { return QStringLiteral("plasma"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  PictureLayout layout() const override { return PictureLayout::perScreen; }
  // The script sets every desktop, so each screen's call writes the same picture.
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // One script: each screen's desktop gets its own picture.
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

  // The shell script that points every desktop at the picture.
  static QString script(const QUrl& url);
  // The shell script that points each screen's desktop at that screen's picture (desktops of
  // screens not listed get the first picture).
  static QString script(const QList<ScreenPicture>& pictures);

 private:
  std::optional<QString> evaluate(const QString& script);
  QDBusConnection bus_;
};

}  // namespace quorvel::host
