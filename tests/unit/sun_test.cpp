// The sun at a place: rise and set against published almanac times, elevation against figures
// that hold whatever library computes them, the five states and their texts.
#include <gtest/gtest.h>
#include <QRegularExpression>

#include <QDateTime>
#include <cmath>

#include "app/models/sun.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

WallTime at(const char* isoWithOffset) {
  const QDateTime t = QDateTime::fromString(QString::fromLatin1(isoWithOffset), Qt::ISODate);
  EXPECT_TRUE(t.isValid()) << isoWithOffset;
  return WallTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

long long minutesBetween(WallTime a, WallTime b) {
  return std::llabs(std::chrono::duration_cast<std::chrono::seconds>(a - b).count());
}

TEST(Sun, RiseAndSetMatchTheAlmanacWithinTwoMinutes) {
  // Local civil times as published by the NOAA Solar Calculator (gml.noaa.gov/grad/solcalc)
  // and timeanddate.com's sunrise tables for these cities and dates, rounded to the minute.
  struct Case {
    const char* place;
    double lat, lng;
    const char* from;  // a moment before both events, local time with its offset
    const char* sunrise;
    const char* sunset;
  } cases[] = {
      {"London, June solstice", 51.5074, -0.1278, "2024-06-20T01:00:00+01:00", "2024-06-20T04:43:00+01:00",
       "2024-06-20T21:21:00+01:00"},
      {"London, December solstice", 51.5074, -0.1278, "2024-12-21T01:00:00Z", "2024-12-21T08:04:00Z",
       "2024-12-21T15:53:00Z"},
      {"New York, June solstice", 40.7128, -74.0060, "2024-06-21T01:00:00-04:00", "2024-06-21T05:25:00-04:00",
       "2024-06-21T20:31:00-04:00"},
      {"Sydney, southern winter", -33.8688, 151.2093, "2024-06-21T01:00:00+10:00", "2024-06-21T07:00:00+10:00",
       "2024-06-21T16:54:00+10:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    const sun::SunReport r = sun::report(at(c.from), c.lat, c.lng);
    ASSERT_TRUE(r.sunrise && r.sunset);
    EXPECT_LE(minutesBetween(*r.sunrise, at(c.sunrise)), 120);
    EXPECT_LE(minutesBetween(*r.sunset, at(c.sunset)), 120);
    EXPECT_EQ(r.state, sun::SunState::night);
  }
}

TEST(Sun, ElevationMatchesFiguresThatHoldWithoutAnyAlmanac) {
  // At a pole the sun circles at the height of its declination (+/-23.44 degrees at the
  // solstices); at solar noon on a solstice it stands 90 - latitude +/- 23.44 degrees high; on
  // the equator at the equinox's noon it is overhead. Solar noon times from the NOAA calculator.
  struct Case {
    const char* place;
    double lat, lng;
    const char* when;
    double elevation;
  } cases[] = {
      {"North Pole, June solstice", 90, 0, "2024-06-21T00:00:00Z", 23.44},
      {"North Pole, June solstice, 12 h later", 90, 0, "2024-06-21T12:00:00Z", 23.44},
      {"North Pole, December solstice", 90, 0, "2024-12-21T12:00:00Z", -23.44},
      {"South Pole, December solstice", -90, 135, "2024-12-21T12:00:00Z", 23.44},
      {"London, noon of the June solstice", 51.5074, -0.1278, "2024-06-20T12:02:00Z", 90 - 51.5074 + 23.44},
      {"Sydney, noon of the June solstice", -33.8688, 151.2093, "2024-06-21T01:55:00Z", 90 - 33.8688 - 23.44},
      {"Gulf of Guinea, noon of the March equinox", 0, 0, "2024-03-20T12:07:00Z", 89.9},
      {"Date line east", -17.7, 180, "2024-03-20T00:07:00Z", 72.3},
      {"Date line west is the same meridian", -17.7, -180, "2024-03-20T00:07:00Z", 72.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_NEAR(sun::elevation(at(c.when), c.lat, c.lng), c.elevation, 0.5);
    // The shared track interpolates: it agrees with the direct computation.
    const sun::SunTrack track(at(c.when) - 7h);
    EXPECT_NEAR(track.elevation(at(c.when), c.lat, c.lng), sun::elevation(at(c.when), c.lat, c.lng), 0.01);
  }
}

// Right under the sun and right opposite it, rounding once took the arc sine past its range:
// the elevation was NaN now and then, and a place in deep night counted as not in night.
TEST(Sun, ElevationIsAlwaysANumberUnderTheSunAndOppositeIt) {
  const WallTime start = at("2026-12-16T02:00:00Z");
  for (int i = 0; i < 2000; ++i) {
    const WallTime t = start + std::chrono::microseconds(i * 7919);
    const sun::SubsolarPoint s = sun::subsolarPoint(t);
    const double anti = std::fmod(s.lng + 180.0 + 540.0, 360.0) - 180.0;
    const double up = sun::elevation(t, s.lat, s.lng);
    const double down = sun::elevation(t, -s.lat, anti);
    ASSERT_TRUE(std::isfinite(up) && std::isfinite(down)) << i;
    EXPECT_GT(up, 89.0);
    EXPECT_LT(down, -89.0);
    EXPECT_TRUE(sun::isNight(down));
  }
}

TEST(Sun, StatesAndTextsInTheUsersClock) {
  const QTimeZone zurich("Europe/Zurich");
  const QTimeZone tokyo("Asia/Tokyo");
  struct Case {
    const char* place;
    double lat, lng;
    const char* when;
    QTimeZone zone;
    sun::SunState state;
    const char* text;  // empty: only the state is checked
  } cases[] = {
      {"Zermatt afternoon", 46.02, 7.75, "2024-12-10T14:30:00+01:00", zurich, sun::SunState::day, ""},
      {"Zermatt just after sunset", 46.02, 7.75, "2024-12-10T16:55:00+01:00", zurich, sun::SunState::twilight,
       "Twilight"},
      {"Zermatt at night, user in Zurich", 46.02, 7.75, "2024-12-10T23:00:00+01:00", zurich, sun::SunState::night, ""},
      // Tromso: the sun neither sets (late June) nor rises (late December).
      {"Tromso in June", 69.6492, 18.9553, "2024-06-21T01:00:00+02:00", zurich, sun::SunState::midnightSun,
       "Midnight sun"},
      {"Tromso in December at noon", 69.6492, 18.9553, "2024-12-21T12:00:00+01:00", zurich, sun::SunState::polarNight,
       "Polar night"},
      {"South Pole in June", -90, 0, "2024-06-21T12:00:00Z", tokyo, sun::SunState::polarNight, "Polar night"},
      {"North Pole in June", 90, -170, "2024-06-21T12:00:00Z", tokyo, sun::SunState::midnightSun, "Midnight sun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    const sun::SunReport r = sun::report(at(c.when), c.lat, c.lng);
    EXPECT_EQ(r.state, c.state);
    if (*c.text) {
      EXPECT_EQ(sun::sunText(r, at(c.when), c.zone), QString::fromUtf8(c.text));
    }
  }

  // The night's sunrise is given in the user's own clock, not the place's.
  const sun::SunReport night = sun::report(at("2024-12-10T23:00:00+01:00"), 46.02, 7.75);
  ASSERT_TRUE(night.sunrise);
  const QString zurichText = sun::sunText(night, at("2024-12-10T23:00:00+01:00"), zurich);
  const QString tokyoText = sun::sunText(night, at("2024-12-10T23:00:00+01:00"), tokyo);
  EXPECT_TRUE(zurichText.startsWith(QStringLiteral("Night · sunrise at 08:"))) << zurichText.toStdString();
  EXPECT_TRUE(tokyoText.startsWith(QStringLiteral("Night · sunrise at 16:"))) << tokyoText.toStdString();
  // A zone Qt cannot read still gives a time (the C library's local one), never an empty one.
  const QString unknownText =
      sun::sunText(night, at("2024-12-10T23:00:00+01:00"), QTimeZone(QByteArrayLiteral("Not/AZone")));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Night · sunrise at \\d\\d:\\d\\d$")).match(unknownText).hasMatch())
      << unknownText.toStdString();

  // With the place's own clock known and different, the tile says the place's time; the hover
  // card says both. Where the clocks agree, nothing changes.
  const WallTime late = at("2024-12-10T23:00:00+01:00");
  const QString localText = sun::sunText(night, late, tokyo, zurich);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Night · sunrise 08:\\d\\d local$")).match(localText).hasMatch())
      << localText.toStdString();
  EXPECT_EQ(sun::sunText(night, late, zurich, zurich), zurichText);
  EXPECT_EQ(sun::sunText(night, late, zurich, QTimeZone("Europe/Berlin")), zurichText);
  const QString both = sun::sunDetail(night, late, tokyo, zurich);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Night · sunrise 08:\\d\\d local \\(CET\\) · 16:\\d\\d your time$"))
                  .match(both)
                  .hasMatch())
      << both.toStdString();
  EXPECT_EQ(sun::sunDetail(night, late, zurich, zurich),
            QString(zurichText).replace(QStringLiteral(" at "), QStringLiteral(" ")));
  // A zone given only as an offset still reads as one.
  const QString offset = sun::sunDetail(night, late, tokyo, QTimeZone(3600));
  EXPECT_TRUE(offset.contains(QStringLiteral(" local (UTC+01) · "))) << offset.toStdString();

  // The day's sunset counts down in hours and minutes.
  const WallTime afternoon = at("2024-12-10T14:30:00+01:00");
  const sun::SunReport day = sun::report(afternoon, 46.02, 7.75);
  ASSERT_TRUE(day.sunset);
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*day.sunset - afternoon);
  EXPECT_EQ(sun::sunText(day, afternoon, zurich), QStringLiteral("Day · sunset in ") + sun::durationText(left));
  const QString dayBoth = sun::sunDetail(day, afternoon, QTimeZone("America/New_York"), zurich);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^Day · sunset in .+, at 16:\\d\\d local \\(CET\\) · 10:\\d\\d your time$"))
          .match(dayBoth)
          .hasMatch())
      << dayBoth.toStdString();
  EXPECT_GT(left, 1h);
}

TEST(Sun, DurationTexts) {
  struct Case {
    std::chrono::seconds d;
    const char* text;
  } cases[] = {
      // To the nearest minute: 29 s is less than a minute, 59 min 59 s is 1 h.
      {0s, "less than a minute"},
      {29s, "less than a minute"},
      {30s, "1 min"},
      {89s, "1 min"},
      {90s, "2 min"},
      {3599s, "1 h"},
      {3600s, "1 h"},
      {7800s, "2 h 10 min"},
      {7829s, "2 h 10 min"},
      {86339s, "23 h 59 min"},
      {86399s, "24 h"},
  };
  for (const Case& c : cases) EXPECT_EQ(sun::durationText(c.d), QString::fromUtf8(c.text)) << c.d.count();
}

}  // namespace
}  // namespace quorvel
