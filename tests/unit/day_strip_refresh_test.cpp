// The refresh cycle hands each new picture of the chosen place to its day's strip: real
// downloads over loopback, the real imaging helper, virtual time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/services/day_strip_store.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

class DayStripRefresh : public testing::WallpaperCycleTest {
 protected:
  size_t framesOfA() { return state->dayStrip(state->webcams()[0].uri).frames().size(); }
  // One more refresh, its download answered, and the strip's small copy (if any) made.
  void refresh(int downloads) {
    clock().advance(120s);
    ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") == downloads; }));
    spinUntil([] { return false; }, 150ms);
  }
};

TEST_F(DayStripRefresh, NewPicturesOfTheChosenPlaceAreKeptAndUnchangedOnesAddNothing) {
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(spinUntil([&] { return framesOfA() == 1; }));

  // The same bytes three times, the last one five minutes on: still the one frame.
  for (int n = 2; n <= 4; ++n) refresh(n);
  EXPECT_EQ(framesOfA(), 1u);

  serveBytes("/a.jpg", testing::makeSceneJpeg(1600, 900), "image/jpeg");
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return framesOfA() == 2; }));
  // That picture again for six minutes, so the next new one falls in five minutes of its own.
  for (int n = 6; n <= 8; ++n) refresh(n);
  EXPECT_EQ(framesOfA(), 2u);

  // A server with validators: a new picture once, then "not modified" past the next five
  // minutes.
  const std::string body = testing::makeSceneJpeg(1280, 720).toStdString();
  server.get("/a.jpg", [body](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("If-None-Match") == "\"p3\"") {
      res.status = 304;
      return;
    }
    res.set_header("ETag", "\"p3\"");
    res.set_content(body, "image/jpeg");
  });
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return framesOfA() == 3; }));
  for (int n = 10; n <= 13; ++n) refresh(n);
  EXPECT_EQ(framesOfA(), 3u);

  DayStripStore& strip = state->dayStrip(state->webcams()[0].uri);
  for (const DayFrame& f : strip.frames()) {
    const auto jpeg = strip.read(f);
    ASSERT_TRUE(jpeg.has_value());
    const auto facts = testing::readJpegFacts(*jpeg);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, 640);
  }
  // The other place is not on the desktop: it has no strip.
  EXPECT_FALSE(QFileInfo::exists(DayStripStore::folderFor(state->webcams()[1].uri)));
}

// A monitor of another shape than the picture's: the refresh crops, and that helper run makes
// the strip's small copy too, so it is on disk once the picture is up. A picture up uncut gets
// its small copy from a run of its own, after the desktop step.
TEST_F(DayStripRefresh, TheCropsOwnRunMakesTheSmallCopy) {
  const auto smallCopies = [&] {
    return QDir(DayStripStore::folderFor(state->webcams()[0].uri)).entryList({QStringLiteral("*.jpg")}).size();
  };
  testing::fieldsOf(*state).monitors = {QSizeF(1200, 900)};
  runTask(state->toggleWallpaper());
  EXPECT_EQ(smallCopies(), 1);
  ASSERT_TRUE(spinUntil([&] { return framesOfA() == 1; }));
  DayStripStore& strip = state->dayStrip(state->webcams()[0].uri);
  const auto facts = testing::readJpegFacts(*strip.read(strip.frames().front()));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 640);
  EXPECT_EQ(facts->height, 360);

  // Uncut (the monitor has the picture's shape): made all the same, just later.
  testing::fieldsOf(*state).monitors = {QSizeF(1920, 1080)};
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080, {.quadrants = true}), "image/jpeg");
  for (int n = 2; n <= 4; ++n) refresh(n);  // the third is five minutes on
  ASSERT_TRUE(spinUntil([&] { return framesOfA() == 2; }));
  EXPECT_EQ(smallCopies(), 2);
}

}  // namespace
}  // namespace quorvel
