// The real binary at night: the chosen place is where the sun is far below the horizon now,
// "follow_daylight" is on, and the desktop (GNOME's keyfile) shows a place in daylight, while
// the user's choice in the state file stays the night place.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QUrl>
#include <atomic>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "app/models/sun.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

double wrap(double lng) { return std::fmod(lng + 540.0, 360.0) - 180.0; }

TEST(DaylightEndToEnd, FollowDaylightPutsAPlaceInSunlightOnTheDesktop) {
  if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
  // Places picked from where the sun stands now: overhead, its opposite, and a night place
  // 30 degrees beside the opposite (the nearest to the chosen one, but in night as well).
  const WallTime now = WallTime(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch()));
  const sun::SubsolarPoint s = sun::subsolarPoint(now);
  const double nightLat = -s.lat, nightLng = wrap(s.lng + 180);
  ASSERT_LT(sun::elevation(now, nightLat, nightLng), -60);
  ASSERT_GT(sun::elevation(now, s.lat, s.lng), 60);

  // The night places serve a red and blue picture, the day place the same with a green
  // bottom half: the desktop's lower half tells which one it shows.
  const std::string night = testing::makeJpeg(640, 400).toStdString();
  const std::string day = testing::makeJpeg(640, 400, {.quadrants = true}).toStdString();
  testing::HttpTestServer cams;
  std::atomic<int> dayFetches{0};
  cams.get("/night.jpg",
           [night](const httplib::Request&, httplib::Response& res) { res.set_content(night, "image/jpeg"); });
  cams.get("/near.jpg",
           [night](const httplib::Request&, httplib::Response& res) { res.set_content(night, "image/jpeg"); });
  cams.get("/day.jpg", [day, &dayFetches](const httplib::Request&, httplib::Response& res) {
    ++dayFetches;
    res.set_content(day, "image/jpeg");
  });

  AppProcess app;
  app.useGnomeDesktop(qEnvironmentVariable("DISPLAY"));
  const QString nightUri = cams.url("/night.jpg");
  app.writeCatalogue(QStringLiteral(R"({"webcams":[
    {"location":"Day Cam","uri":"%1","lat":%2,"lng":%3},
    {"location":"Night Cam","uri":"%4","lat":%5,"lng":%6},
    {"location":"Near Night Cam","uri":"%7","lat":%8,"lng":%9}]})")
                         .arg(cams.url("/day.jpg"))
                         .arg(s.lat)
                         .arg(s.lng)
                         .arg(nightUri)
                         .arg(nightLat)
                         .arg(nightLng)
                         .arg(cams.url("/near.jpg"))
                         .arg(nightLat)
                         .arg(wrap(nightLng + 30))
                         .toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QStringLiteral(R"({"selected_uri":"%1","wallpaper_active":true,"night_mode":"follow_daylight"})")
                    .arg(nightUri)
                    .toUtf8());
  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));

  // The desktop's picture as the GNOME keyfile names it, read whole.
  vips::VImage shown;
  QByteArray bytes;
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        const QString uri = app.gnomeBackground(QStringLiteral("picture-uri"));
        if (uri.isEmpty()) return false;
        bytes = testing::readFileBytes(QUrl(uri).toLocalFile());
        if (bytes.isEmpty()) return false;
        try {
          shown = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "").copy_memory();
        } catch (const vips::VError&) {
          return false;
        }
        return true;
      },
      std::chrono::seconds(60)))
      << "stderr: " << app.standardError().toStdString();

  EXPECT_GE(dayFetches.load(), 1);
  // The lower left quarter: green in the day picture, red in the night ones.
  const vips::VImage lowerLeft = shown.extract_area(0, shown.height() * 3 / 4, shown.width() / 4, shown.height() / 4);
  const double red = lowerLeft.extract_band(0).avg(), green = lowerLeft.extract_band(1).avg();
  EXPECT_GT(green, 150) << "red " << red << ", green " << green;
  EXPECT_LT(red, 100) << "red " << red << ", green " << green;

  // The user's choice is untouched: the night place stays selected, the mode stays on.
  const auto saved =
      nlohmann::json::parse(testing::readFileBytes(app.home() + "/.config/quorvel-wallpaper/state.json").toStdString());
  EXPECT_EQ(saved.value("selected_uri", ""), nightUri.toStdString());
  EXPECT_EQ(saved.value("night_mode", ""), "follow_daylight");
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

}  // namespace
}  // namespace quorvel
