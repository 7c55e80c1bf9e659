#pragma once
// The host's application delegate: policy answers and setting the desktop picture.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(std::shared_ptr<DesktopBackend> backend, QObject* parent = nullptr);
  ~AppDelegate() override;

  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  bool applicationSupportsSecureRestorableState() const { return true; }

  // Sets the picture on every screen; none on success (one screen took it), else why not.
  std::optional<QString> applyWallpaper(const QUrl& url);
  // Each screen its own picture (or, on a desktop that spans one picture, the composed one
  // on every entry); the entries are the app's screens and are matched to the desktop's.
  std::optional<QString> applyWallpapers(const QList<ScreenPicture>& pictures);
  // How the desktop takes pictures for several screens.
  PictureLayout wallpaperLayout() const;

  DesktopBackend* backend() const { return backend_.get(); }

  // The process's delegate (the "shared application's delegate"); may be none.
  static AppDelegate* shared();
  static void setShared(AppDelegate* delegate);

 private:
  std::shared_ptr<DesktopBackend> backend_;
};

}  // namespace quorvel::host
