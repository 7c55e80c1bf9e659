#pragma once
// The host's application delegate: policy answers and setting the desktop picture.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "host/desktop/desktop_backend.h"

class QThread;

namespace quorvel::host {

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // How long one set of pictures may take, all the desktop's calls together.
  static constexpr std::chrono::milliseconds kDesktopDeadline{10'000};

  explicit AppDelegate(std::shared_ptr<DesktopBackend> backend, QObject* parent = nullptr,
                       std::chrono::milliseconds deadline = kDesktopDeadline);
  ~AppDelegate() override;

  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  bool applicationSupportsSecureRestorableState() const { return true; }

  // Sets the picture on every screen; none on success (one screen took it), else why not.
  std::optional<QString> applyWallpaper(const QUrl& url);
  // Each screen its own picture (or, on a desktop that spans one picture, the composed one
  // on every entry); the entries are the app's screens and are matched to the desktop's.
  std::optional<QString> applyWallpapers(const QList<ScreenPicture>& pictures);
  // The same, with the desktop's calls (D-Bus, sockets, X, commands) on a thread of their
  // own, so a slow or silent desktop never holds the window. `done` runs on this object's
  // thread exactly once: with the outcome, or with a failure when the deadline passes first
  // (a set still waiting then is dropped, not run late).
  using Done = std::function<void(const std::optional<QString>& failure)>;
  void applyWallpaperAsync(const QUrl& url, Done done);
  void applyWallpapersAsync(const QList<ScreenPicture>& pictures, Done done);
  // How the desktop takes pictures for several screens.
  PictureLayout wallpaperLayout() const;
  bool wallpaperFillsCentred() const;
  bool lockScreenOffered() const;
  // The lock screen's picture, off this thread as the desktop's is.
  void applyLockScreenAsync(const QUrl& url, Done done);

  DesktopBackend* backend() const { return backend_.get(); }

  // The process's delegate (the "shared application's delegate"); may be none.
  static AppDelegate* shared();
  static void setShared(AppDelegate* delegate);

 private:
  void runOffThread(std::function<std::optional<QString>()> work, Done done);

  std::shared_ptr<DesktopBackend> backend_;
  std::chrono::milliseconds deadline_;
  QThread* worker_ = nullptr;
  QObject* workerContext_ = nullptr;
};

}  // namespace quorvel::host
