#include "app/tray_controller.h"

#include "app/main.h"
#include "app/platform/services.h"
#include "app/platform/window_manager.h"
#include "app/providers/app_state.h"
#include "app/services/single_instance_service.h"
#include "app/utils/async.h"
#include "app/utils/countdown.h"
#include "imaging/errors.h"

namespace quorvel::app {

namespace {

const QString kAppName = QStringLiteral("Quorvel Wallpaper");
constexpr int kPlaceNameLimit = 40;

// The guard goes first, so a launch right after "Quit" starts normally.
QCoro::Task<> exitApplication(std::shared_ptr<WindowManager> wm) {
  co_await SingleInstanceService::instance().release();
  wm->destroy();
}

// "Zugspitze summit, Bavarian Alps, Germany" -> "Zugspitze summit…".
QString shortPlaceName(const QString& label) {
  QString name = label.section(QLatin1Char(','), 0, 0).trimmed();
  bool cut = name.size() < label.trimmed().size();
  if (name.size() > kPlaceNameLimit) {
    name = name.left(kPlaceNameLimit - 1).trimmed();
    cut = true;
  }
  return cut ? name + QChar(0x2026) : name;
}

// 83 s -> "1:23".
QString minutesAndSeconds(Duration d) {
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void quitApplication() {
  if (auto wm = platformServices().windowManager) startDetached(exitApplication(wm));
}

TrayController& TrayController::instance() {
  // Never destroyed: its timer must not outlive the event loop's clean-up at exit.
  static auto* controller = new TrayController;
  return *controller;
}

namespace {

constexpr int kReasonLimit = 60;

}  // namespace

QList<TrayMenuItem> TrayController::menuFor(const AppState* state) {
  const bool on = state && state->wallpaperMode();
  QList<TrayMenuItem> menu;
  const int shown = state ? state->shownPlaceIndex() : -1;
  if (shown >= 0) {
    menu.append({QString::fromLatin1(kShownPlace), shortPlaceName(state->webcams()[shown].label()), false});
    // Why another place than the chosen one is up (the night, the rotation).
    const ControlStatus status = state->controlStatus();
    if (!status.reason.isEmpty()) {
      QString reason = status.reason;
      // The places' full names would push the end (when the other place ends) out of the
      // line: their short forms, as the line above names the shown place.
      if (reason.size() > kReasonLimit)
        for (const QString& name : {status.chosenPlace, state->webcams()[shown].label()})
          if (!name.isEmpty()) reason.replace(name, shortPlaceName(name));
      if (reason.size() > kReasonLimit) reason = reason.left(kReasonLimit - 1).trimmed() + QChar(0x2026);
      menu.append({QString::fromLatin1(kShownReason), reason, false});
    }
    menu.append({QString::fromLatin1(kNext), QStringLiteral("Next place")});
    menu.append({QString::fromLatin1(kPrevious), QStringLiteral("Previous place")});
    if (on)
      menu.append(state->refreshPaused()
                      ? TrayMenuItem{QString::fromLatin1(kResumeRefresh), QStringLiteral("Resume refresh")}
                      : TrayMenuItem{QString::fromLatin1(kPauseRefresh), QStringLiteral("Pause refresh")});
    // A picture of the day kept on the desktop holds the refresh until this.
    if (state->kept()) menu.append({QString::fromLatin1(kBackToLive), QStringLiteral("Back to live")});
    menu.append({QString::fromLatin1(kStar), state->isFavourite(state->webcams()[shown].uri)
                                                 ? QStringLiteral("Unstar the shown place")
                                                 : QStringLiteral("Star the shown place")});
  }
  menu.append({QString::fromLatin1(kRefresh), QStringLiteral("Refresh now")});
  // The same words as the window's wallpaper button; the keys stay as they were.
  menu.append(on ? TrayMenuItem{QString::fromLatin1(kPause), QStringLiteral("Stop wallpaper")}
                 : TrayMenuItem{QString::fromLatin1(kResume), QStringLiteral("Set as wallpaper")});
  menu.append({QString::fromLatin1(kShow), QStringLiteral("Show")});
  menu.append({QString::fromLatin1(kSettings), QStringLiteral("Settings…")});
  menu.append({QString::fromLatin1(kExit), QStringLiteral("Quit")});
  return menu;
}

QString TrayController::toolTipFor(const AppState* state, WallTime now) {
  if (!state) return kAppName;
  const int shown = state->shownPlaceIndex();
  if (shown < 0) return kAppName;
  QString text = kAppName + QStringLiteral(" \u2014 ") + shortPlaceName(state->webcams()[shown].label());
  if (state->wallpaperMode() && state->refreshPaused())
    text += QStringLiteral(" \u00b7 refresh paused");
  else if (const auto left = state->untilNextRefresh(now, Clock::instance().steadyNow()))
    text += QStringLiteral(" \u00b7 next in ") + minutesAndSeconds(*left);
  return text;
}

bool TrayController::closesToTray() const {
  const auto tray = platformServices().tray;
  return tray && !trayFailed_ && tray->isAvailable();
}

void TrayController::follow(AppState& state) {
  if (state_ && stateAlive_ && *stateAlive_) state_->removeListener(listenerId_);
  state_ = &state;
  stateAlive_ = state.aliveFlag();
  // A new state starts from scratch: everything is pushed once.
  shownMenu_.clear();
  shownToolTip_.reset();
  lastToolTipAt_.reset();
  pendingToolTip_.reset();
  listenerId_ = state.addListener([this] { sync(); });
  sync();
}

void TrayController::sync() {
  const auto tray = platformServices().tray;
  if (!tray || trayFailed_ || !state_ || !*stateAlive_) return;
  const QList<TrayMenuItem> menu = menuFor(state_);
  QList<std::pair<QString, QString>> keys;
  for (const TrayMenuItem& item : menu)
    keys.append({item.key, item.label + (item.enabled ? QString() : QStringLiteral("\n(disabled)"))});
  if (keys != shownMenu_) {
    tray->setContextMenu(menu);
    shownMenu_ = keys;
  }
  pushToolTip();
}

void TrayController::pushToolTip() {
  const auto tray = platformServices().tray;
  if (!tray || !state_ || !*stateAlive_) return;
  Clock& clock = Clock::instance();
  const QString text = maskSecrets(toolTipFor(state_, clock.now()));
  if (shownToolTip_ == text) return;
  // The countdown changes every second: one update a second at most, the latest text wins.
  if (pendingToolTip_ && pendingToolTip_->isActive()) return;
  const auto now = clock.steadyNow();
  if (lastToolTipAt_ && now - *lastToolTipAt_ < kToolTipInterval) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kToolTipInterval - (now - *lastToolTipAt_));
    pendingToolTip_ = clock.singleShot(wait, [this] { pushToolTip(); });
    return;
  }
  tray->setToolTip(text);
  shownToolTip_ = text;
  lastToolTipAt_ = now;
}

void TrayController::windowClosedToTray() {
  const auto tray = platformServices().tray;
  if (!tray || !state_ || !*stateAlive_ || state_->trayNoticeShown()) return;
  // The state file is written only once it has been read (an empty catalogue leaves it
  // unread, and writing then would replace the saved state with defaults).
  if (state_->webcams().isEmpty()) return;
  const bool sent = tray->showNotification(
      QStringLiteral("Quorvel Wallpaper is still running"),
      QStringLiteral("It keeps your wallpaper fresh from the tray. Click the tray icon to open the window "
                     "again, or choose Quit in its menu to quit."));
  if (!sent) return;
  state_->markTrayNoticeShown();
}

void TrayController::onTrayMenuItemClick(const TrayMenuItem& item) {
  auto wm = platformServices().windowManager;
  const bool stateUsable = state_ && stateAlive_ && *stateAlive_;
  if (item.key == QLatin1String(kShow)) {
    if (!wm) return;
    wm->show();
    wm->focus();
  } else if (item.key == QLatin1String(kExit)) {
    quitApplication();
  } else if (item.key == QLatin1String(kRefresh)) {
    if (stateUsable) state_->refreshNow();
  } else if (item.key == QLatin1String(kSettings)) {
    if (openSettings) openSettings();
  } else if (item.key == QLatin1String(kNext) || item.key == QLatin1String(kPrevious)) {
    if (stateUsable) state_->stepPlace(item.key == QLatin1String(kNext) ? 1 : -1);
  } else if (item.key == QLatin1String(kPauseRefresh) || item.key == QLatin1String(kResumeRefresh)) {
    if (stateUsable) state_->setRefreshPaused(item.key == QLatin1String(kPauseRefresh));
  } else if (item.key == QLatin1String(kBackToLive)) {
    if (stateUsable) state_->backToLive();
  } else if (item.key == QLatin1String(kStar)) {
    if (!stateUsable) return;
    const int shown = state_->shownPlaceIndex();
    if (shown >= 0) state_->toggleFavourite(state_->webcams()[shown].uri);
  } else if (item.key == QLatin1String(kPause) || item.key == QLatin1String(kResume)) {
    // Like the wallpaper button; a menu shown before the mode changed does nothing.
    const bool pause = item.key == QLatin1String(kPause);
    if (stateUsable && !state_->busy() && state_->wallpaperMode() == pause) startDetached(state_->toggleWallpaper());
  }
}

void TrayController::onTrayIconMouseDown() {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  if (wm->isVisible() && !wm->isMinimized() && wm->isFocused()) {
    wm->hide();
    return;
  }
  startDetached(bringToForeground());
}

}  // namespace quorvel::app
