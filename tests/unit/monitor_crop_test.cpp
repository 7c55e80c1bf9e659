// Monitors from the screen service, crop centres per location and monitor, and the crop
// that goes on the desktop, checked on real decoded pixels.
#include <gtest/gtest.h>
#include <QRegularExpression>

#include "imaging/crop_service.h"
#include "imaging/errors.h"
#include "imaging/image_size.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::readFileBytes;
using testing::runTask;
using testing::spinUntil;

class MonitorsAndCrops : public testing::WallpaperCycleTest {
 protected:
  // Left half red, right half blue: where a crop was taken shows in its colour.
  QString halves() {
    const QString path = home.path() + QStringLiteral("/halves.jpg");
    testing::writeBytes(path, testing::makeJpeg(1920, 1080));
    return path;
  }
  // A centred crop of the halves is half and half; an edge crop is nine tenths one colour.
  static bool reddish(const testing::Rgb& c) { return c.r > c.b + 120; }
  static bool bluish(const testing::Rgb& c) { return c.b > c.r + 120; }
  // Lets event-loop work run without moving virtual time.
  static void settleFor(std::chrono::milliseconds span) {
    spinUntil([] { return false; }, span);
  }
};

TEST_F(MonitorsAndCrops, MonitorsAreTheUsableDisplaysElseOne1600x900) {
  const QList<QSizeF> fallback{QSizeF(1600, 900)};
  struct Case {
    const char* name;
    QList<Display> displays;
    bool fail;
    QList<QSizeF> monitors;
  } cases[] = {
      {"two displays in the service's order",
       {{QSizeF(2560, 1440)}, {QSizeF(1920, 1080)}},
       false,
       {QSizeF(2560, 1440), QSizeF(1920, 1080)}},
      {"zero-sized displays dropped",
       {{QSizeF(0, 900)}, {QSizeF(1440, 900)}, {QSizeF(1280, -1)}},
       false,
       {QSizeF(1440, 900)}},
      {"none usable", {{QSizeF(0, 0)}}, false, fallback},
      {"none at all", {}, false, fallback},
      {"the service fails", {{QSizeF(1920, 1080)}}, true, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screens->displays = c.displays;
    screens->fail = c.fail;
    EXPECT_EQ(runTask(state->loadMonitors()), c.monitors);
  }
  platformServices().screens = nullptr;
  EXPECT_EQ(runTask(state->loadMonitors()), fallback);
}

TEST_F(MonitorsAndCrops, ChoosingAMonitorSavesOnlyRealChanges) {
  state->monitors = {QSizeF(1920, 1080), QSizeF(1440, 900), QSizeF(1080, 1920)};
  for (int index : {0, -1, 3}) state->setMonitorIndex(index);
  EXPECT_EQ(notifications, 0);
  EXPECT_FALSE(QFileInfo::exists(AppState::stateFile()));

  state->setMonitorIndex(2);
  EXPECT_EQ(state->monitorIndex, 2);
  EXPECT_EQ(notifications, 1);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"monitor_index\":2")));
  EXPECT_TRUE(host.paths.isEmpty());  // wallpaper mode is off
}

TEST_F(MonitorsAndCrops, CentresBelongToOneLocationAndMonitorAndAreSavedOncePerDrag) {
  state->monitors = {QSizeF(1920, 1080), QSizeF(1440, 900)};
  EXPECT_EQ(state->cropCenter(1), QPointF(0.5, 0.5));

  // A drag past the picture's edges: every move changes memory only.
  for (QPointF p : {QPointF(0.4, 0.6), QPointF(-0.2, 0.9), QPointF(-0.3, 1.7)}) state->updateCropCenter(1, p);
  EXPECT_EQ(state->cropCenter(1), QPointF(0.0, 1.0));
  EXPECT_EQ(notifications, 3);
  EXPECT_FALSE(QFileInfo::exists(AppState::stateFile()));
  EXPECT_EQ(state->cropCenter(0), QPointF(0.5, 0.5));
  state->selectedIndex = 1;
  EXPECT_EQ(state->cropCenter(1), QPointF(0.5, 0.5));
  state->selectedIndex = 0;

  state->commitCropCenter();
  EXPECT_TRUE(stateFileText().contains("\"crop_centers\":{\"" + state->webcams[0].uri + "\":{\"1\":[0.0,1.0]}}"))
      << stateFileText().toStdString();
  spinUntil([] { return false; }, 100ms);
  EXPECT_TRUE(host.paths.isEmpty());  // wallpaper mode is off: the desktop is not touched
}

