// Auto-frame from the home screen's side: the chosen place's picture, downloaded over loopback,
// framed by the real imaging helper for the monitor's shape, the centre saved.
#include <gtest/gtest.h>

#include <vips/vips8>

#include "imaging/image_codec.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::spinUntil;

// A dark 1920 x 1080 picture with one bright disc at (x, y).
QByteArray brightDiscAt(int x, int y) {
  codec::ensureStarted();
  const vips::VImage xy = vips::VImage::xyz(1920, 1080);
  const vips::VImage dx = xy[0] - x, dy = xy[1] - y;
  const vips::VImage grey = ((dx * dx + dy * dy) < 80.0 * 80.0).ifthenelse(245, 25).cast(VIPS_FORMAT_UCHAR);
  VipsBlob* blob = grey.bandjoin(grey)
                       .bandjoin(grey)
                       .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                       .jpegsave_buffer();
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  QByteArray out(static_cast<const char*>(data), qsizetype(size));
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

class AutoFrame : public testing::WallpaperCycleTest {};

TEST_F(AutoFrame, APortraitMonitorsCentreMovesOntoThePicturesSubjectAndIsSaved) {
  serveBytes("/a.jpg", brightDiscAt(1500, 400), "image/jpeg");
  testing::fieldsOf(*state).monitors = {QSizeF(1080, 1920)};
  EXPECT_FALSE(runTask(state->autoFrame(0)));  // no picture yet
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->cropCenter(0), QPointF(0.5, 0.5));

  EXPECT_TRUE(runTask(state->autoFrame(0), std::chrono::seconds(60)));
  const QPointF centre = state->cropCenter(0);
  EXPECT_NEAR(centre.x() * 1920, 1500, 40);
  EXPECT_NEAR(centre.y(), 0.5, 0.01);  // a portrait crop takes the full height
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"crop_centers\"")));
  EXPECT_FALSE(runTask(state->autoFrame(3)));  // no such monitor
}

// The switch for the places the rotation brings up: off, the middle; on, the subject; a centre
// of the place's own wins over it.
TEST_F(AutoFrame, ThePlaceTheRotationShowsIsFramedOnItsSubjectUnlessItHasACentreOfItsOwn) {
  serveBytes("/a.jpg", brightDiscAt(-500, -500), "image/jpeg");
  serveBytes("/b.jpg", brightDiscAt(1500, 400), "image/jpeg");
  testing::fieldsOf(*state).monitors = {QSizeF(1080, 1920)};
  const QString b = state->webcams()[1].uri;
  // How bright the desktop's picture is where the disc would be if the crop were centred on it.
  const auto discShown = [&] {
    const auto facts = testing::readJpegFacts(host.shown.last());
    if (!facts) return -1.0;
    return testing::meanColour(host.shown.last(), facts->width / 2 - 30, 370, 60, 60).r;
  };
  runTask(state->toggleWallpaper());
  state->toggleFavourite(b);
  state->setRotateMinutes(60);
  ASSERT_TRUE(spinUntil([&] { return state->desktopLabel() == QStringLiteral("Place B") && !state->busy(); }));
  EXPECT_LT(discShown(), 60);  // the middle: the disc is outside the crop
  EXPECT_FALSE(stateFileText().contains(QStringLiteral("auto_frame_others")));

  int sets = host.paths.size();
  state->setAutoFrameOthers(true);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() > sets && !state->busy(); }, std::chrono::seconds(60)));
  EXPECT_GT(discShown(), 200);
  EXPECT_NEAR(state->desktopCentreFor(b, 0).x() * 1920, 1500, 40);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"auto_frame_others\":true")));
  EXPECT_TRUE(state->cropCentersByUri().value(b).isEmpty());  // found, not saved as the user's own

  // The place framed by hand (to its left) keeps that centre.
  testing::fieldsOf(*state).cropCentersByUri[b][QStringLiteral("0")] = QPointF(0.3, 0.5);
  sets = host.paths.size();
  state->refreshNow();
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() > sets && !state->busy(); }, std::chrono::seconds(60)));
  EXPECT_LT(discShown(), 60);
  EXPECT_EQ(state->desktopCentreFor(b, 0), QPointF(0.3, 0.5));
}

}  // namespace
}  // namespace quorvel
