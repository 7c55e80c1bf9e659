#pragma once
// Run at login: a thin guard around the login-item service that sets it up for this app
// before every use and turns every failure into a plain negative answer.
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace quorvel {

class LoginItemService;

class StartupService {
 public:
  // The name the app registers under at login.
  static QString appName() { return QStringLiteral("Quorvel Wallpaper"); }

  static StartupService& instance();

  // Whether the app is registered to start at login; false on any failure.
  QCoro::Task<bool> isEnabled();
  // Registers or unregisters; the service's answer, false on any failure.
  QCoro::Task<bool> setEnabled(bool enabled);
  // When registered, registers again with this run's executable (so a moved app still
  // starts); failures are ignored.
  QCoro::Task<> ensureUpdated();

  // The running executable, symbolic links followed.
  static QString executablePath();

 private:
  // Sets the platform service up for this app; throws when there is none.
  std::shared_ptr<LoginItemService> configure();
};

}  // namespace quorvel
