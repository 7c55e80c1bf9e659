// The day's strip under the crop preview: scrubbed with the keyboard, the preview shows the
// chosen past picture (its real small copy, decoded), and End brings the live one back.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/day_strip_bar.h"
#include "app/widgets/monitor_crop_row.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

TEST(DayStripRow, ScrubbingWithTheKeyboardShowsThePastPictureInThePreview) {
  testing::TempHome home;
  testing::ScopedManualClock scoped;
  AppState state;
  const QString uri = QStringLiteral("http://h/a.jpg");
  testing::fieldsOf(state).webcams = {Webcam{"A", uri}};
  testing::fieldsOf(state).monitors = {QSizeF(1920, 1080)};
  QDir().mkpath(AppPaths::configDir());
  const QString live = AppPaths::join(AppPaths::dataDir(), QStringLiteral("a.jpg"));
  testing::writeBytes(live, testing::makeSceneJpeg(1920, 1080));
  testing::fieldsOf(state).currentFile = live;

  // Three pictures of the day, five minutes apart, kept by the real helper.
  DayStripStore& store = state.dayStrip(uri);
  for (int i = 0; i < 3; ++i) {
    const QString picture = home.path() + QStringLiteral("/p%1.jpg").arg(i);
    testing::writeBytes(picture, testing::makeSceneJpeg(1280 + 64 * i, 720 + 36 * i));
    ASSERT_TRUE(runTask(store.offer(picture), 60s));
    scoped.clock.advance(5min);
  }
  const std::vector<DayFrame> frames = store.frames();

  MonitorCropRow row(state);
  row.resize(700, 420);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  DayStripBar* strip = row.dayStrip();
  CropPreview* preview = row.preview();
  ASSERT_TRUE(strip->isVisible());
  EXPECT_GE(strip->geometry().top(), preview->geometry().bottom());
  const auto shows = [&](const QString& file, double width) {
    return spinUntil([&] {
      return preview->config().file == file && preview->pictureSize() && preview->pictureSize()->width == width;
    });
  };
  ASSERT_TRUE(shows(live, 1920));

  strip->setFocus();
  QTest::keyClick(strip, Qt::Key_Left);
  EXPECT_TRUE(shows(store.pathOf(frames[2]), 640));
  QTest::keyClick(strip, Qt::Key_Home);
  EXPECT_TRUE(shows(store.pathOf(frames[0]), 640));
  // The row's own updates (the countdown repaints every second) keep the past picture.
  state.notifyListeners();
  EXPECT_EQ(preview->config().file, store.pathOf(frames[0]));
  QTest::keyClick(strip, Qt::Key_End);
  EXPECT_TRUE(shows(live, 1920));
}

}  // namespace
}  // namespace quorvel