TEST_F(MonitorsAndCrops, TheCropFollowsTheMonitorsShapeAndTheCentre) {
  const QString source = halves();
  const QString cropped = AppState::croppedFile();
  struct Case {
    const char* name;
    QSizeF monitor;
    QPointF centre;
    bool uncropped;
    int width, height;
    bool (*looks)(const testing::Rgb&);
  } cases[] = {
      {"16:9 on 16:9 is the picture itself", QSizeF(1920, 1080), {0.5, 0.5}, true, 1920, 1080, nullptr},
      {"16:10 takes 1728 x 1080 around the middle", QSizeF(1440, 900), {0.5, 0.5}, false, 1728, 1080, nullptr},
      {"square at the left edge is red", QSizeF(1000, 1000), {0.0, 0.5}, false, 1080, 1080, reddish},
      {"square at the right edge is blue", QSizeF(1000, 1000), {1.0, 0.5}, false, 1080, 1080, bluish},
      {"portrait near the left is red", QSizeF(1080, 1920), {0.2, 0.5}, false, 608, 1080, reddish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(cropped);
    state->monitors = {c.monitor};
    state->cropCentersByUri.clear();
    state->updateCropCenter(0, c.centre);
    const QString result = runTask(state->cropForWallpaper(source));
    if (c.uncropped) {
      EXPECT_EQ(result, source);
      EXPECT_FALSE(QFileInfo::exists(cropped));
      continue;
    }
    EXPECT_EQ(result, cropped);
    const auto facts = testing::readJpegFacts(readFileBytes(cropped));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, c.width);
    EXPECT_EQ(facts->height, c.height);
    if (c.looks) {
      EXPECT_TRUE(c.looks(testing::meanColour(readFileBytes(cropped), 0, 0, c.width, c.height)));
    }
  }

  const QString garbage = home.path() + QStringLiteral("/page.jpg");
  testing::writeBytes(garbage, "<html>not a picture</html>");
  try {
    runTask(state->cropForWallpaper(garbage));
    ADD_FAILURE() << "an undecodable picture was handed on";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "The picture cannot be decoded: " + garbage);
  }

  // A small file whose header claims 32000 x 18000 fills a 16:9 screen whole, so it would go
  // on uncut: it must still fit the budget, and neither way to the desktop takes it.
  const QString bomb = home.path() + QStringLiteral("/bomb.jpg");
  testing::writeBytes(bomb, testing::withClaimedSize(testing::makeJpeg(64, 36), 32000, 18000));
  const QString tooLarge = QStringLiteral("The picture is too large: 32000\u00D718000");
  state->monitors = {QSizeF(1920, 1080)};
  state->cropCentersByUri.clear();
  std::function<QCoro::Task<>()> ways[] = {
      [&]() -> QCoro::Task<> {
        auto cropping = state->cropForWallpaper(bomb);
        co_await cropping;
      },
      [&]() -> QCoro::Task<> {
        auto applying = WallpaperService::apply(bomb);
        co_await applying;
      },
      [&]() -> QCoro::Task<> {
        auto applying = WallpaperService::applyScreens({{QStringLiteral("A"), QRect(0, 0, 1920, 1080), bomb}});
        co_await applying;
      },
  };
  for (auto& way : ways) {
    try {
      runTask(way());
      ADD_FAILURE() << "a picture over the budget was handed on";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), tooLarge);
    }
  }
  EXPECT_TRUE(host.paths.isEmpty());
  EXPECT_TRUE(host.screenCalls.isEmpty());
}

