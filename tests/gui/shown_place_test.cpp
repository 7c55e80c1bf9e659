// The window names what the desktop shows. Follow-the-daylight at a place in night, in virtual
// time with real downloads over loopback: the preview shows the picture the desktop got, its
// frame edits that place's crop, the compact title and the tray tooltip name it, and one line
// under the preview says why; a click on that line looks at the chosen place without touching
// the desktop.
#include <gtest/gtest.h>
#include <QTest>

#include <cmath>

#include "app/models/sun.h"
#include "app/screens/home_screen.h"
#include "app/services/wallpaper_planner.h"
#include "app/tray_controller.h"
#include "app/widgets/compact_title.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/monitor_crop_row.h"
#include "app/widgets/shown_note.h"
#include "app/widgets/webcam_tile.h"
#include "tests/fixtures/fake_platform.h"
#include "tests/fixtures/screen_compare.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

double wrap(double lng) { return std::fmod(lng + 540.0, 360.0) - 180.0; }

class ShownPlace : public testing::WallpaperCycleTest {
 protected:
  void SetUp() override {
    WallpaperCycleTest::SetUp();
    if (IsSkipped()) return;
    qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");
    // The chosen place in deep night, the other where the sun stands overhead; each its own
    // picture, so a crop of one is never near the other's.
    const sun::SubsolarPoint s = sun::subsolarPoint(clock().now());
    state->webcams[0].location = QStringLiteral("Northern lake");
    state->webcams[0].lat = -s.lat;
    state->webcams[0].lng = wrap(s.lng + 180);
    state->webcams[1].location = QStringLiteral("My harbour cam");
    state->webcams[1].lat = s.lat;
    state->webcams[1].lng = s.lng;
    dayPicture = testing::makeSceneJpeg(2400, 1000);
    serveBytes("/b.jpg", dayPicture, "image/jpeg");
    // A 4:3 screen: the wide pictures are cut, and the frame moves left and right.
    state->monitors = {QSizeF(1200, 900)};
    state->cropCentersByUri[state->webcams[0].uri]["0"] = QPointF(0.5, 0.5);
    state->cropCentersByUri[state->webcams[1].uri]["0"] = QPointF(0.3, 0.5);
    state->nightMode = NightMode::followDaylight;
    platformServices().tray = tray;
    app::TrayController::instance().setTrayFailed(false);
    app::TrayController::instance().follow(*state);
  }
  void TearDown() override {
    screen.reset();
    platformServices().tray = nullptr;
    qunsetenv("QUORVEL_TILE_BASE_URL");
    WallpaperCycleTest::TearDown();
  }
  CropPreview* preview() { return screen->findChild<MonitorCropRow*>("cropRow")->preview(); }
  ShownNote* note() { return screen->findChild<ShownNote*>("shownNote"); }
  // How far the last picture the desktop got is from the piece of the preview's picture that
  // its frame marks.
  double desktopToPreview() {
    const CropPreviewConfig& c = preview()->config();
    const vips::VImage source = testing::decodedPicture(testing::readFileBytes(c.file));
    PlanScreen planned;
    planned.logicalSize = c.monitorSize;
    planned.cropCenter = c.center;
    const CropRect r =
        WallpaperPlanner::cropRect(planned, DisplaySize{double(source.width()), double(source.height())});
    return testing::differenceToPiece(testing::decodedPicture(host.shown.last()), source,
                                      QRect(int(r.x), int(r.y), int(r.width), int(r.height)));
  }
  QString sunrise(int place) {
    const auto r = sun::report(clock().now(), state->webcams[place].lat, state->webcams[place].lng);
    return r.sunrise ? sun::clockText(*r.sunrise, QTimeZone::systemTimeZone()) : QString();
  }

  std::shared_ptr<testing::RecordingTray> tray = std::make_shared<testing::RecordingTray>();
  std::unique_ptr<HomeScreen> screen;
  QByteArray dayPicture;
};

