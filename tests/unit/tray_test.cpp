// The tray as the app drives it through the tray service seam: its menu and what each item
// does (the shown place, next and previous, pause, star, settings), the tooltip with the countdown, the left click, and
// closing to the tray or, without a tray host, minimising.
#include <gtest/gtest.h>

#include "app/main.h"
#include "app/models/sun.h"
#include "app/tray_controller.h"
#include "tests/fixtures/fake_platform.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using app::TrayController;
using testing::RecordingTray;
using testing::RecordingWindowManager;
using testing::runTask;
using testing::spinUntil;

class Tray : public testing::WallpaperCycleTest {
 protected:
  void SetUp() override {
    WallpaperCycleTest::SetUp();
    if (IsSkipped()) return;
    platformServices().tray = tray;
    platformServices().windowManager = wm;
    controller().setTrayFailed(false);
    controller().follow(*state);
  }
  void TearDown() override {
    platformServices().tray = nullptr;
    platformServices().windowManager = nullptr;
    WallpaperCycleTest::TearDown();
  }
  static TrayController& controller() { return TrayController::instance(); }
  void click(const char* key) { controller().onTrayMenuItemClick({QString::fromLatin1(key), QString()}); }

  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
};

TEST_F(Tray, MenuFollowsWallpaperModeAndItsItemsActLikeTheBarControls) {
  const QStringList off = {"Place A",     "Next place",       "Previous place", "Star the shown place",
                           "Refresh now", "Set as wallpaper", "Show",           "Settings…",
                           "Quit"};
  const QStringList on = {"Place A",     "Next place",     "Previous place", "Pause refresh", "Star the shown place",
                          "Refresh now", "Stop wallpaper", "Show",           "Settings…",     "Quit"};
  EXPECT_EQ(tray->menuLabels(), off);

  click(TrayController::kResume);
  ASSERT_TRUE(spinUntil([&] { return state->wallpaperMode && !state->busy; }));
  EXPECT_EQ(tray->menuLabels(), on);
  EXPECT_EQ(host.paths.size(), 1);
  const int menusSet = tray->menus.size();

  // "Refresh now" does at once what the end of the countdown would do: a fresh download,
  // and the camera's new picture goes up.
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");
  clock().advance(30s);
  click(TrayController::kRefresh);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  EXPECT_EQ(server.requestCount("/a.jpg"), 2);
  ASSERT_TRUE(spinUntil([&] { return state->nextRefreshAt == clock().now() + 120s; }));
  EXPECT_EQ(tray->menus.size(), menusSet);  // same labels: the menu is not rebuilt

  // An item from a menu shown before the mode changed does nothing.
  click(TrayController::kResume);
  click(TrayController::kPause);
  EXPECT_FALSE(state->wallpaperMode);
  EXPECT_EQ(state->status, QStringLiteral("Wallpaper mode stopped"));
  EXPECT_EQ(tray->menuLabels(), off);
  click(TrayController::kPause);
  spinUntil([] { return false; }, 100ms);
  EXPECT_FALSE(state->wallpaperMode);
  EXPECT_EQ(host.paths.size(), 2);

  // "Show" brings the window; "Exit" is the end (guard first, then the window).
  wm->calls.clear();
  click(TrayController::kShow);
  EXPECT_EQ(wm->calls, (QStringList{"show", "focus"}));
}