TEST_F(MonitorsAndCrops, ReleasingADragInWallpaperModePutsTheNewCropUp) {
  state->monitors = {QSizeF(1000, 1000)};
  state->wallpaperMode = true;
  state->currentFile = halves();
  state->updateCropCenter(0, {0.0, 0.5});
  state->commitCropCenter();
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 1; }));
  EXPECT_TRUE(reddish(testing::meanColour(host.shown[0], 0, 0, 1080, 1080)));

  // The desktop refuses: the status says so and the centre stays saved.
  host.refusal = QStringLiteral("The desktop refused");
  state->updateCropCenter(0, {1.0, 0.5});
  state->commitCropCenter();
  ASSERT_TRUE(spinUntil([&] { return state->status.startsWith(QStringLiteral("Could not put up the new crop: ")); }));
  EXPECT_EQ(state->status, QStringLiteral("Could not put up the new crop: the desktop refused"));
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("[1.0,0.5]")));

  // With an AI switch on and no AI result there is nothing to put up (no fall-back).
  host.refusal.reset();
  state->aspectFillOn = true;
  state->commitCropCenter();
  spinUntil([] { return false; }, 150ms);
  EXPECT_EQ(host.paths.size(), 2);
}

TEST_F(MonitorsAndCrops, ChangingMonitorInWallpaperModeAppliesItsCrop) {
  state->monitors = {QSizeF(1920, 1080), QSizeF(1440, 900)};
  state->wallpaperMode = true;
  state->setMonitorIndex(1);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 1; }));
  const auto facts = testing::readJpegFacts(host.shown[0]);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 1728);
  EXPECT_EQ(facts->height, 1080);
  EXPECT_EQ(server.requestCount("/a.jpg"), 1);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"monitor_index\":1")));
}

// A desktop that scales a picture to cover the screen and cuts it evenly shows the same piece
// as the centred crop: it is handed the picture itself (no crop decoded or written). A moved
// centre, or a picture stored turned, is cut here as before.
TEST_F(MonitorsAndCrops, ADesktopThatCutsCentredIsHandedThePictureItselfUnlessTheCentreMoved) {
  host.fillsCentred = true;
  state->monitors = {QSizeF(1440, 900)};
  state->wallpaperMode = true;
  state->currentFile = halves();
  const QByteArray picture = readFileBytes(*state->currentFile);
  QFile::remove(AppState::croppedFile());
  state->commitCropCenter();
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 1; }));
  EXPECT_EQ(host.shown[0], picture);
  EXPECT_FALSE(QFile::exists(AppState::croppedFile()));

  state->updateCropCenter(0, {0.0, 0.5});
  state->commitCropCenter();
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  const auto facts = testing::readJpegFacts(host.shown[1]);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 1728);
  EXPECT_TRUE(reddish(testing::meanColour(host.shown[1], 0, 0, 960, 1080)));  // cut from the left edge

  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  const QString turned = root + QStringLiteral("/orientation/Landscape_6.jpg");  // stored 1200 x 1800
  EXPECT_EQ(ImageSizeReader::orientation(turned), 6);
  EXPECT_EQ(ImageSizeReader::orientation(*state->currentFile), 1);
  state->currentFile = turned;
  state->updateCropCenter(0, {0.5, 0.5});
  state->commitCropCenter();
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 3; }));
  const auto upright = testing::readJpegFacts(host.shown[2]);
  ASSERT_TRUE(upright.has_value());
  EXPECT_EQ(upright->width, 1800);  // the 16:10 piece of the upright 1800 x 1200 picture
  EXPECT_EQ(upright->height, 1125);
}

