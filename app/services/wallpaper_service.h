#pragma once
// The app's one way to set the desktop picture: a slot copy in the data directory, then
// the host's "setWallpaper" over the wallpaper channel.
#include <QCoro/QCoroTask>
#include <QString>

namespace quorvel {

class WallpaperService {
 public:
  static constexpr const char* kChannel = "quorvel_wallpaper/wallpaper";
  // Fails with StateError("Could not set wallpaper: " + host message), a FileSystemError,
  // or the channel's own failure.
  static QCoro::Task<> apply(QString image);
  // The slot copy ("quorvel-wallpaper-0.jpg" / "-1.jpg", alternating) and the fixed copy.
  static QString copyIntoDataDir(const QString& image);
  static QCoro::Task<> setMacosWallpaper(QString path);
};

}  // namespace quorvel
