#include "host/app_delegate.h"

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

namespace {
AppDelegate* sharedDelegate = nullptr;
}

AppDelegate::AppDelegate(std::shared_ptr<DesktopBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend)) {}

AppDelegate::~AppDelegate() {
  if (sharedDelegate == this) sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }
void AppDelegate::setShared(AppDelegate* delegate) { sharedDelegate = delegate; }

std::optional<QString> AppDelegate::applyWallpaper(const QUrl& url) {
  const QList<DesktopScreen> screens = backend_ ? backend_->screens() : QList<DesktopScreen>{};
  if (screens.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  int succeeded = 0;
  QStringList failures;
  for (const DesktopScreen& screen : screens) {
    // Every screen is tried; one success is enough.
    if (auto failure = backend_->setDesktopImage(url, screen))
      failures.append(*failure);
    else
      ++succeeded;
  }
  if (succeeded > 0) return std::nullopt;
  if (!failures.isEmpty()) return failures.first();
  return QStringLiteral("Unable to set wallpaper");
}

std::optional<QString> AppDelegate::applyWallpapers(const QList<ScreenPicture>& pictures) {
  const QList<DesktopScreen> screens = backend_ ? backend_->screens() : QList<DesktopScreen>{};
  if (screens.isEmpty() || pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  return backend_->setDesktopImages(matchPictures(screens, pictures));
}

PictureLayout AppDelegate::wallpaperLayout() const { return backend_ ? backend_->layout() : PictureLayout::single; }

}  // namespace quorvel::host
