#pragma once
// KDE Plasma: the shell's scripting interface over D-Bus (org.kde.PlasmaShell
// evaluateScript) finds every desktop and the picture meant for its screen; the picture is set
// by the script itself or, where the shell offers it (Plasma 6), by setWallpaper for each
// screen. Each desktop's answer is read back before a success is said.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class PlasmaDesktopBackend final : public DesktopBackend {
 public:
  static constexpr const char* kService = "org.kde.plasmashell";
  static constexpr const char* kPath = "/PlasmaShell";
  static constexpr const char* kInterface = "org.kde.PlasmaShell";
  // What the script throws when the shell has no desktop yet (at session start, or without
  // the activity manager).
  static constexpr const char* kNoDesktops = "quorvel: no desktops yet";
  static constexpr int kScaledAndCropped = 2;  // the image wallpaper's "FillMode"

  PlasmaDesktopBackend();
  // Another bus (tests run a private one).
  explicit PlasmaDesktopBackend(QDBusConnection bus);

  QString name() const override { return QStringLiteral("plasma"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  PictureLayout layout() const override { return PictureLayout::perScreen; }
  // Every desktop gets the picture.
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // Each screen's desktop gets its own picture (desktops of screens not listed the first).
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

  // The shell script: for each desktop, the picture meant for its screen. With `write` it
  // points the desktop at it (image wallpaper, scaled and cropped); either way it prints, as
  // one JSON array, each desktop's screen, the picture meant for it ("wanted") and what the
  // desktop has now ("plugin", "image"). It throws kNoDesktops when there is no desktop.
  static QString script(const QList<ScreenPicture>& pictures, bool write);

 private:
  // The script's answer, or why there is none.
  std::optional<QString> evaluate(const QString& script, QJsonArray& answer);
  // Whether the shell offers setWallpaper; none (and why) when the shell cannot be asked.
  std::optional<bool> offersSetWallpaper(QString& failure);
  std::optional<QString> failureOf(const QDBusMessage& reply) const;
  QDBusConnection bus_;
};

}  // namespace quorvel::host
