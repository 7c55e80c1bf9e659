/*
 * Puts an icon, tooltip and menu in the desktop's system tray through Qt and passes clicks on to
 * the registered listeners. The tray object is made by whichever of the icon, tooltip or menu
 * calls comes first, so they may arrive in any order, but it is shown only once an icon is set.
 * Notifications go over the session bus instead and need no tray icon.
 */
#include <QAction>
#include <QDBusConnection>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/platform/tray_service.h"
#include "host/plugins/desktop_notification.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

namespace {
class QtTrayService final : public TrayService {
 public:
  // The tray icon does not own its context menu, so both are deleted here, the icon first, while
  // the menu it points to still exists.
  ~QtTrayService() override {
    delete icon_;
    delete menu_;
  }
  void setIcon(const QString& iconPath, int sizePoints) override {
    // Both checks come before anything is changed, so a call that throws leaves the icon already
    // shown as it was.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) throw TrayError("no system tray available");
    if (!QFileInfo::exists(iconPath)) throw TrayError(("tray icon not found: " + iconPath).toStdString());
    QIcon icon;
    icon.addFile(iconPath, QSize(sizePoints, sizePoints));
    ensureIcon();
    icon_->setIcon(icon);
    icon_->show();
  }
  void setToolTip(const QString& text) override {
    ensureIcon();
    if (icon_->toolTip() != text) icon_->setToolTip(text);
  }
  void setContextMenu(const QList<TrayMenuItem>& items) override {
    ensureIcon();
    if (!menu_) menu_ = new QMenu;
    // Clearing deletes the old actions and their click connections, while the menu object itself
    // is reused and the icon's pointer to it stays valid.
    menu_->clear();
    for (const TrayMenuItem& item : items) {
      QAction* action = menu_->addAction(item.label);
      action->setObjectName(item.key);
      action->setEnabled(item.enabled);
      // The item is captured by value because the caller's list may be gone by the time of the
      // click.
      QObject::connect(action, &QAction::triggered, [this, item]() {
        // Looping over a copy lets a listener add or remove listeners from inside its callback.
        const auto copy = listeners_;
        for (TrayListener* l : copy) l->onTrayMenuItemClick(item);
      });
    }
    icon_->setContextMenu(menu_);
  }
  void addListener(TrayListener* listener) override { listeners_.append(listener); }
  // Listeners are not owned. One added twice is called twice per click, and a single removal drops
  // both entries.
  void removeListener(TrayListener* listener) override { listeners_.removeAll(listener); }
  bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  bool showNotification(const QString& title, const QString& body) override {
    return sendDesktopNotification(QDBusConnection::sessionBus(), title, body);
  }

 private:
  void ensureIcon() {
    if (icon_) return;
    icon_ = new QSystemTrayIcon;
    // A left click (a double click on some hosts) is the icon's own action; the right
    // button opens the menu.
    QObject::connect(icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
      const auto copy = listeners_;
      for (TrayListener* l : copy) l->onTrayIconMouseDown();
    });
  }
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QList<TrayListener*> listeners_;
};
}  // namespace

void registerTrayManagerPlugin(engine::PluginRegistrar& registrar) {
  registrar.publish<TrayService>(std::make_shared<QtTrayService>());
}

}  // namespace quorvel::host
