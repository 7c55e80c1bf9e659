#pragma once
// The window manager service the host registers: the main window's life and looks.
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

struct WindowOptions {
  QSize size;
  QSize minimumSize;
  QString title;
  bool center = true;  // on the screen that holds the pointer (primary when none)
  // Where the window was left (position and size), tried first: used when a screen still
  // holds it, fitted to that screen.
  std::optional<QRect> remembered;
};

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void onWindowClose() {}
};

class WindowManager {
 public:
  static constexpr const char* kServiceName = "window_manager";
  virtual ~WindowManager() = default;
  virtual void ensureInitialized() = 0;
  // When on, the close button sends a close request to the listeners instead of closing.
  virtual void setPreventClose(bool prevent) = 0;
  // Applies the options; calls `ready` once the window can be shown.
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool isMinimized() const = 0;
  virtual bool isVisible() const = 0;
  virtual void restore() = 0;
  // Minimises the window to the dock or task bar (an iconify request to the window manager).
  virtual void minimize() {}
  // Whether the window is the active one, in front of the others.
  virtual bool isFocused() const { return false; }
  // Destroys the window, which ends the application.
  virtual void destroy() = 0;
  virtual void addListener(WindowListener* listener) = 0;
  virtual void removeListener(WindowListener* listener) = 0;
};

}  // namespace quorvel
