// "Keep on the desktop" and "Back to live" as a user meets them under the preview: a past
// picture of the day chosen with the keyboard goes up on the desktop (the real crop, a host
// answering the wallpaper channel), the refresh holds for it, and Back to live (the window's,
// the tray's, the command's) lets the refresh put the live picture up again.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/services/app_control.h"
#include "app/tray_controller.h"
#include "app/widgets/day_strip_bar.h"
#include "app/widgets/monitor_crop_row.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using app::TrayController;
using testing::runTask;
using testing::spinUntil;

class DayKeepTest : public testing::WallpaperCycleTest {
 protected:
  size_t frames() { return state->dayStrip(state->webcams()[0].uri).frames().size(); }
  bool idle() { return !state->busy() && !testing::fieldsOf(*state).imageCache.downloading(); }
  int widthShown() {
    const auto facts = testing::readJpegFacts(host.shown.last());
    return facts ? facts->width : -1;
  }
  bool menuHasBackToLive() {
    for (const TrayMenuItem& item : TrayController::menuFor(state.get()))
      if (item.key == QLatin1String(TrayController::kBackToLive)) return true;
    return false;
  }
  // A new picture at the webcam, fetched by the refresh five minutes after the last frame.
  void newPictureAtTheWebcam(int width, int height, size_t framesThen) {
    clock().advance(5min);
    // The refreshes those minutes started end first: one still busy would make the next
    // tick a skipped one, and the new picture would wait for a time that never comes.
    ASSERT_TRUE(spinUntil([&] { return idle(); }));
    serveBytes("/a.jpg", testing::makeSceneJpeg(width, height), "image/jpeg");
    // Just to the next refresh, not past it: time moved on while its download is on its way
    // would run out the download's own deadline on a slow machine.
    ASSERT_TRUE(state->nextRefreshAt().has_value());
    clock().advance(
        std::max(Duration::zero(), std::chrono::duration_cast<Duration>(*state->nextRefreshAt() - clock().now())));
    ASSERT_TRUE(spinUntil([&] { return frames() == framesThen; })) << state->status().toStdString();
  }
};

TEST_F(DayKeepTest, AKeptPictureOfTheDayHoldsTheDesktopUntilBackToLive) {
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(spinUntil([&] { return frames() == 1; }));
  newPictureAtTheWebcam(1600, 900, 2);
  ASSERT_TRUE(spinUntil([&] { return !host.shown.isEmpty() && widthShown() == 1600; }));

  MonitorCropRow row(*state);
  row.resize(800, 480);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  DayStripBar* strip = row.dayStrip();
  ASSERT_TRUE(strip->isVisible());
  EXPECT_FALSE(row.keepButton()->isVisible());
  strip->setFocus();

  // The day's first picture: its full download is gone, the small copy goes up.
  QTest::keyClick(strip, Qt::Key_Home);
  ASSERT_TRUE(spinUntil([&] { return row.keepButton()->isVisible(); }));
  int sets = host.paths.size();
  QTest::mouseClick(row.keepButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() > sets; }));
  EXPECT_EQ(widthShown(), 640);
  ASSERT_TRUE(state->kept());
  EXPECT_TRUE(state->kept()->smallCopy);
  EXPECT_TRUE(state->status().contains(QStringLiteral("small copy"))) << state->status().toStdString();
  EXPECT_TRUE(spinUntil([&] { return row.liveButton()->isVisible(); }));
  EXPECT_TRUE(menuHasBackToLive());

  // The newest picture is still the cached download: it goes up at full size.
  QTest::keyClick(strip, Qt::Key_End);
  QTest::keyClick(strip, Qt::Key_Left);
  ASSERT_TRUE(spinUntil([&] { return row.keepButton()->isVisible(); }));
  sets = host.paths.size();
  QTest::mouseClick(row.keepButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() > sets; }));
  EXPECT_EQ(widthShown(), 1600);
  EXPECT_FALSE(state->kept()->smallCopy);

  // Held: a new picture at the webcam and refreshes due change nothing on the desktop.
  serveBytes("/a.jpg", testing::makeSceneJpeg(1280, 720), "image/jpeg");
  sets = host.paths.size();
  clock().advance(10min);
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(host.paths.size(), sets);
  EXPECT_FALSE(state->nextRefreshAt());
  const ControlReply refused = state->control(ControlRequest{ControlCommand::refresh, {}, false});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(host.paths.size(), sets);

  // Back to live in the window: the refresh puts the live picture up and goes on.
  QTest::mouseClick(row.liveButton(), Qt::LeftButton);
  EXPECT_FALSE(state->kept());
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() > sets && widthShown() == 1280; }));
  EXPECT_TRUE(spinUntil([&] { return state->nextRefreshAt().has_value(); }));
  EXPECT_FALSE(strip->chosen());
  EXPECT_TRUE(spinUntil([&] { return !row.liveButton()->isVisible() && !row.keepButton()->isVisible(); }));
  EXPECT_FALSE(menuHasBackToLive());
}

TEST_F(DayKeepTest, TheTrayAndTheCommandLineGoBackToLiveAndChoosingAnotherPlaceDoesToo) {
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(spinUntil([&] { return frames() == 1; }));
  newPictureAtTheWebcam(1600, 900, 2);
  const std::vector<DayFrame> day = state->dayStrip(state->webcams()[0].uri).frames();

  const struct {
    const char* how;
    std::function<void()> goLive;
  } ways[] = {
      {"the command line",
       [&] {
         EXPECT_EQ(state->control(ControlRequest{ControlCommand::live, {}, false}).output,
                   QStringLiteral("Back to live"));
       }},
      {"the tray",
       [&] {
         TrayController::instance().follow(*state);
         TrayController::instance().onTrayMenuItemClick({QString::fromLatin1(TrayController::kBackToLive), {}});
       }},
      {"another place", [&] { state->select(1); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    ASSERT_TRUE(runTask(state->keepOnDesktop(day[0]), 30s));
    ASSERT_TRUE(state->kept());
    EXPECT_TRUE(state->controlStatus().keptAt.size() == 5);
    const int sets = host.paths.size();
    way.goLive();
    EXPECT_FALSE(state->kept());
    EXPECT_TRUE(spinUntil([&] { return host.paths.size() > sets && widthShown() != 640; }));
    EXPECT_TRUE(spinUntil([&] { return !state->busy(); }));
  }
  EXPECT_EQ(state->control(ControlRequest{ControlCommand::live, {}, false}).output, QStringLiteral("Live already"));
}

}  // namespace
}  // namespace quorvel
