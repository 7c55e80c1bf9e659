#pragma once
// The app's one way to set the desktop picture: a slot copy in the data directory, then
// the host's "setWallpaper" over the wallpaper channel.
#include <QCoro/QCoroTask>
#include <QList>
#include <QRect>
#include <QString>
#include <optional>

namespace quorvel {

// How the host's desktop takes pictures for several screens: one picture for all, one of
// its own per screen, or one composed picture stretched across the virtual desktop.
enum class DesktopLayout { single, perScreen, spanned };

// One screen and the picture made for it.
struct ScreenPicture {
  QString name;    // the screen's name as the screen service gives it
  QRect geometry;  // its place in the virtual desktop, device pixels
  QString file;
};

class WallpaperService {
 public:
  // Fails with StateError("Could not set wallpaper: " + host message), a FileSystemError,
  // or the channel's own failure.
  static QCoro::Task<> apply(QString image);
  // The slot copy ("quorvel-wallpaper-0.jpg" / "-1.jpg", alternating) and the fixed copy.
  static QString copyIntoDataDir(const QString& image);
  // The host's "setWallpaper": one picture for every screen.
  static QCoro::Task<> setThroughHost(QString path);

  // The host's layout ("desktopLayout" on the channel); none when the host does not say (a
  // host that knows only "setWallpaper").
  static QCoro::Task<std::optional<DesktopLayout>> desktopLayout();
  // Whether the host's desktop shows a single picture scaled to cover each screen, cut evenly
  // ("desktopFillsCentred" on the channel); false when the host does not say.
  static QCoro::Task<bool> desktopFillsCentred();
  // Every screen its picture: slot copies made as `apply` makes them (one per screen, or one
  // for a picture that every entry shares), then the host's "setWallpapers". Fails as `apply`.
  static QCoro::Task<> applyScreens(QList<ScreenPicture> pictures);
  // The per-screen slot copies ("quorvel-wallpaper-" + slot + "-" + screen + ".jpg").
  static QStringList copyScreensIntoDataDir(const QStringList& images);

  // Whether the host's desktop has a lock screen picture to set ("lockScreenOffered"); false
  // when the host does not say.
  static QCoro::Task<bool> lockScreenOffered();
  // The lock screen's picture: a copy of its own ("quorvel-lockscreen-0.jpg" / "-1.jpg",
  // alternating, so the desktop sees a new address), then the host's "setLockScreen". Fails
  // as `apply`.
  static QCoro::Task<> setLockScreen(QString image);
};

}  // namespace quorvel
