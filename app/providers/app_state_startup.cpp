// Run at login: the one operation the screens' "Run at startup" check boxes call.
#include "app/providers/app_state.h"
#include "app/services/startup_service.h"

namespace quorvel {

QCoro::Task<> AppState::setRunAtStartup(bool enabled) {
  if (enabled == runAtStartup) co_return;
  auto alive = alive_;
  const bool changed = co_await StartupService::instance().setEnabled(enabled);
  // A refusal changes nothing: the check box keeps its state and no status is shown.
  if (!changed || !*alive) co_return;
  runAtStartup = enabled;
  status = enabled ? QStringLiteral("Run at startup on") : QStringLiteral("Run at startup off");
  notifyListeners();
}

void AppState::statusBack(const QString& before) {
  if (status != QStringLiteral("Run at startup on") && status != QStringLiteral("Run at startup off")) return;
  status = before;
  notifyListeners();
}

}  // namespace quorvel
