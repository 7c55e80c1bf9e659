#include "host/main_window.h"

#include <QCloseEvent>
#include <QUrl>
#include <algorithm>

#include "engine/method_channel.h"
#include "host/app_delegate.h"

namespace quorvel::host {

QRect fitWindowToArea(QSize wanted, QSize minimum, const QRect& area) {
  const int w = std::max(minimum.width(), std::min(wanted.width(), area.width()));
  const int h = std::max(minimum.height(), std::min(wanted.height(), area.height()));
  const int x = area.x() + std::max(0, (area.width() - w) / 2);
  const int y = area.y() + std::max(0, (area.height() - h) / 2);
  return QRect(x, y, w, h);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {}

void MainWindow::awakeFromNib() {
  auto* controller = new engine::ViewController(this);
  const QRect frame = geometry();
  setCentralWidget(controller);
  setGeometry(frame);
  viewController_ = controller;
  RegisterGeneratedPlugins(controller->registry(), this);
  installWallpaperChannel(controller->engine()->messenger());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closeInterceptor_) {
    event->ignore();
    closeInterceptor_();
    return;
  }
  QMainWindow::closeEvent(event);
}

void installWallpaperChannel(engine::BinaryMessenger* messenger) {
  engine::MethodChannel channel(messenger, QStringLiteral("quorvel_wallpaper/wallpaper"));
  channel.setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method != QLatin1String("setWallpaper")) {
      result->notImplemented();
      return;
    }
    if (call.arguments.typeId() != QMetaType::QString) {
      result->notImplemented();
      return;
    }
    const QUrl url = QUrl::fromLocalFile(call.arguments.toString());
    AppDelegate* delegate = AppDelegate::shared();
    if (!delegate) {
      result->error(QStringLiteral("noApp"), QStringLiteral("AppDelegate unavailable"));
      return;
    }
    if (auto failure = delegate->applyWallpaper(url))
      result->error(QStringLiteral("setFailed"), *failure);
    else
      result->success(true);
  });
}

}  // namespace quorvel::host
