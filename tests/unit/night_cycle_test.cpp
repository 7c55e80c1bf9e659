// The refresh cycle at night, in virtual time with real downloads over loopback and real
// files: follow-the-daylight puts another place up with its own crop centres and leaves the
// choice alone, the last daylight picture is kept and shown, a sleep across sunrise decides
// from the time now, and a world without daylight keeps the chosen place and says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>

#include "app/models/sun.h"
#include "app/services/day_strip_store.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

double wrap(double lng) { return std::fmod(lng + 540.0, 360.0) - 180.0; }

class NightCycle : public testing::WallpaperCycleTest {
 protected:
  void SetUp() override {
    WallpaperCycleTest::SetUp();
    if (IsSkipped()) return;
    // Place A where it is deep night now, place B where the sun stands overhead.
    const sun::SubsolarPoint s = sun::subsolarPoint(clock().now());
    testing::fieldsOf(*state).webcams[0].lat = -s.lat;
    testing::fieldsOf(*state).webcams[0].lng = wrap(s.lng + 180);
    testing::fieldsOf(*state).webcams[1].lat = s.lat;
    testing::fieldsOf(*state).webcams[1].lng = s.lng;
    dayPicture = testing::makeJpeg(1920, 1080, {.quadrants = true});
    serveBytes("/b.jpg", dayPicture, "image/jpeg");
  }
  // Runs a refresh now and waits until its status is up.
  void refreshAndWait(const QString& statusStart) {
    state->refreshNow();
    ASSERT_TRUE(spinUntil([&] { return state->status().startsWith(statusStart) && !state->busy(); }))
        << state->status().toStdString();
    spinUntil([] { return false; }, 100ms);
  }
  QString sunriseText(int place) {
    const auto r = sun::report(clock().now(), state->webcams()[place].lat, state->webcams()[place].lng);
    return r.sunrise ? sun::clockText(*r.sunrise, QTimeZone::systemTimeZone()) : QString();
  }
  QByteArray dayPicture;
};

TEST_F(NightCycle, FollowDaylightShowsAPlaceInSunWithItsOwnCropAndKeepsTheChoice) {
  testing::fieldsOf(*state).nightMode = NightMode::followDaylight;
  // A 4:3 monitor: the 16:9 pictures are cut; B's centre is at its left edge, A's at its right.
  testing::fieldsOf(*state).monitors = {QSizeF(1200, 900)};
  testing::fieldsOf(*state).cropCentersByUri[state->webcams()[1].uri]["0"] = QPointF(0.0, 0.5);
  testing::fieldsOf(*state).cropCentersByUri[state->webcams()[0].uri]["0"] = QPointF(1.0, 0.5);
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(state->wallpaperMode());
  EXPECT_EQ(state->status(), QStringLiteral("Night in Place A: showing Place B until sunrise at ") + sunriseText(0));
  EXPECT_EQ(state->selectedIndex(), 0);
  EXPECT_EQ(state->shownIndex(), std::optional<int>(1));
  ASSERT_FALSE(host.shown.isEmpty());
  const QImage shown = QImage::fromData(host.shown.last());
  ASSERT_FALSE(shown.isNull());
  // The day picture's left (red) part: B's own crop centre, not the chosen place's.
  const QColor topLeft = shown.pixelColor(10, 10);
  EXPECT_GT(topLeft.red(), 200);
  EXPECT_LT(topLeft.blue(), 60);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"selected_uri\":\"") + state->webcams()[0].uri + "\""));
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"night_mode\":\"follow_daylight\"")));

  // The computer sleeps twelve hours: it is day at A now, and the next refresh shows A again.
  clock().jumpWallClock(12h);
  refreshAndWait(QStringLiteral("Wallpaper active: "));
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active: Place A"));
  EXPECT_EQ(state->shownIndex(), std::optional<int>(0));
  EXPECT_EQ(state->currentDesktopSource(), state->currentFile());
}

