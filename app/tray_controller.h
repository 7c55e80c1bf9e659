#pragma once
// The tray icon's behaviour: its menu (the shown place, next and previous place, pause or
// resume the refresh, star the shown place, "Refresh now", the wallpaper switch, "Show",
// "Settings…", "Quit"), its left click, a tooltip that names the shown place and the time to
// the next change, and the one notice given the first time the window closes to the tray.
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/platform/clock.h"
#include "app/platform/tray_service.h"

namespace quorvel {

class AppState;

namespace app {

class TrayController final : public TrayListener {
 public:
  // Menu item keys.
  static constexpr const char* kRefresh = "refresh";
  static constexpr const char* kPause = "pause";
  static constexpr const char* kResume = "resume";
  static constexpr const char* kShow = "show";
  static constexpr const char* kExit = "exit";
  static constexpr const char* kShownPlace = "shown_place";
  static constexpr const char* kShownReason = "shown_reason";
  static constexpr const char* kNext = "next";
  static constexpr const char* kPrevious = "previous";
  static constexpr const char* kPauseRefresh = "pause_refresh";
  static constexpr const char* kResumeRefresh = "resume_refresh";
  static constexpr const char* kBackToLive = "back_to_live";
  static constexpr const char* kStar = "star";
  static constexpr const char* kSettings = "settings";
  // Tooltip updates come at most this often (the countdown changes every second).
  static constexpr std::chrono::seconds kToolTipInterval{1};

  // The one controller of the process; it lives as long as the process.
  static TrayController& instance();

  // The menu for `state` (none yet: as with wallpaper mode off).
  static QList<TrayMenuItem> menuFor(const AppState* state);
  // "Quorvel Wallpaper — Zugspitze summit… · next in 1:23": the place's name up to its first
  // comma, and in wallpaper mode the time to the next refresh.
  static QString toolTipFor(const AppState* state, WallTime now);

  // Opens the window on its settings (set by the app's root once it exists).
  std::function<void()> openSettings;

  // Records that the tray could not be set up; closing then minimises.
  void setTrayFailed(bool failed) { trayFailed_ = failed; }
  // Whether closing the window sends it to the tray: a tray host shows our icon. Without one
  // (stock GNOME, some tiling window managers) the window minimises instead, so it stays in
  // the dock and the task switcher.
  bool closesToTray() const;
  // Keeps the menu and the tooltip in step with `state` from now on.
  void follow(AppState& state);
  // The window went to the tray: the first time ever, one desktop notification says that the
  // app keeps running there (remembered in the state file).
  void windowClosedToTray();

  void onTrayMenuItemClick(const TrayMenuItem& item) override;
  // Shows the window, or sends it back to the tray when it is already in front.
  void onTrayIconMouseDown() override;

 private:
  TrayController() = default;
  void sync();
  void pushToolTip();

  AppState* state_ = nullptr;
  std::shared_ptr<bool> stateAlive_;
  int listenerId_ = 0;
  bool trayFailed_ = false;
  QList<std::pair<QString, QString>> shownMenu_;
  std::optional<QString> shownToolTip_;
  std::optional<std::chrono::steady_clock::time_point> lastToolTipAt_;
  std::unique_ptr<Timer> pendingToolTip_;
};

}  // namespace app
}  // namespace quorvel
