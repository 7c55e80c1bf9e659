#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "app/platform/window_manager.h"
#include "host/main_window.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

namespace {
// Runs `then` on the window once it is first exposed, then goes. The first exposure paints the
// frame while it is handled, so what is queued then runs after that frame. A window not yet
// made native is watched from its first show.
class AfterFirstExposure final : public QObject {
 public:
  AfterFirstExposure(QWidget* window, std::function<void(QWidget*)> then)
      : QObject(window), window_(window), then_(std::move(then)) {
    window->installEventFilter(this);
    if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!window_) return false;
    if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle()) {
      window_->windowHandle()->installEventFilter(this);
    } else if (event->type() == QEvent::Expose && watched == window_->windowHandle() &&
               window_->windowHandle()->isExposed()) {
      window_->removeEventFilter(this);
      watched->removeEventFilter(this);
      QTimer::singleShot(0, window_, [w = window_, then = then_] {
        if (w) then(w);
      });
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void(QWidget*)> then_;
};

// Pulls the whole window, frame included, inside its screen's free area (a 2x scale on a
// 1920 x 1080 screen leaves 960 x 540 logical pixels, where the first size and the title bar
// did not fit together).
void fitFrameToScreen(QWidget* window) {
  if (!window->isVisible() || window->isMinimized() || window->isMaximized() || window->isFullScreen()) return;
  QScreen* screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  const QRect inside = window->geometry();
  if (area.contains(frame)) return;
  const QMargins margins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                         frame.bottom() - inside.bottom());
  const QRect room = area.marginsRemoved(margins);
  if (room.width() <= 0 || room.height() <= 0) return;
  // The minimum gives way to the screen: a window taller than the screen cannot be used.
  const QSize minimum = window->minimumSize().boundedTo(room.size());
  window->setMinimumSize(minimum);
  const QRect place = fitWindowToArea(inside.size(), minimum, room);
  window->setGeometry(place);
}

class QtWindowManager final : public WindowManager {
 public:
  explicit QtWindowManager(MainWindow* window) : window_(window) {}

  void ensureInitialized() override {}
  void setPreventClose(bool prevent) override {
    if (!window_) return;
    if (prevent)
      window_->setCloseInterceptor([this]() {
        const auto copy = listeners_;
        for (WindowListener* l : copy) l->onWindowClose();
      });
    else
      window_->setCloseInterceptor(nullptr);
  }
  void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) override {
    if (!window_) return;
    window_->setWindowTitle(options.title);
    window_->setMinimumSize(options.minimumSize);
    if (options.remembered) {
      QList<QRect> areas;
      for (QScreen* s : QGuiApplication::screens()) areas.append(s->availableGeometry());
      if (const auto place = restoredWindowPlace(*options.remembered, areas, options.minimumSize)) {
        window_->resize(place->size());
        window_->move(place->topLeft());
        QTimer::singleShot(0, window_, std::move(ready));
        return;
      }
    }
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Never larger than the screen's free area (a small or scaled screen), and centred in it.
    const QRect place = screen ? fitWindowToArea(options.size, options.minimumSize, screen->availableGeometry())
                               : QRect(QPoint(0, 0), options.size);
    window_->resize(place.size());
    if (options.center && screen) window_->move(place.topLeft());
    QTimer::singleShot(0, window_, std::move(ready));
  }
  void show() override {
    if (!window_) return;
    if (window_->isMinimized())
      window_->showNormal();
    else
      window_->show();
    // The first size counted only the window's inside; the window manager's frame (title bar,
    // borders) is known once the window is on screen. Checked a few times, as window
    // managers add their frame a moment after mapping.
    if (!frameChecked_) {
      frameChecked_ = true;
      for (int ms : {50, 300, 1000})
        QTimer::singleShot(ms, window_, [w = window_] {
          if (w) fitFrameToScreen(w);
        });
    }
  }
  void hide() override {
    if (window_) window_->hide();
  }
  void focus() override {
    if (!window_) return;
    window_->raise();
    window_->activateWindow();
  }
  bool isMinimized() const override { return window_ && window_->isMinimized(); }
  bool isVisible() const override { return window_ && window_->isVisible(); }
  void restore() override {
    if (window_) window_->showNormal();
  }
  void minimize() override {
    if (!window_) return;
    if (window_->isVisible()) {
      window_->showMinimized();
      return;
    }
    // X11 window managers minimise only a window that is on screen (Qt asks for it with a
    // message they ignore for an unmapped window): show it, then minimise it once exposed.
    window_->show();
    new AfterFirstExposure(window_, [](QWidget* w) { w->showMinimized(); });
  }
  bool isFocused() const override { return window_ && window_->isVisible() && window_->isActiveWindow(); }
  void destroy() override {
    // Ends the application: the host does not quit when its last window closes.
    if (window_) {
      window_->setCloseInterceptor(nullptr);
      window_->hide();
    }
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
  void addListener(WindowListener* listener) override { listeners_.append(listener); }
  void removeListener(WindowListener* listener) override { listeners_.removeAll(listener); }

 private:
  QPointer<MainWindow> window_;
  QList<WindowListener*> listeners_;
  bool frameChecked_ = false;
};
}  // namespace

namespace {
// The app's icon in every size it ships (compiled in, so a build tree shows it too).
QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1x%1/apps/org.quorvel.Wallpaper.png").arg(size), QSize(size, size));
  return icon;
}
}  // namespace

void registerWindowManagerPlugin(engine::PluginRegistrar& registrar, MainWindow* window) {
  // The icon after the first frame: reading its seven sizes cost more than anything else before
  // that frame (about 7 ms of a 150 ms start); the desktop takes an icon set on a shown window
  // just as well, and a start in the tray pays nothing until the window is first shown.
  if (window) new AfterFirstExposure(window, [](QWidget* w) { w->setWindowIcon(appIcon()); });
  registrar.publish<WindowManager>(std::make_shared<QtWindowManager>(window));
}

}  // namespace quorvel::host
