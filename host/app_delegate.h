#pragma once
// The host's application delegate: policy answers and setting the desktop picture.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace quorvel::host {

class DesktopBackend;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(std::shared_ptr<DesktopBackend> backend, QObject* parent = nullptr);
  ~AppDelegate() override;

  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  bool applicationSupportsSecureRestorableState() const { return true; }

  // Sets the picture on every screen; none on success (one screen took it), else why not.
  std::optional<QString> applyWallpaper(const QUrl& url);

  DesktopBackend* backend() const { return backend_.get(); }

  // The process's delegate (the "shared application's delegate"); may be none.
  static AppDelegate* shared();
  static void setShared(AppDelegate* delegate);

 private:
  std::shared_ptr<DesktopBackend> backend_;
};

}  // namespace quorvel::host
