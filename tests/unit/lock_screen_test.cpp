// The lock screen switch against a host that answers the wallpaper channel as the real one
// does: off by default; on, each picture the desktop gets goes to the lock screen too, under
// an address of its own; a desktop without a lock screen picture is never sent one.
#include <gtest/gtest.h>

#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

class LockScreen : public testing::WallpaperCycleTest {};

TEST_F(LockScreen, SwitchedOnTheLockScreenFollowsTheDesktopsPicture) {
  host.lockScreen = true;
  runTask(state->toggleWallpaper());
  ASSERT_EQ(host.shown.size(), 1);
  EXPECT_TRUE(host.lockPaths.isEmpty());  // off by default

  state->setLockScreenOn(true);
  ASSERT_TRUE(spinUntil([&] { return host.lockPaths.size() == 1 && !state->busy(); }));
  EXPECT_EQ(host.lockShown.last(), host.shown.last());
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"lock_screen\":true")));

  serveBytes("/a.jpg", testing::makeSceneJpeg(1600, 900), "image/jpeg");
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return host.lockPaths.size() == 2 && !state->busy(); }));
  EXPECT_EQ(host.lockShown.last(), host.shown.last());
  EXPECT_NE(host.lockPaths[0], host.lockPaths[1]);  // a new address: the desktop reads it anew
  EXPECT_FALSE(state->lockScreenFailure());

  state->setLockScreenOn(false);
  const int shown = host.shown.size();
  serveBytes("/a.jpg", testing::makeSceneJpeg(1280, 720), "image/jpeg");
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return host.shown.size() > shown && !state->busy(); }));
  EXPECT_EQ(host.lockPaths.size(), 2);
}

TEST_F(LockScreen, ADesktopWithoutALockScreenPictureIsNeverSentOne) {
  for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(answer ? "says no" : "does not know the question");
    host.lockScreen = answer;
    state = std::make_unique<AppState>();
    testing::fieldsOf(*state).webcams = {Webcam{QStringLiteral("Place A"), server.url("/a.jpg")}};
    testing::fieldsOf(*state).monitors = {QSizeF(1920, 1080)};
    state->setLockScreenOn(true);
    runTask(state->toggleWallpaper());
    EXPECT_FALSE(host.shown.isEmpty());
    EXPECT_EQ(state->lockScreenOffered(), std::optional<bool>(false));
    EXPECT_TRUE(host.lockPaths.isEmpty());
    EXPECT_FALSE(state->lockScreenFailure());
    EXPECT_FALSE(state->wallpaperFailure());
    runTask(state->toggleWallpaper());  // off again for the next
  }
}

}  // namespace
}  // namespace quorvel
