// The Auto-frame button on the crop preview: shown while the crop can move over the live
// picture, and a click sets the monitor's centre to what the imaging helper finds there.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/widgets/crop_preview.h"
#include "app/widgets/monitor_crop_row.h"
#include "imaging/day_imaging.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::spinUntil;

class AutoFrameButton : public testing::WallpaperCycleTest {};

TEST_F(AutoFrameButton, AClickCentresTheCropOnWhatTheHelperFinds) {
  serveBytes("/a.jpg", testing::makeSceneJpeg(3840, 1080), "image/jpeg");
  testing::fieldsOf(*state).monitors = {QSizeF(1080, 1920)};
  runTask(state->toggleWallpaper());
  testing::fieldsOf(*state).currentFile = cacheFile(0);
  MonitorCropRow row(*state);
  row.resize(800, 480);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  QPushButton* button = row.autoFrameButton();
  ASSERT_TRUE(spinUntil([&] { return button->isVisible(); }));
  EXPECT_TRUE(row.preview()->geometry().contains(button->geometry()));

  const DayImaging::Framing expected = DayImaging::autoFrameSync(cacheFile(0), 1080.0 / 1920.0);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return state->cropCenter(0) != QPointF(0.5, 0.5); }, std::chrono::seconds(30)));
  EXPECT_NEAR(state->cropCenter(0).x(), expected.centreX / expected.width, 1e-6);
  EXPECT_TRUE(spinUntil([&] { return button->isEnabled(); }));
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"crop_centers\"")));
}

}  // namespace
}  // namespace quorvel