TEST_F(ShownPlace, FollowTheDaylightNamesAndPreviewsWhatTheDesktopShows) {
  screen = std::make_unique<HomeScreen>(*state);
  screen->resize(700, 720);  // the compact layout, where the title names the place
  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(state->wallpaperMode);
  ASSERT_EQ(state->shownPlaceIndex(), 1);
  ASSERT_TRUE(spinUntil([&] { return preview()->isVisible() && preview()->decodeCount() > 0; }));

  // The preview holds the daylight place's picture, and the desktop got the piece its frame marks.
  EXPECT_EQ(testing::readFileBytes(preview()->config().file), dayPicture);
  const double near = desktopToPreview();
  EXPECT_LT(near, 6.0);
  auto* title = screen->findChild<CompactTitle*>("compactTitle");
  EXPECT_EQ(title->subtitle(), QStringLiteral("My harbour cam"));
  clock().advance(1s);  // the tooltip changes at most once a second
  ASSERT_FALSE(tray->toolTips.isEmpty());
  EXPECT_TRUE(tray->toolTips.last().contains(QStringLiteral("My harbour cam"))) << tray->toolTips.last().toStdString();
  EXPECT_EQ(note()->reason(),
            QStringLiteral("Night at Northern lake \u2014 showing My harbour cam until ") + sunrise(0));
  EXPECT_TRUE(note()->isVisible());
  // The chosen place stays chosen: the list highlights it, and the state file keeps it.
  EXPECT_EQ(state->selectedIndex, 0);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"selected_uri\":\"") + state->webcams[0].uri + "\""));

  // Dragging the frame edits the shown place's crop, and the desktop follows it.
  const qsizetype puts = host.shown.size();
  const QPoint from = preview()->pictureArea().center();
  QTest::mousePress(preview(), Qt::LeftButton, {}, from);
  QTest::mouseMove(preview(), from + QPoint(40, 0));
  QTest::mouseMove(preview(), from + QPoint(80, 0));
  QTest::mouseRelease(preview(), Qt::LeftButton, {}, from + QPoint(80, 0));
  ASSERT_TRUE(spinUntil([&] { return host.shown.size() > puts; }));
  EXPECT_GT(state->cropCenterFor(state->webcams[1].uri, 0).x(), 0.31);
  EXPECT_EQ(state->cropCenterFor(state->webcams[0].uri, 0), QPointF(0.5, 0.5));
  EXPECT_LT(desktopToPreview(), 6.0);

  // A click on the note shows the chosen place's own picture; the desktop is left alone.
  const qsizetype before = host.shown.size();
  QTest::mouseClick(note(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return preview()->config().file == ImageCache::fileFor(state->webcams[0]); }));
  EXPECT_TRUE(note()->reason().startsWith(QStringLiteral("Looking at Northern lake")))
      << note()->reason().toStdString();
  // Its frame edits its own crop, kept for its return.
  ASSERT_TRUE(spinUntil([&] { return preview()->canMoveHorizontally(); }));
  QTest::mousePress(preview(), Qt::LeftButton, {}, from);
  QTest::mouseMove(preview(), from - QPoint(40, 0));
  QTest::mouseMove(preview(), from - QPoint(80, 0));
  QTest::mouseRelease(preview(), Qt::LeftButton, {}, from - QPoint(80, 0));
  EXPECT_LT(state->cropCenterFor(state->webcams[0].uri, 0).x(), 0.49);
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(host.shown.size(), before);
  // A second click goes back to what the desktop shows.
  QTest::mouseClick(note(), Qt::LeftButton);
  EXPECT_EQ(testing::readFileBytes(preview()->config().file), dayPicture);
  EXPECT_TRUE(note()->reason().startsWith(QStringLiteral("Night at Northern lake")));

  // Twelve hours on it is day at the chosen place: everything names it again, the note goes.
  clock().jumpWallClock(12h);
  state->refreshNow();
  ASSERT_TRUE(spinUntil([&] { return state->shownPlaceIndex() == 0 && !state->busy; }));
  ASSERT_TRUE(spinUntil([&] { return !note()->isVisible(); }));
  EXPECT_EQ(title->subtitle(), QStringLiteral("Northern lake"));
  EXPECT_EQ(preview()->config().file, ImageCache::fileFor(state->webcams[0]));
  EXPECT_LT(desktopToPreview(), 6.0);
  clock().advance(1s);
  EXPECT_TRUE(tray->toolTips.last().contains(QStringLiteral("Northern lake"))) << tray->toolTips.last().toStdString();
}

}  // namespace
}  // namespace quorvel
