// The day strip's band of light against the sun module: its night spans are exactly where the
// sun stands below the night horizon (the crossings the sun module finds, and a minute-by-minute
// count), its day is sun::inDaylight's, at ordinary, polar and equatorial places.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/models/sun_band.h"

namespace quorvel::sun {
namespace {

using namespace std::chrono;

WallTime utc(const char* iso) {
  return WallTime(milliseconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

struct Case {
  const char* what;
  double lat, lng;
  const char* from;  // a 24-hour window from here (UTC)
  int nights;        // night spans expected
  int days;          // day spans expected
};

class SunBandTest : public ::testing::TestWithParam<Case> {};

TEST_P(SunBandTest, NightSpansAreWhereTheSunIsBelowTheNightHorizon) {
  const Case c = GetParam();
  const WallTime from = utc(c.from), until = from + hours(24);
  const std::vector<LightSpan> spans = lightSpans(from, until, c.lat, c.lng);
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front().from, from);
  EXPECT_EQ(spans.back().until, until);
  const SunTrack track(from - hours(1), hours(60));
  int nights = 0, days = 0;
  seconds night{0};
  for (size_t i = 0; i < spans.size(); ++i) {
    const LightSpan& s = spans[i];
    SCOPED_TRACE(testing::Message() << c.what << ", span " << i);
    ASSERT_LT(s.from, s.until);
    if (i > 0) {
      EXPECT_EQ(s.from, spans[i - 1].until);
      EXPECT_NE(s.light, spans[i - 1].light);
    }
    const WallTime mid = s.from + (s.until - s.from) / 2;
    EXPECT_EQ(lightAt(track, mid, c.lat, c.lng), s.light);
    if (s.light == Light::day) ++days;
    if (s.light != Light::night) continue;
    ++nights;
    night += duration_cast<seconds>(s.until - s.from);
    EXPECT_LT(elevation(mid, c.lat, c.lng), kNightHorizon);
    // Its ends inside the window are the sun module's own crossings of the night horizon.
    if (s.from > from) {
      const auto dusk = track.nextCrossing(s.from - minutes(10), c.lat, c.lng, kNightHorizon, false);
      ASSERT_TRUE(dusk);
      EXPECT_LE(abs(duration_cast<seconds>(*dusk - s.from)), seconds(2));
    }
    if (s.until < until) {
      const auto dawn = track.nextCrossing(s.until - minutes(10), c.lat, c.lng, kNightHorizon, true);
      ASSERT_TRUE(dawn);
      EXPECT_LE(abs(duration_cast<seconds>(*dawn - s.until)), seconds(2));
    }
  }
  EXPECT_EQ(nights, c.nights);
  EXPECT_EQ(days, c.days);
  // The night's length against a count of the minutes below the horizon.
  int below = 0;
  for (WallTime t = from; t < until; t += minutes(1))
    if (isNight(elevation(t + seconds(30), c.lat, c.lng))) ++below;
  EXPECT_LE(abs(duration_cast<minutes>(night).count() - below), 2) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Places, SunBandTest,
                         ::testing::Values(
                             // Midnight UTC in winter: night at both ends, one day between.
                             Case{"Bergen in January", 60.39, 5.32, "2027-01-04T00:00:00Z", 2, 1},
                             // From noon: one night in the middle, days at both ends.
                             Case{"Quito at the equinox", -0.18, -78.47, "2027-03-20T17:00:00Z", 1, 2},
                             // The sun stays below the horizon but climbs out of night: its twilight is its day.
                             Case{"Tromsø at the winter solstice", 69.65, 18.96, "2027-12-21T00:00:00Z", 2, 1},
                             Case{"Tromsø at midsummer", 69.65, 18.96, "2027-06-21T00:00:00Z", 0, 1},
                             Case{"Longyearbyen in polar night", 78.22, 15.65, "2027-12-21T00:00:00Z", 1, 0}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(SunBand, ABackwardWindowHasNoSpansAndAnEmptyOneIsOneMoment) {
  const WallTime t = utc("2027-01-04T12:00:00Z");
  EXPECT_EQ(lightSpans(t, t, 60, 5).size(), 1u);
  EXPECT_TRUE(lightSpans(t, t - hours(1), 60, 5).empty());
}

}  // namespace
}  // namespace quorvel::sun
