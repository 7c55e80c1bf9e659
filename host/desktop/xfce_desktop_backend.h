#pragma once
// XFCE: xfdesktop reads its backgrounds from xfconf's "xfce4-desktop" channel, one
// "last-image" per monitor and workspace (/backdrop/screen0/monitor<output>/workspace<n>/),
// reached over D-Bus (org.xfce.Xfconf), each screen its own picture. Shown only while
// xfdesktop is on the bus: xfconf alone keeps a picture that nothing draws.
#include <QDBusConnection>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class XfceDesktopBackend final : public DesktopBackend {
 public:
  static constexpr const char* kService = "org.xfce.Xfconf";
  static constexpr const char* kPath = "/org/xfce/Xfconf";
  static constexpr const char* kInterface = "org.xfce.Xfconf";
  static constexpr const char* kChannel = "xfce4-desktop";
  static constexpr int kZoomed = 5;  // "image-style": scaled to cover the monitor
  // xfdesktop's own name on the bus: the program that draws what the channel holds.
  static constexpr const char* kDesktopService = "org.xfce.xfdesktop";

  XfceDesktopBackend();
  // Another bus (tests run a private one).
  explicit XfceDesktopBackend(QDBusConnection bus);

  QString name() const override { return QStringLiteral("xfce"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  PictureLayout layout() const override { return PictureLayout::perScreen; }
  // Every picture is set "zoomed": scaled to cover the monitor, cut evenly.
  bool fillsCentred() const override { return true; }
  // The screen's monitor gets the picture (every other monitor that has a background set
  // also gets it when the screen is the first one: a single picture is for every screen).
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // Every monitor and workspace that has a background gets its screen's picture (monitors
  // we cannot tell apart get the first); a connected monitor without one gets it created.
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

 private:
  QDBusConnection bus_;
};

}  // namespace quorvel::host