TEST_F(NightCycle, AnAiPictureOfTheChosenPlaceWaitsWhileTheNightShowsAnother) {
  testing::fieldsOf(*state).nightMode = NightMode::followDaylight;
  runTask(state->toggleWallpaper());
  ASSERT_EQ(state->shownIndex(), std::optional<int>(1));
  const QString status = state->status();
  const qsizetype puts = host.paths.size();
  // A fill of the chosen (night) place finishes now.
  QDir().mkpath(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")));
  const QString made = AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai/a-fill0.jpg"));
  testing::writeBytes(made, testing::makeJpeg(1920, 1080));
  testing::fieldsOf(*state).aspectFillOn = true;
  // As the pipeline announces a finished run.
  Q_EMIT testing::fieldsOf(*state).aiPipeline.finished(ai::Result{state->nodeKey(AiVariant::fill), state->webcams()[0],
                                                                  AiVariant::fill, state->monitorIndex(), made, 1s});
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(host.paths.size(), puts) << "the night's place stays on the desktop";
  EXPECT_EQ(state->status(), status);
  EXPECT_EQ(state->shownIndex(), std::optional<int>(1));
}

TEST_F(NightCycle, LastDaylightKeepsThePictureTakenInSunAndShowsItAtNight) {
  testing::fieldsOf(*state).nightMode = NightMode::lastDaylight;
  // No daylight picture of A yet: it stays live and says so.
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("Night in Place A: no daylight picture kept yet, showing it live"));
  EXPECT_EQ(host.shown.last(), picture);

  // Twelve hours on, A is in sunlight: its picture is kept.
  clock().jumpWallClock(12h);
  refreshAndWait(QStringLiteral("Wallpaper active: "));
  const QString kept = AppState::daylightFile(state->webcams()[0]);
  EXPECT_TRUE(kept.startsWith(AppPaths::dataDir()));
  EXPECT_EQ(testing::readFileBytes(kept), picture);
  // Kept as a second name of the download: no byte of it was written again.
  struct stat keptStat {
  }, downloadStat{};
  ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &keptStat), 0);
  ASSERT_EQ(::stat(QFile::encodeName(ImageCache::fileFor(state->webcams()[0])).constData(), &downloadStat), 0);
  EXPECT_EQ(keptStat.st_ino, downloadStat.st_ino);

  // Night again, and the webcam now serves a dark frame: the desktop keeps the daylight one.
  const QByteArray darkFrame = testing::makeJpeg(1920, 1080);
  serveBytes("/a.jpg", darkFrame, "image/jpeg");
  clock().jumpWallClock(12h);
  const int requests = server.requestCount("/a.jpg");
  refreshAndWait(QStringLiteral("Night in Place A: "));
  EXPECT_EQ(state->status(),
            QStringLiteral("Night in Place A: showing its last daylight picture until sunrise at ") + sunriseText(0));
  EXPECT_EQ(host.shown.last(), picture);
  EXPECT_EQ(server.requestCount("/a.jpg"), requests);
  EXPECT_EQ(state->currentDesktopSource(), std::optional<QString>(kept));

  // The rest of the night the kept picture stays up: nothing is put up again.
  const qsizetype puts = host.paths.size();
  for (int i = 0; i < 3; ++i) {
    clock().jumpWallClock(2min);
    refreshAndWait(QStringLiteral("Night in Place A: "));
  }
  EXPECT_EQ(host.paths.size(), puts);
}

TEST_F(NightCycle, BestLightShowsTheFrameOfTheDayNearestTenDegreesAtNight) {
  testing::fieldsOf(*state).nightMode = NightMode::bestLight;
  const double lat = state->webcams()[0].lat, lng = state->webcams()[0].lng;
  // Deep night at A, nothing kept yet: live, and said so.
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("Night in Place A: no daylight picture kept yet, showing it live"));
  DayStripStore& strip = state->dayStrip(state->webcams()[0].uri);
  ASSERT_TRUE(spinUntil([&] { return strip.frames().size() == 1; }));

  // The morning at 10°, then three hours on with the sun high, a new picture each time.
  const auto at10 = sun::SunTrack(clock().now()).nextCrossing(clock().now(), lat, lng, 10.0, true);
  ASSERT_TRUE(at10);
  serveBytes("/a.jpg", dayPicture, "image/jpeg");
  clock().jumpWallClock(std::chrono::duration_cast<Duration>(*at10 - clock().now()));
  refreshAndWait(QStringLiteral("Wallpaper active: "));
  ASSERT_TRUE(spinUntil([&] { return strip.frames().size() == 2; }));
  serveBytes("/a.jpg", testing::makeSceneJpeg(1600, 900), "image/jpeg");
  clock().jumpWallClock(3h);
  ASSERT_GT(sun::elevation(clock().now(), lat, lng), 25.0);
  refreshAndWait(QStringLiteral("Wallpaper active: "));
  ASSERT_TRUE(spinUntil([&] { return strip.frames().size() == 3; }));
  const DayFrame morning = strip.frames()[1];

  // Night: the morning's small copy goes up (the cache holds the later download), without a
  // download.
  const auto dusk = sun::SunTrack(clock().now()).nextCrossing(clock().now(), lat, lng, -12.0, false);
  ASSERT_TRUE(dusk);
  clock().jumpWallClock(std::chrono::duration_cast<Duration>(*dusk + 10min - clock().now()));
  const int requests = server.requestCount("/a.jpg");
  refreshAndWait(QStringLiteral("Night in Place A: "));
  const QString when = sun::clockText(morning.at, QTimeZone::systemTimeZone());
  EXPECT_EQ(state->status(), QStringLiteral("Night in Place A: showing its best light of the day (") + when +
                                 QStringLiteral(") until sunrise at ") + sunriseText(0));
  EXPECT_EQ(state->shownNote(), QStringLiteral("Night at Place A \u2014 showing its best light of the day (") + when +
                                    QStringLiteral(") until ") + sunriseText(0));
  EXPECT_EQ(state->currentDesktopSource(), std::optional<QString>(strip.pathOf(morning)));
  EXPECT_EQ(server.requestCount("/a.jpg"), requests);
}

TEST_F(NightCycle, NoPlaceInDaylightKeepsTheChosenPlaceAndSaysSo) {
  testing::fieldsOf(*state).nightMode = NightMode::followDaylight;
  testing::fieldsOf(*state).webcams[1].lat = state->webcams()[0].lat;
  testing::fieldsOf(*state).webcams[1].lng = wrap(state->webcams()[0].lng + 20);
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("No place in daylight: showing Place A"));
  EXPECT_EQ(host.shown.last(), picture);
  EXPECT_EQ(state->shownIndex(), std::optional<int>(0));
}

}  // namespace
}  // namespace quorvel
