/*
 * Works out where a window goes, hosts the view controller inside it, and answers the wallpaper
 * calls that arrive over a method channel. The two placement functions are plain rectangle
 * arithmetic and touch no window. The channel handler checks a call's arguments, then turns to the
 * shared AppDelegate: questions are answered on the spot, while setting a picture finishes later
 * through reply(). awakeFromNib() must run before viewController_ is used, since it creates the
 * controller and connects the plug-ins and the channel to it.
 */
#include "host/main_window.h"

#include <QCloseEvent>
#include <QUrl>
#include <algorithm>

#include "app/platform/wallpaper_channel.h"
#include "engine/method_channel.h"
#include "host/app_delegate.h"

namespace quorvel::host {

// The minimum wins over the area: a minimum width of 1200 in an area 1000 wide gives 1200, and the
// offset, held at 0 or more, keeps the left edge at the area's, so the excess runs off the right.
QRect fitWindowToArea(QSize wanted, QSize minimum, const QRect& area) {
  const int w = std::max(minimum.width(), std::min(wanted.width(), area.width()));
  const int h = std::max(minimum.height(), std::min(wanted.height(), area.height()));
  const int x = area.x() + std::max(0, (area.width() - w) / 2);
  const int y = area.y() + std::max(0, (area.height() - h) / 2);
  return QRect(x, y, w, h);
}

// Picks the area that shares the most pixels with the saved place; on a tie the earlier one stays.
// None is returned when the saved place is empty or no area holds at least half of it.
std::optional<QRect> restoredWindowPlace(const QRect& saved, const QList<QRect>& areas, QSize minimum) {
  if (saved.isEmpty()) return std::nullopt;
  const QRect* best = nullptr;
  long long bestShare = 0;
  for (const QRect& area : areas) {
    const QRect common = area.intersected(saved);
    // Widened to long long before multiplying, so large rectangles cannot overflow an int.
    const long long share = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
    if (share > bestShare) {
      bestShare = share;
      best = &area;
    }
  }
  if (!best || 2 * bestShare < 1LL * saved.width() * saved.height()) return std::nullopt;
  const QRect& area = *best;
  // Unlike in fitWindowToArea, the minimum is itself cut to the area, so the result never exceeds
  // it.
  const int w = std::max(std::min(minimum.width(), area.width()), std::min(saved.width(), area.width()));
  const int h = std::max(std::min(minimum.height(), area.height()), std::min(saved.height(), area.height()));
  // Shifts the window just enough to lie inside: 800 wide, saved at x 1800, in an area from 1920
  // to 3839, it moves to 1920.
  const int x = std::clamp(saved.x(), area.left(), std::max(area.left(), area.left() + area.width() - w));
  const int y = std::clamp(saved.y(), area.top(), std::max(area.top(), area.top() + area.height() - h));
  return QRect(x, y, w, h);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {}

void MainWindow::awakeFromNib() {
  auto* controller = new engine::ViewController(this);
  // Taken before the central widget goes in and set again after, so the caller's size and position
  // hold.
  const QRect frame = geometry();
  setCentralWidget(controller);
  setGeometry(frame);
  viewController_ = controller;
  RegisterGeneratedPlugins(controller->registry(), this);
  installWallpaperChannel(controller->engine()->messenger());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // With an interceptor set, the window stays open and the interceptor decides what happens next.
  if (closeInterceptor_) {
    event->ignore();
    closeInterceptor_();
    return;
  }
  QMainWindow::closeEvent(event);
}

namespace {
// One entry of "setWallpapers": a map with the screen's "name", its place ("x", "y",
// "width", "height", device pixels) and the picture's "path"; none when malformed.
std::optional<ScreenPicture> screenPicture(const QVariant& value, int index) {
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap m = value.toMap();
  const QVariant path = m.value(wallpaper_channel::kKeyPath);
  if (path.typeId() != QMetaType::QString || path.toString().isEmpty()) return std::nullopt;
  ScreenPicture p;
  p.url = QUrl::fromLocalFile(path.toString());
  p.screen.index = index;
  p.screen.name = m.value(wallpaper_channel::kKeyName).toString();
  // Missing numbers read as 0, so an entry without a place is still accepted, with an empty
  // geometry.
  p.screen.geometry =
      QRect(m.value(wallpaper_channel::kKeyX).toInt(), m.value(wallpaper_channel::kKeyY).toInt(),
            m.value(wallpaper_channel::kKeyWidth).toInt(), m.value(wallpaper_channel::kKeyHeight).toInt());
  return p;
}

void reply(engine::MethodResult& result, const std::optional<QString>& failure) {
  if (failure)
    result.error(QString(wallpaper_channel::kSetFailed), *failure);
  else
    result.success(true);
}
}  // namespace

void installWallpaperChannel(engine::BinaryMessenger* messenger) {
  engine::MethodChannel channel(messenger, QString(wallpaper_channel::kName));
  channel.setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    const bool single = call.method == wallpaper_channel::kSetWallpaper;
    const bool several = call.method == wallpaper_channel::kSetWallpapers;
    const bool layout = call.method == wallpaper_channel::kDesktopLayout;
    const bool fill = call.method == wallpaper_channel::kDesktopFillsCentred;
    const bool lockOffered = call.method == wallpaper_channel::kLockScreenOffered;
    const bool lock = call.method == wallpaper_channel::kSetLockScreen;
    if (!single && !several && !layout && !fill && !lockOffered && !lock) {
      result->notImplemented();
      return;
    }
    QList<ScreenPicture> pictures;
    if ((single || lock) && call.arguments.typeId() != QMetaType::QString) {
      result->notImplemented();
      return;
    }
    if (several) {
      const QVariantList entries =
          call.arguments.typeId() == QMetaType::QVariantList ? call.arguments.toList() : QVariantList{};
      for (int i = 0; i < entries.size(); ++i)
        if (auto p = screenPicture(entries[i], i)) pictures.append(*p);
      // All or nothing: one malformed entry among three leaves two pictures, and the whole call is
      // turned down.
      if (pictures.isEmpty() || pictures.size() != entries.size()) {
        result->notImplemented();
        return;
      }
    }
    AppDelegate* delegate = AppDelegate::shared();
    if (!delegate) {
      result->error(QString(wallpaper_channel::kNoApp), QStringLiteral("AppDelegate unavailable"));
      return;
    }
    if (layout) {
      result->success(layoutName(delegate->wallpaperLayout()));
      return;
    }
    if (fill) {
      result->success(delegate->wallpaperFillsCentred());
      return;
    }
    if (lockOffered) {
      result->success(delegate->lockScreenOffered());
      return;
    }
    // The desktop is asked off this thread; the answer comes when it does, or at the deadline.
    auto answer = [result = std::shared_ptr<engine::MethodResult>(std::move(result))](
                      const std::optional<QString>& failure) { reply(*result, failure); };
    // The callback shares ownership of the result, which keeps it copyable and the result alive
    // until the answer comes.
    if (lock)
      delegate->applyLockScreenAsync(QUrl::fromLocalFile(call.arguments.toString()), answer);
    else if (single)
      delegate->applyWallpaperAsync(QUrl::fromLocalFile(call.arguments.toString()), answer);
    else
      delegate->applyWallpapersAsync(pictures, answer);
  });
}

}  // namespace quorvel::host
