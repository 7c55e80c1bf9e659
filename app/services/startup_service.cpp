/*
 * Reads and changes the app's start-at-login entry through the platform's login-item service, with
 * each task passing through configure() first inside its own try block.
 */
#include "app/services/startup_service.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "app/platform/login_items.h"
#include "app/platform/services.h"
#include "imaging/errors.h"

namespace quorvel {

StartupService& StartupService::instance() {
  static StartupService service;
  return service;
}

QString StartupService::executablePath() {
  const QString path = QCoreApplication::applicationFilePath();
  // Gives an empty string when the path no longer exists, for instance after the executable was
  // deleted while running; the unresolved path then stands in.
  const QString resolved = QFileInfo(path).canonicalFilePath();
  return resolved.isEmpty() ? path : resolved;
}

std::shared_ptr<LoginItemService> StartupService::configure() {
  auto service = platformServices().loginItems;
  // Ends up as false, or as nothing done, in the callers' catch blocks.
  if (!service) throw StateError(QStringLiteral("no login-item service"));
  service->setup(appName(), executablePath());
  return service;
}

QCoro::Task<bool> StartupService::isEnabled() {
  try {
    co_return configure()->isEnabled();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<bool> StartupService::setEnabled(bool enabled) {
  try {
    auto service = configure();
    co_return enabled ? service->enable() : service->disable();
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> StartupService::ensureUpdated() {
  try {
    auto service = configure();
    // Without this check, a launch would turn on a login entry the user had switched off.
    if (service->isEnabled()) service->enable();
  } catch (...) {
  }
  // Makes this function a coroutine, as nothing else in it does.
  co_return;
}

}  // namespace quorvel
