#pragma once
// The host's main window: holds the UI engine's view controller as its content.
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <functional>
#include <optional>

#include "engine/view_controller.h"

namespace quorvel::host {

// The window's first place: `wanted` shrunk to fit `area` (never below `minimum`) and centred
// in it; a window that cannot fit keeps its top-left corner, and so its title bar, inside.
QRect fitWindowToArea(QSize wanted, QSize minimum, const QRect& area);

// Where a window left at `saved` (its position and size) opens again: on the screen area that
// holds most of it, shrunk to fit that area (never below `minimum`) and moved wholly inside it.
// None when no area holds at least half of it (its monitor is gone, or the areas changed):
// the window then opens as on a first start.
std::optional<QRect> restoredWindowPlace(const QRect& saved, const QList<QRect>& areas, QSize minimum);

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  // Installs the view controller, the plug-ins and the wallpaper channel handler (the
  // awakeFromNib of the window).
  void awakeFromNib();
  engine::ViewController* viewController() const { return viewController_; }

  // While set, the close button only calls the handler (window manager's close prevention).
  void setCloseInterceptor(std::function<void()> onCloseRequest) { closeInterceptor_ = std::move(onCloseRequest); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  engine::ViewController* viewController_ = nullptr;
  std::function<void()> closeInterceptor_;
};

// Registers the five platform plug-ins with the registry, in order.
void RegisterGeneratedPlugins(engine::PluginRegistry& registry, MainWindow* window);

// Installs the "quorvel_wallpaper/wallpaper" handler on the messenger.
void installWallpaperChannel(engine::BinaryMessenger* messenger);

}  // namespace quorvel::host
