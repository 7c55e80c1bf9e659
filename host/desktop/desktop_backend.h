#pragma once
// The layer that stands in for AppKit's screens and NSWorkspace on each desktop: the list of
// screens and setting a picture on one of them, or on all of them at once.
#include <QList>
#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace quorvel::host {

struct DesktopScreen {
  QString name;
  int index = 0;    // position in the platform's list of screens
  QRect geometry;   // where it sits in the virtual desktop, in device pixels; empty when unknown
  int xScreen = 0;  // on X, the screen (root window of its own) it belongs to: ":0.1" is 1
};

// One screen and the picture it is to show.
struct ScreenPicture {
  DesktopScreen screen;
  QUrl url;
};

// How a desktop takes pictures when there are several screens: one picture shown whole on
// every screen, a picture of its own for each screen, or one picture stretched across the
// whole virtual desktop (which the app composes from the screens' crops).
enum class PictureLayout { single, perScreen, spanned };

// "single", "perScreen", "spanned": the text the wallpaper channel answers with.
QString layoutName(PictureLayout layout);

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;
  virtual QString name() const = 0;
  virtual QList<DesktopScreen> screens() const = 0;
  virtual PictureLayout layout() const { return PictureLayout::single; }
  // Whether the next single picture will be shown on each screen scaled to cover it, the
  // overflow cut evenly from both sides. The app then need not cut a centred crop itself: the
  // desktop shows the same rectangle of the picture. Unknown counts as no.
  virtual bool fillsCentred() const { return false; }
  // None on success, else the system's description of the failure.
  virtual std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) = 0;
  // Every screen its picture in one go (in a spanned layout each entry carries the one
  // composed picture). By default each screen's own call: every screen is tried, one success
  // is enough, else the first failure.
  virtual std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures);
  // Whether the desktop's lock screen shows a picture of its own that can be set.
  virtual bool offersLockScreen() const { return false; }
  // None on success, else why not.
  virtual std::optional<QString> setLockScreenImage(const QUrl& url);
};

// The desktops we know: those whose picture we know how to set, and those (Deepin,
// Enlightenment, COSMIC) whose own desktop window would hide anything we could set.
enum class DesktopKind {
  gnome,
  cinnamon,
  mate,
  xfce,
  plasma,
  lxqt,
  lxde,
  sway,
  wlroots,
  x11,
  macos,
  deepin,
  enlightenment,
  cosmic,
  unsupported
};

// Reads the desktop from the session's environment: XDG_CURRENT_DESKTOP first (then
// XDG_SESSION_DESKTOP, DESKTOP_SESSION and the desktops' own markers); failing those, a sway
// socket, then any other Wayland session (a compositor with a background layer for other
// programs) or an X display (served through the root window).
DesktopKind detectDesktop(const std::function<QString(const char*)>& env);

// What the failure of a desktop we cannot serve names: XDG_CURRENT_DESKTOP, else the
// session type.
QString describeDesktop(const std::function<QString(const char*)>& env);

// The backend that fits the running desktop (chosen once at start).
std::shared_ptr<DesktopBackend> createDesktopBackend();
std::shared_ptr<DesktopBackend> createDesktopBackend(DesktopKind kind, const QString& description = {});

// The screens as Qt sees them (the Linux backends' notion of NSScreen.screens).
QList<DesktopScreen> qtScreens();
// A Qt screen's place in device pixels (Qt keeps the origin and scales the size).
QRect nativeGeometry(const QScreen* screen);

// One screen as a platform reports it: its rectangle and its scale (device pixels per unit).
struct ScaledScreen {
  QRect rect;
  qreal scale = 1.0;
};
// The screens' places in one coordinate space of device pixels. With `logicalPositions`
// (Wayland: positions and sizes both in logical units) every size is scaled and each screen
// starts where the screens wholly before it end in device pixels, so screens that touch keep
// touching and none overlaps; otherwise (X: Qt keeps each origin) only the sizes are scaled.
QList<QRect> deviceLayout(const QList<ScaledScreen>& screens, bool logicalPositions);
// Qt's screens, in its order, placed so.
QList<QRect> deviceGeometries(const QList<QScreen*>& screens);

// For each of `own` (a backend's screens), the picture meant for it among `pictures`: the
// entry of the same name, else of the same place, else of the same index, else the first. A
// name or place counts only when it tells one screen from the others (two X screens each
// have a screen at 0,0).
QList<ScreenPicture> matchPictures(const QList<DesktopScreen>& own, const QList<ScreenPicture>& pictures);

// A picture the desktop is asked to show must be a readable local file; the desktops
// themselves accept any URI silently and then show a blank background.
std::optional<QString> checkPictureFile(const QUrl& url);
// The first failure of checkPictureFile among the pictures.
std::optional<QString> checkPictureFiles(const QList<ScreenPicture>& pictures);

#ifdef __APPLE__
std::shared_ptr<DesktopBackend> createMacDesktopBackend();
#endif

}  // namespace quorvel::host
