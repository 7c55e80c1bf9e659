// The night on the map: where the sun stands overhead, how dark each point is, and the coarse
// shade image over a view.
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <limits>

#include "app/map/night_shade.h"

namespace quorvel {
namespace {

WallTime at(const char* iso) {
  return WallTime(
      std::chrono::milliseconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

TEST(NightShade, TheSubsolarPointAgreesWithTheSunAtEveryPlace) {
  // Overhead on the equator near Greenwich at the March equinox's noon (12:07 UTC); over the
  // tropic of Cancer at the June solstice (20:51 UTC, 2024).
  const auto march = sun::subsolarPoint(at("2024-03-20T12:07:00Z"));
  EXPECT_NEAR(march.lat, 0.0, 0.5);
  EXPECT_NEAR(march.lng, 0.0, 0.5);
  const auto june = sun::subsolarPoint(at("2024-06-20T20:51:00Z"));
  EXPECT_NEAR(june.lat, 23.44, 0.05);

  const double places[][2] = {{46.02, 7.75}, {21.31, -157.86}, {-33.87, 151.21}, {90, 0},
                              {-90, 0},      {0, 180},         {10, -179.99},    {64.15, -21.94}};
  for (const char* when : {"2024-03-20T12:07:00Z", "2024-06-20T20:51:00Z", "2024-12-10T23:00:00Z"}) {
    const auto s = sun::subsolarPoint(at(when));
    for (const auto& p : places)
      EXPECT_NEAR(nightshade::sunElevation(s, p[0], p[1]), sun::elevation(at(when), p[0], p[1]), 0.05)
          << when << " " << p[0] << "," << p[1];
  }
}

TEST(NightShade, DarknessRisesThroughTwilightIntoNight) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double elevation;
    double alpha;
  } cases[] = {{45, 0},
               {0, 0},
               {-0.8, 0},
               {-6, 0.7 * nightshade::kMaxAlpha},
               {-12, nightshade::kMaxAlpha},
               {-70, nightshade::kMaxAlpha},
               {nan, 0}};
  for (const Case& c : cases) EXPECT_NEAR(nightshade::shadeAlpha(c.elevation), c.alpha, 1e-9) << c.elevation;
  double last = 0;
  for (double h = 5; h >= -20; h -= 0.25) {
    const double a = nightshade::shadeAlpha(h);
    EXPECT_GE(a, last) << h;
    last = a;
  }
}

TEST(NightShade, TheImageShadesTheNightSideOnly) {
  // A plain longitude/latitude view, 360 x 200 pixels: the top and bottom 10 rows show no world.
  const QSize size(360, 200);
  const auto geoAt = [](QPointF p) {
    const double lat = 90 - (p.y() - 10);
    if (lat > 90 || lat < -90) return QPointF(std::nan(""), std::nan(""));
    return QPointF(p.x() - 180, lat);
  };
  const sun::SubsolarPoint s{0, 0};
  const QImage image = nightshade::shadeImage(size, geoAt, s, QColor(0, 0, 0));
  ASSERT_EQ(image.size(), QSize(45, 25));
  const auto alphaAt = [&](double lng, double lat) {
    return qAlpha(image.pixel(int((lng + 180) / nightshade::kCell), int((90 - lat + 10) / nightshade::kCell)));
  };
  EXPECT_EQ(alphaAt(0, 0), 0);                                                  // noon
  EXPECT_EQ(alphaAt(176, 0), int(std::lround(nightshade::kMaxAlpha * 255)));    // midnight
  EXPECT_EQ(alphaAt(-176, 20), int(std::lround(nightshade::kMaxAlpha * 255)));  // midnight, across the date line
  EXPECT_EQ(alphaAt(60, 30), 0);                                                // afternoon
  EXPECT_EQ(qAlpha(image.pixel(10, 0)), 0);                                     // no world above the map
}

}  // namespace
}  // namespace quorvel