// Two screens of different shapes side by side, as the screen service lists them.
QList<Display> twoScreens() {
  return {{QSizeF(1000, 1000), QRect(0, 0, 1000, 1000), QStringLiteral("DP-1")},
          {QSizeF(900, 1600), QRect(1000, 0, 900, 1600), QStringLiteral("HDMI-2")}};
}

TEST_F(MonitorsAndCrops, EachScreenGetsItsOwnCropOrOneComposedPictureAsTheDesktopTakesThem) {
  screens->displays = twoScreens();
  state->monitors = runTask(state->loadMonitors());
  ASSERT_EQ(state->monitorScreens.size(), 2);
  const QString source = halves();
  // Each monitor its own centre: the square one at the red edge, the portrait one at the blue.
  state->updateCropCenter(0, {0.0, 0.5});
  state->updateCropCenter(1, {1.0, 0.5});

  host.layout = QStringLiteral("perScreen");
  runTask(state->showOnDesktop(source));
  ASSERT_EQ(host.screenCalls.size(), 1);
  const auto perScreen = host.screenCalls.last();
  ASSERT_EQ(perScreen.size(), 2);
  EXPECT_EQ(perScreen[0].name, QStringLiteral("DP-1"));
  EXPECT_EQ(perScreen[1].geometry, QRect(1000, 0, 900, 1600));
  // One slot copy per screen, named apart, each the screen's own shape and part of the picture.
  EXPECT_NE(perScreen[0].path, perScreen[1].path);
  EXPECT_TRUE(perScreen[1].path.endsWith(QStringLiteral("-1.jpg"))) << perScreen[1].path.toStdString();
  const struct {
    int width, height;
    bool (*looks)(const testing::Rgb&);
  } expected[] = {{1080, 1080, reddish}, {607, 1080, bluish}};  // the portrait one ends at the edge
  for (int i = 0; i < 2; ++i) {
    const auto facts = testing::readJpegFacts(perScreen[i].shown);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, expected[i].width);
    EXPECT_EQ(facts->height, expected[i].height);
    EXPECT_TRUE(expected[i].looks(testing::meanColour(perScreen[i].shown, 0, 0, facts->width, facts->height))) << i;
  }

  // A desktop that spans one picture: the crops composed where the screens sit.
  host.layout = QStringLiteral("spanned");
  runTask(state->showOnDesktop(source));
  ASSERT_EQ(host.screenCalls.size(), 2);
  const auto spanned = host.screenCalls.last();
  ASSERT_EQ(spanned.size(), 2);
  EXPECT_EQ(spanned[0].path, spanned[1].path);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("quorvel-wallpaper-[01]\\.jpg$")).match(spanned[0].path).hasMatch());
  const auto facts = testing::readJpegFacts(spanned[0].shown);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 1900);
  EXPECT_EQ(facts->height, 1600);
  EXPECT_TRUE(reddish(testing::meanColour(spanned[0].shown, 0, 0, 1000, 1000)));
  EXPECT_TRUE(bluish(testing::meanColour(spanned[0].shown, 1000, 0, 900, 1600)));
  const auto uncovered = testing::meanColour(spanned[0].shown, 0, 1000, 1000, 600);
  EXPECT_LT(uncovered.r + uncovered.g + uncovered.b, 30);  // no screen there: black

  // A desktop that shows one picture everywhere gets the chosen monitor's crop once for all.
  host.layout = QStringLiteral("single");
  runTask(state->showOnDesktop(source));
  ASSERT_EQ(host.screenCalls.size(), 3);
  EXPECT_EQ(host.screenCalls.last()[0].path, host.screenCalls.last()[1].path);
  EXPECT_EQ(testing::readJpegFacts(host.screenCalls.last()[1].shown)->width, 1080);

  // A host that knows only "setWallpaper", or one monitor: the one picture, as always.
  host.layout.reset();
  runTask(state->showOnDesktop(source));
  host.layout = QStringLiteral("spanned");
  state->monitors = {QSizeF(1000, 1000)};
  runTask(state->showOnDesktop(source));
  EXPECT_EQ(host.screenCalls.size(), 3);
  ASSERT_EQ(host.paths.size(), 2);
  for (const QByteArray& shown : host.shown) EXPECT_EQ(testing::readJpegFacts(shown)->width, 1080);
}