TEST_F(Tray, PlaceItemsStepPauseAndStarWhatTheDesktopShows) {
  state->webcams.append(Webcam{QStringLiteral("Place C, far away"), server.url("/c.jpg")});
  servePicture("/c.jpg");
  click(TrayController::kResume);
  ASSERT_TRUE(spinUntil([&] { return state->wallpaperMode && !state->busy; }));

  // The shown place is named, not clickable.
  const QList<TrayMenuItem> menu = tray->menus.last();
  ASSERT_FALSE(menu.isEmpty());
  EXPECT_EQ(menu.first().key, QString::fromLatin1(TrayController::kShownPlace));
  EXPECT_FALSE(menu.first().enabled);

  // Next and previous go through the list's order, wrapping, and put the place up.
  click(TrayController::kPrevious);
  EXPECT_EQ(state->selectedIndex, 2);
  ASSERT_TRUE(spinUntil([&] { return state->desktopLabel == QStringLiteral("Place C, far away"); }));
  EXPECT_EQ(tray->menuLabels().first(), QStringLiteral("Place C…"));
  clock().advance(1s);  // the tooltip changes at most once a second
  EXPECT_TRUE(tray->toolTips.last().startsWith(QStringLiteral("Quorvel Wallpaper — Place C…")))
      << tray->toolTips.last().toStdString();
  click(TrayController::kNext);
  EXPECT_EQ(state->selectedIndex, 0);

  // Starred places: with the favourites filter on, next and previous go through them only.
  click(TrayController::kStar);
  EXPECT_TRUE(state->isFavourite(state->webcams[0].uri));
  EXPECT_TRUE(tray->menuLabels().contains(QStringLiteral("Unstar the shown place")));
  state->setFavourite(state->webcams[2].uri, true);
  click(TrayController::kNext);
  EXPECT_EQ(state->selectedIndex, 1);  // the filter is off: the list's order
  state->favouritesFilterOn = true;
  click(TrayController::kNext);
  EXPECT_EQ(state->selectedIndex, 0);  // not a favourite: the first favourite
  click(TrayController::kNext);
  EXPECT_EQ(state->selectedIndex, 2);
  click(TrayController::kNext);
  EXPECT_EQ(state->selectedIndex, 0);

  // Paused, no refresh comes however long it waits; resumed, the countdown starts again.
  ASSERT_TRUE(spinUntil([&] { return state->nextRefreshAt.has_value(); }));
  click(TrayController::kPauseRefresh);
  EXPECT_TRUE(state->refreshPaused);
  EXPECT_FALSE(state->nextRefreshAt);
  EXPECT_TRUE(tray->menuLabels().contains(QStringLiteral("Resume refresh")));
  clock().advance(1s);
  EXPECT_TRUE(tray->toolTips.last().endsWith(QStringLiteral("refresh paused"))) << tray->toolTips.last().toStdString();
  // What was asked before the pause has arrived (on a slow machine it may still be on its way).
  ASSERT_TRUE(spinUntil([&] { return !state->busy && !state->imageCache.downloading(); }));
  spinUntil([] { return false; }, 100ms);
  const int requests = server.requestCount("/a.jpg");
  clock().advance(10min);
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(server.requestCount("/a.jpg"), requests);
  click(TrayController::kResumeRefresh);
  EXPECT_FALSE(state->refreshPaused);
  EXPECT_EQ(state->nextRefreshAt, clock().now() + 120s);

  // While the rotation runs through the favourites, next moves the rotation on: the desktop
  // changes, the chosen place stays.
  state->setRotateMinutes(60);
  const auto planned = [&] { return state->webcams[state->decideShownPlace().index].label(); };
  // (its own refresh done: the status names the rotation)
  ASSERT_TRUE(spinUntil([&] { return state->status.endsWith(QStringLiteral("(changes every hour)")); }));
  ASSERT_TRUE(spinUntil([&] { return !state->busy && state->desktopLabel == planned(); }))
      << state->desktopLabel.toStdString() << " / " << planned().toStdString();
  const int chosen = state->selectedIndex;
  const QString before = state->desktopLabel;
  click(TrayController::kNext);
  EXPECT_NE(planned(), before);
  EXPECT_TRUE(spinUntil([&] { return state->desktopLabel == planned(); }))
      << state->desktopLabel.toStdString() << " / " << planned().toStdString() << " " << state->status.toStdString();
  EXPECT_EQ(state->selectedIndex, chosen);
  click(TrayController::kPrevious);
  EXPECT_TRUE(spinUntil([&] { return state->desktopLabel == before; })) << state->desktopLabel.toStdString();

  // "Settings…" opens the window on the settings.
  int opened = 0;
  controller().openSettings = [&] { ++opened; };
  click(TrayController::kSettings);
  EXPECT_EQ(opened, 1);
  controller().openSettings = nullptr;
}

