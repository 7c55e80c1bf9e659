#pragma once
// The system's login items: what starts the app when the user logs in. The app supplies this
// service itself (no host plug-in offers it): an XDG autostart entry on Linux, the system's
// login-item service on macOS.
#include <QString>
#include <memory>

namespace quorvel {

class LoginItemService {
 public:
  static constexpr const char* kServiceName = "login_items";
  virtual ~LoginItemService() = default;
  // Must precede the other calls: the name the app registers under and the absolute path of
  // the running executable (symbolic links followed).
  virtual void setup(const QString& appName, const QString& appPath) = 0;
  virtual bool isEnabled() = 0;
  // True once the app is registered (an existing registration is rewritten with this set-up).
  virtual bool enable() = 0;
  // True once the app is no longer registered.
  virtual bool disable() = 0;
};

// The implementation for the platform the app was built for.
std::shared_ptr<LoginItemService> createLoginItemService();

#if !defined(__APPLE__)
// XDG autostart: a desktop entry in $XDG_CONFIG_HOME/autostart (~/.config/autostart) that
// starts the executable with "--tray", so a login start stays in the tray.
class XdgAutostartService final : public LoginItemService {
 public:
  // An empty directory means the standard one, looked up at each call.
  explicit XdgAutostartService(QString autostartDir = QString());
  void setup(const QString& appName, const QString& appPath) override;
  bool isEnabled() override;
  bool enable() override;
  bool disable() override;

  // The standard autostart directory of the current environment.
  static QString defaultAutostartDir();
  // The entry file for the set-up name ("Quorvel Wallpaper" -> quorvel-wallpaper.desktop).
  QString entryFile() const;
  // The whole desktop entry `enable` writes.
  QString entryText() const;
  // One Exec argument, quoted by the desktop-entry rules and escaped as a string value.
  static QString quoteExecArgument(const QString& argument);

 private:
  QString autostartDir_;
  QString appName_;
  QString appPath_;
};
#endif

}  // namespace quorvel