TEST_F(MonitorsAndCrops, ScreenChangesReloadTheMonitorsOnceSettledAndReapplyOnlyInWallpaperMode) {
  testing::ScopedManualClock manual;
  screens->displays = {twoScreens().first()};
  state->monitors = runTask(state->loadMonitors());
  state->watchScreensAndSleep();
  ASSERT_TRUE(screens->listener);
  state->wallpaperMode = true;
  state->currentFile = halves();
  state->monitorIndex = 0;
  host.layout = QStringLiteral("perScreen");

  // A second monitor comes: a burst of changes, then quiet.
  screens->displays = twoScreens();
  screens->listener();
  manual.clock.advance(1500ms);
  screens->listener();
  manual.clock.advance(1900ms);
  settleFor(100ms);
  EXPECT_EQ(state->monitors.size(), 1);  // not before 2 s after the last change
  manual.clock.advance(100ms);
  ASSERT_TRUE(spinUntil([&] { return host.screenCalls.size() == 1; }));
  EXPECT_EQ(state->monitors, (QList<QSizeF>{QSizeF(1000, 1000), QSizeF(900, 1600)}));
  EXPECT_EQ(host.screenCalls[0].size(), 2);

  // The screens announced again with nothing changed: the picture is not put up again.
  screens->listener();
  manual.clock.advance(2s);
  settleFor(150ms);
  EXPECT_EQ(host.screenCalls.size(), 1);

  // The chosen monitor goes away: the first takes its place; off wallpaper mode nothing is set.
  state->monitorIndex = 1;
  state->wallpaperMode = false;
  screens->displays = {twoScreens().first()};
  screens->listener();
  manual.clock.advance(2s);
  ASSERT_TRUE(spinUntil([&] { return state->monitors.size() == 1; }));
  EXPECT_EQ(state->monitorIndex, 0);
  settleFor(150ms);
  EXPECT_EQ(host.screenCalls.size(), 1);
  EXPECT_TRUE(host.paths.isEmpty());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A JPEG whose orientation tag turns it a quarter is cropped as it is shown: upright. Planning
// the rectangle on the stored frame would cut a transposed, clipped piece.
TEST_F(MonitorsAndCrops, QuarterTurnedJpegsAreCroppedUpright) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  struct Case {
    const char* file;
    DisplaySize upright;
  } cases[] = {
      {"orientation/Landscape_6.jpg", {1800, 1200}},  // stored 1200 x 1800
      {"orientation/Landscape_8.jpg", {1800, 1200}},
      {"orientation/Portrait_6.jpg", {1200, 1800}},   // stored 1800 x 1200
      {"orientation/Landscape_3.jpg", {1800, 1200}},  // half turn: sides stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString source = root + "/" + c.file;
    EXPECT_EQ(runTask(ImageSizeReader::tryReadUprightSize(source)), c.upright);
    state->monitors = {QSizeF(1920, 1080)};
    const QString result = runTask(state->cropForWallpaper(source));
    ASSERT_EQ(result, AppState::croppedFile());
    const auto facts = testing::readJpegFacts(readFileBytes(result));
    ASSERT_TRUE(facts.has_value());
    // The largest 16:9 piece of the upright picture.
    const CropRect r =
        CropService::rect(16.0 / 9, c.upright.width / 2, c.upright.height / 2, c.upright.height, c.upright.width);
    EXPECT_EQ(facts->width, r.width);
    EXPECT_EQ(facts->height, r.height);
  }
}

}  // namespace
}  // namespace quorvel