// When the night or the rotation shows another place, the line under the shown place says
// why, and how long for: the places' full names must not push that end out of the line.
TEST_F(Tray, TheWhyLineKeepsTheTimeTheOtherPlaceShowsUntil) {
  state->webcams = {Webcam{QStringLiteral("Red Harbour, Testland"), server.url("/a.jpg")},
                    Webcam{QStringLiteral("Sunny Beach, Pacifica"), server.url("/b.jpg")}};
  state->selectedIndex = 0;
  state->wallpaperMode = true;
  state->shownIndex = 1;
  const WallTime until = clock().now() + 9h;
  const QString at = sun::clockText(until, QTimeZone::systemTimeZone());
  const struct {
    const char* what;
    ShownWhy why;
    QString line;
  } cases[] = {
      {"night at the chosen place", ShownWhy{ShownWhy::Kind::night, 0, until, std::nullopt},
       QStringLiteral("Night at Red Harbour… — showing Sunny Beach… until ") + at},
      {"the rotation", ShownWhy{ShownWhy::Kind::rotation, -1, until, std::nullopt},
       QStringLiteral("Favourites: showing Sunny Beach…, next change at ") + at},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state->shownWhy = c.why;
    const QList<TrayMenuItem> menu = TrayController::menuFor(state.get());
    ASSERT_GE(menu.size(), 2);
    EXPECT_EQ(menu[0].label, QStringLiteral("Sunny Beach…"));
    EXPECT_EQ(menu[1].key, QString::fromLatin1(TrayController::kShownReason));
    EXPECT_EQ(menu[1].label.toStdString(), c.line.toStdString());
    EXPECT_FALSE(menu[1].enabled);
  }
}

