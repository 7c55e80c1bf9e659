#pragma once
// The tray icon service the host registers. Failures throw TrayError.
#include <QList>
#include <QString>
#include <stdexcept>

namespace quorvel {

class TrayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TrayMenuItem {
  QString key;
  QString label;
  // A disabled item only tells (the shown place's name).
  bool enabled = true;
};

class TrayListener {
 public:
  virtual ~TrayListener() = default;
  virtual void onTrayMenuItemClick(const TrayMenuItem& item) = 0;
  // The icon itself was clicked (left button).
  virtual void onTrayIconMouseDown() {}
};

class TrayService {
 public:
  static constexpr const char* kServiceName = "tray";
  virtual ~TrayService() = default;
  // iconPath: an image file; sizePoints: the icon's shown size.
  virtual void setIcon(const QString& iconPath, int sizePoints) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
  virtual void addListener(TrayListener* listener) = 0;
  virtual void removeListener(TrayListener* listener) = 0;
  // Whether the desktop runs a tray host that shows the icon (stock GNOME and some tiling
  // window managers have none).
  virtual bool isAvailable() const { return true; }
  // One desktop notification from the app; false when it could not be handed to the
  // desktop's notification service.
  virtual bool showNotification(const QString& title, const QString& body) {
    (void)title;
    (void)body;
    return false;
  }
};

}  // namespace quorvel
