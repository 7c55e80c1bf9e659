#include "host/main_window.h"

#include <QCloseEvent>
#include <QUrl>

#include "engine/method_channel.h"
#include "host/app_delegate.h"

namespace quorvel::host {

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