TEST_F(Tray, ToolTipNamesThePlaceAndCountsDownAtMostOnceASecond) {
  const WallTime now = clock().now();
  struct Case {
    QString location;
    bool wallpaperMode;
    std::optional<Duration> untilRefresh;
    QString toolTip;
  } cases[] = {
      {"Zugspitze summit, Bavarian Alps, Germany", false, std::nullopt, "Quorvel Wallpaper — Zugspitze summit…"},
      {"Zugspitze summit, Bavarian Alps, Germany", true, 83s, "Quorvel Wallpaper — Zugspitze summit… · next in 1:23"},
      {"Reykjavík", true, 120s, "Quorvel Wallpaper — Reykjavík · next in 2:00"},
      {"Reykjavík", true, 9s, "Quorvel Wallpaper — Reykjavík · next in 0:09"},
      {"Reykjavík", true, -5s, "Quorvel Wallpaper — Reykjavík · next in 0:00"},
      {"A very long place name without any comma in it at all", false, std::nullopt,
       "Quorvel Wallpaper — A very long place name without any comm…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolTip.toStdString());
    AppState s;
    s.webcams = {Webcam{c.location, QStringLiteral("http://127.0.0.1:9/x.jpg")}};
    s.wallpaperMode = c.wallpaperMode;
    if (c.untilRefresh) s.nextRefreshAt = now + *c.untilRefresh;
    EXPECT_EQ(TrayController::toolTipFor(&s, now).toStdString(), c.toolTip.toStdString());
  }
  EXPECT_EQ(TrayController::toolTipFor(nullptr, now), QStringLiteral("Quorvel Wallpaper"));
  AppState empty;
  EXPECT_EQ(TrayController::toolTipFor(&empty, now), QStringLiteral("Quorvel Wallpaper"));

  // In wallpaper mode the countdown ticks every second; the state notifies more often (hover,
  // status), yet the tooltip changes once a second and always ends on the latest text.
  runTask(state->toggleWallpaper());
  tray->toolTips.clear();
  for (int i = 0; i < 40; ++i) {
    clock().advance(250ms);
    state->setHoveredIndex(i % 2);
  }
  EXPECT_GE(tray->toolTips.size(), 9);
  EXPECT_LE(tray->toolTips.size(), 11);
  EXPECT_EQ(tray->toolTips.last(), QStringLiteral("Quorvel Wallpaper — Place A · next in 1:50"));
  EXPECT_EQ(tray->toolTips.removeDuplicates(), 0);
}

TEST_F(Tray, LeftClickShowsTheWindowOrSendsItBackWhenInFront) {
  struct Case {
    bool visible, minimized, focused;
    QStringList calls;
  } cases[] = {
      {false, false, false, {"show", "focus"}},
      {true, true, false, {"restore", "show", "focus"}},
      {true, false, false, {"show", "focus"}},  // behind other windows: to the front
      {true, false, true, {"hide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls.join(' ').toStdString());
    wm->calls.clear();
    wm->visible = c.visible;
    wm->minimized = c.minimized;
    wm->focused = c.focused;
    controller().onTrayIconMouseDown();
    spinUntil([] { return false; }, 20ms);
    EXPECT_EQ(wm->calls, c.calls);
  }
}

TEST_F(Tray, TheFirstCloseToTheTrayNotifiesOnceEverWithoutATrayHostTheWindowMinimises) {
  // A notification that could not be handed over is tried again at the next close.
  tray->notificationsDelivered = false;
  app::closeWindow();
  EXPECT_EQ(wm->calls, QStringList{"hide"});
  EXPECT_EQ(tray->notifications.size(), 1);
  EXPECT_FALSE(state->trayNoticeShown);

  tray->notificationsDelivered = true;
  app::closeWindow();
  app::closeWindow();
  EXPECT_EQ(wm->calls, (QStringList{"hide", "hide", "hide"}));
  ASSERT_EQ(tray->notifications.size(), 2);
  EXPECT_TRUE(tray->notifications.last().startsWith("Quorvel Wallpaper is still running: "));
  EXPECT_TRUE(stateFileText().contains("\"tray_notice_shown\":true")) << stateFileText().toStdString();

  // Remembered across starts.
  AppState next;
  next.webcams = state->webcams;
  next.monitors = state->monitors;
  next.restoreStateSync();
  EXPECT_TRUE(next.trayNoticeShown);
  controller().follow(next);
  app::closeWindow();
  EXPECT_EQ(tray->notifications.size(), 2);

  // No tray host, or a tray that failed to set up: the window minimises, no notice, and a
  // start in the tray starts minimised.
  for (const bool failed : {false, true}) {
    tray->available = failed;
    controller().setTrayFailed(failed);
    wm->calls.clear();
    app::closeWindow();
    app::startOutOfTheWay();
    EXPECT_EQ(wm->calls, (QStringList{"minimize", "minimize"}));
  }
  EXPECT_EQ(tray->notifications.size(), 2);
  controller().setTrayFailed(false);
  controller().follow(*state);
}

// sway and the other tiling compositors ignore a minimise: a start in the tray without a tray
// host leaves the window unshown there instead of tiled over the desktop.
TEST(TrayStart, MinimisedOnlyWhereThatTakesTheWindowOutOfView) {
  struct Case {
    const char* platform;
    const char* desktop;
    bool minimises;
  } cases[] = {
      {"xcb", "i3", true},
      {"xcb", "", true},
      {"wayland", "GNOME", true},
      {"wayland", "ubuntu:GNOME", true},
      {"wayland", "KDE", true},
      {"wayland", "sway", false},
      {"wayland", "Hyprland", false},
      {"wayland", "", false},
      {"wayland-egl", "river", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::minimisingPutsWindowAway(QLatin1String(c.platform), QLatin1String(c.desktop)), c.minimises)
        << c.platform << " " << c.desktop;
}

TEST_F(Tray, AnUnreadStateFileIsNeverOverwrittenByTheNotice) {
  // An empty catalogue leaves "state.json" unread; the notice must not replace it.
  testing::writeFileBytes(AppState::stateFile(), R"({"selected_uri":"x","crop_centers":{"x":{"0":[0.1,0.2]}}})");
  state->webcams.clear();
  app::closeWindow();
  EXPECT_TRUE(tray->notifications.isEmpty());
  EXPECT_EQ(stateFileText(), QStringLiteral(R"({"selected_uri":"x","crop_centers":{"x":{"0":[0.1,0.2]}}})"));
}

}  // namespace
}  // namespace quorvel
