// Which place the desktop shows, refresh after refresh, over two simulated days on the
// injected clock: each night mode, the rotation through favourites, a catalogue without
// daylight, and a sleep across sunrise.
#include <gtest/gtest.h>

#include <QDateTime>
#include <optional>
#include <vector>

#include "app/models/night_policy.h"
#include "tests/support/manual_clock.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

Webcam place(const char* name, double lat, double lng) {
  Webcam w;
  w.location = QString::fromUtf8(name);
  w.uri = QStringLiteral("http://cams.test/") + w.location + QStringLiteral(".jpg");
  w.lat = lat;
  w.lng = lng;
  return w;
}

const QList<Webcam> kWorld = {
    place("Zermatt", 46.02, 7.75),    place("Honolulu", 21.31, -157.86), place("Sydney", -33.87, 151.21),
    place("New York", 40.71, -74.01), place("Tokyo", 35.68, 139.69),
};
enum { zermatt, honolulu, sydney, newYork, tokyo };

WallTime utc(const char* iso) {
  return WallTime(
      std::chrono::milliseconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

struct Refresh {
  WallTime at;
  ShownPlace shown;
};

// Runs the refresh cycle's 120 s timer on a manual clock for `span`, deciding at each refresh.
std::vector<Refresh> simulate(NightInput in, WallTime start, std::chrono::hours span = 48h) {
  testing::ScopedManualClock scoped;
  scoped.clock.jumpWallClock(std::chrono::duration_cast<Duration>(start - scoped.clock.now()));
  std::vector<Refresh> out;
  auto timer = Clock::instance().periodic(120s, [&] {
    in.now = Clock::instance().now();
    out.push_back({in.now, decideShownPlace(in)});
  });
  scoped.clock.advance(span);
  return out;
}

double elevationOf(int i, WallTime t) { return sun::elevation(t, kWorld[i].lat, kWorld[i].lng); }
// The night modes' own rule: the sun's centre below the horizon.
bool inNight(int i, WallTime t) {
  return !sun::inDaylight(sun::SunTrack(t), t, kWorld[i].lat, kWorld[i].lng, elevationOf(i, t));
}

TEST(NightPolicy, EachModeOverTwoDays) {
  const WallTime start = utc("2024-12-10T00:00:00Z");
  struct Case {
    const char* name;
    NightMode mode;
    QStringList favourites;
    bool daylightPictureKept;
    int nightPlace;  // what replaces Zermatt at 23:00 UTC (Zermatt's midnight)
    bool lastDaylightPicture;
  } cases[] = {
      {"live keeps the chosen place", NightMode::live, {}, true, zermatt, false},
      {"last daylight picture at night", NightMode::lastDaylight, {}, true, zermatt, true},
      {"last daylight without a kept picture stays live", NightMode::lastDaylight, {}, false, zermatt, false},
      // At 23:00 UTC the sun is up in Tokyo (08:00), Sydney (10:00) and Honolulu (13:00);
      // Tokyo is the nearest to Zermatt, Honolulu the nearest of these two favourites.
      {"follow: nearest place of the catalogue", NightMode::followDaylight, {}, false, tokyo, false},
      {"follow: nearest favourite first",
       NightMode::followDaylight,
       {kWorld[sydney].uri, kWorld[honolulu].uri},
       false,
       honolulu,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NightInput in;
    in.catalogue = kWorld;
    in.chosen = zermatt;
    in.favourites = c.favourites;
    in.mode = c.mode;
    in.zone = QTimeZone("Europe/Zurich");
    in.hasDaylightPicture = [&](const QString&) { return c.daylightPictureKept; };
    const auto run = simulate(in, start);
    ASSERT_EQ(run.size(), 48u * 30u);

    int switches = 0;
    for (size_t k = 0; k < run.size(); ++k) {
      const Refresh& r = run[k];
      const bool zermattNight = inNight(zermatt, r.at);
      if (!zermattNight || c.mode == NightMode::live) {
        ASSERT_EQ(r.shown.index, zermatt);
        ASSERT_FALSE(r.shown.lastDaylightPicture);
        ASSERT_EQ(r.shown.status, QStringLiteral("Wallpaper active: Zermatt"));
      } else if (c.mode == NightMode::followDaylight) {
        // Always a place where the sun is up (some place always has it in this table).
        ASSERT_NE(r.shown.index, zermatt);
        ASSERT_GE(elevationOf(r.shown.index, r.at), sun::kRiseSetHorizon);
        ASSERT_TRUE(r.shown.status.startsWith(QStringLiteral("Night in Zermatt: showing ") +
                                              kWorld[r.shown.index].location + QStringLiteral(" until sunrise at ")))
            << r.shown.status.toStdString();
      } else {
        ASSERT_EQ(r.shown.index, zermatt);
        ASSERT_EQ(r.shown.lastDaylightPicture, c.daylightPictureKept);
      }
      // The switch happens at the first refresh after dusk, and back after dawn.
      if (k > 0 && (run[k - 1].shown.index != r.shown.index ||
                    run[k - 1].shown.lastDaylightPicture != r.shown.lastDaylightPicture)) {
        const bool wasNight = inNight(zermatt, run[k - 1].at);
        if (wasNight != zermattNight) ++switches;
      }
    }
    if (c.mode != NightMode::live && (c.mode != NightMode::lastDaylight || c.daylightPictureKept)) {
      EXPECT_EQ(switches, 4);  // two dusks and two dawns in 48 hours
    }

    const auto at2300 =
        std::find_if(run.begin(), run.end(), [&](const Refresh& r) { return r.at >= utc("2024-12-10T23:00:00Z"); });
    ASSERT_NE(at2300, run.end());
    EXPECT_EQ(at2300->shown.index, c.nightPlace);
    EXPECT_EQ(at2300->shown.lastDaylightPicture, c.lastDaylightPicture);
  }
}

// The strip of a day at Zermatt as the refresh fills it, one frame each five minutes of
// [from, until) on the manual clock.
std::vector<DayFrame> stripOver(WallTime from, WallTime until) {
  testing::ScopedManualClock scoped;
  scoped.clock.jumpWallClock(std::chrono::duration_cast<Duration>(from - scoped.clock.now()));
  std::vector<DayFrame> frames;
  const auto take = [&] {
    const WallTime now = Clock::instance().now();
    if (now < until) frames.push_back({now, QByteArray::number(qint64(frames.size())), 50'000});
  };
  take();
  auto timer = Clock::instance().periodic(DayStrip::kSpacing, take);
  scoped.clock.advance(std::chrono::duration_cast<Duration>(until - from));
  return frames;
}

// At Zermatt's midnight in "best light": the frame of the day nearest the sun at 10°, else
// what "last daylight" would show.
TEST(NightPolicy, TheDaysBestLightIsTheFrameNearestTenDegreesElseTheLastDaylight) {
  const WallTime night = utc("2024-12-10T23:00:00Z");
  const QTimeZone zurich("Europe/Zurich");
  const auto sunrise = sun::clockText(*sun::report(night, kWorld[zermatt].lat, kWorld[zermatt].lng).sunrise, zurich);
  const std::vector<DayFrame> day = stripOver(night - 24h, night);
  ASSERT_EQ(day.size(), 288u);
  struct Case {
    const char* name;
    std::vector<DayFrame> frames;
    bool daylightKept;
    bool bestLight;
    bool keptPicture;
  } cases[] = {
      {"a whole day", day, true, true, true},
      // Only night frames, or the app on only around noon (the sun near 21° there in December).
      {"only night: the last daylight picture", stripOver(night - 5h, night), true, false, true},
      {"only night, no daylight kept: live", stripOver(night - 5h, night), false, false, false},
      {"only noon", stripOver(utc("2024-12-10T10:30:00Z"), utc("2024-12-10T13:00:00Z")), true, false, true},
      {"no strip", {}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NightInput in;
    in.catalogue = kWorld;
    in.chosen = zermatt;
    in.mode = NightMode::bestLight;
    in.now = night;
    in.zone = zurich;
    in.hasDaylightPicture = [&](const QString&) { return c.daylightKept; };
    in.dayFrames = [&](const QString& uri) {
      EXPECT_EQ(uri, kWorld[zermatt].uri);
      return c.frames;
    };
    const ShownPlace shown = decideShownPlace(in);
    EXPECT_EQ(shown.index, zermatt);
    EXPECT_EQ(shown.lastDaylightPicture, c.keptPicture);
    ASSERT_EQ(shown.bestLight.has_value(), c.bestLight);
    const QString note = shownNote(shown.why, shown.index, kWorld, zurich);
    if (!c.bestLight) {
      EXPECT_EQ(shown.status,
                c.keptPicture
                    ? QStringLiteral("Night in Zermatt: showing its last daylight picture until sunrise at ") + sunrise
                    : QStringLiteral("Night in Zermatt: no daylight picture kept yet, showing it live"));
      continue;
    }
    // The nearest of all the day's frames, a few minutes' sun from 10°.
    const auto off = [](const DayFrame& f) { return std::abs(elevationOf(zermatt, f.at) - 10.0); };
    for (const DayFrame& f : c.frames) EXPECT_LE(off(*shown.bestLight), off(f));
    EXPECT_LT(off(*shown.bestLight), 0.6);
    const QString when = sun::clockText(shown.bestLight->at, zurich);
    EXPECT_EQ(shown.status, QStringLiteral("Night in Zermatt: showing its best light of the day (") + when +
                                QStringLiteral(") until sunrise at ") + sunrise);
    EXPECT_EQ(note, QStringLiteral("Night at Zermatt \u2014 showing its best light of the day (") + when +
                        QStringLiteral(") until ") + sunrise);
  }

  // By day the chosen place is live whatever its strip holds.
  NightInput in;
  in.catalogue = kWorld;
  in.chosen = zermatt;
  in.mode = NightMode::bestLight;
  in.now = utc("2024-12-10T12:00:00Z");
  in.dayFrames = [&](const QString&) { return day; };
  const ShownPlace noon = decideShownPlace(in);
  EXPECT_FALSE(noon.lastDaylightPicture);
  EXPECT_FALSE(noon.bestLight);
}

TEST(NightPolicy, TheStatusNamesTheShownPlaceAndTheSunriseInTheUsersClock) {
  NightInput in;
  in.catalogue = kWorld;
  in.chosen = zermatt;
  in.favourites = {kWorld[honolulu].uri};
  in.mode = NightMode::followDaylight;
  in.zone = QTimeZone("Europe/Zurich");
  in.now = utc("2024-12-10T23:00:00Z");
  const auto sunrise = sun::report(in.now, kWorld[zermatt].lat, kWorld[zermatt].lng).sunrise;
  ASSERT_TRUE(sunrise);
  const ShownPlace shown = decideShownPlace(in);
  EXPECT_EQ(shown.status,
            QStringLiteral("Night in Zermatt: showing Honolulu until sunrise at ") + sun::clockText(*sunrise, in.zone));

  in.mode = NightMode::lastDaylight;
  in.hasDaylightPicture = [](const QString& uri) { return uri.contains(QStringLiteral("Zermatt")); };
  EXPECT_EQ(decideShownPlace(in).status,
            QStringLiteral("Night in Zermatt: showing its last daylight picture until sunrise at ") +
                sun::clockText(*sunrise, in.zone));
}

// The night ends when the status said it would: the chosen place is back at the first refresh
// after the sunrise it promised (not at civil dawn, half an hour before).
TEST(NightPolicy, TheChosenPlaceComesBackAtThePromisedSunrise) {
  for (NightMode mode : {NightMode::followDaylight, NightMode::lastDaylight}) {
    SCOPED_TRACE(int(mode));
    NightInput in;
    in.catalogue = kWorld;
    in.chosen = zermatt;
    in.mode = mode;
    in.zone = QTimeZone::utc();
    in.hasDaylightPicture = [](const QString&) { return true; };
    const auto run = simulate(in, utc("2024-12-10T20:00:00Z"), 14h);
    QString promised;
    std::optional<WallTime> back;
    for (size_t k = 1; k < run.size() && !back; ++k) {
      if (run[k - 1].shown.status.contains(QStringLiteral(" until sunrise at ")))
        promised = run[k - 1].shown.status.section(QStringLiteral(" until sunrise at "), 1);
      if (!promised.isEmpty() && run[k].shown.status == QStringLiteral("Wallpaper active: Zermatt")) back = run[k].at;
    }
    ASSERT_TRUE(back) << "the night never ended";
    const QDateTime promisedAt(QDate(2024, 12, 11), QTime::fromString(promised, QStringLiteral("HH:mm")), Qt::UTC);
    ASSERT_TRUE(promisedAt.isValid()) << promised.toStdString();
    const qint64 backMs = std::chrono::duration_cast<std::chrono::milliseconds>(back->time_since_epoch()).count();
    // The promise is rounded to the minute; refreshes come every 120 s.
    EXPECT_GE(backMs, promisedAt.toMSecsSinceEpoch() - 30'000) << promised.toStdString();
    EXPECT_LE(backMs, promisedAt.toMSecsSinceEpoch() + 30'000 + 120'000) << promised.toStdString();
  }
}

TEST(NightPolicy, NextAndPreviousMoveTheRotationOnFromWhereTheTimePutsIt) {
  NightInput in;
  in.catalogue = kWorld;
  in.chosen = zermatt;
  in.favourites = {kWorld[newYork].uri, kWorld[tokyo].uri, kWorld[honolulu].uri};
  in.rotateMinutes = 60;
  in.zone = QTimeZone::utc();
  in.now = utc("2024-12-10T01:30:00Z");  // this hour the rotation is at Tokyo
  const struct {
    int step;
    int shown;
  } cases[] = {{0, tokyo}, {1, honolulu}, {2, newYork}, {3, tokyo}, {-1, newYork}, {-2, honolulu}, {-7, newYork}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    in.rotationStep = c.step;
    EXPECT_EQ(decideShownPlace(in).index, c.shown);
  }
}

TEST(NightPolicy, RotationThroughFavourites) {
  const WallTime start = utc("2024-12-10T00:00:00Z");
  const QStringList favourites = {kWorld[newYork].uri, QStringLiteral("http://gone.test/x.jpg"), kWorld[tokyo].uri,
                                  kWorld[honolulu].uri, kWorld[tokyo].uri};
  const QList<int> order = {newYork, tokyo, honolulu};  // the unknown and the repeated uri are passed over
  struct Case {
    int minutes;
    NightMode mode;
  } cases[] = {{60, NightMode::live}, {180, NightMode::live}, {1440, NightMode::live}, {60, NightMode::followDaylight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    NightInput in;
    in.catalogue = kWorld;
    in.chosen = zermatt;
    in.favourites = favourites;
    in.mode = c.mode;
    in.rotateMinutes = c.minutes;
    in.zone = QTimeZone::utc();
    const auto run = simulate(in, start);
    int changes = 0;
    for (size_t k = 0; k < run.size(); ++k) {
      const Refresh& r = run[k];
      // A favourite, or under follow-daylight while every favourite is in night, a place in sunlight.
      ASSERT_TRUE(order.contains(r.shown.index) ||
                  (c.mode == NightMode::followDaylight && elevationOf(r.shown.index, r.at) >= sun::kRiseSetHorizon))
          << r.shown.status.toStdString();
      const qint64 secs = std::chrono::duration_cast<std::chrono::seconds>(r.at.time_since_epoch()).count();
      const int slotPlace = order[int((secs / (c.minutes * 60)) % order.size())];
      if (c.mode == NightMode::live) {
        // The place follows from the time alone; the chosen place never appears.
        ASSERT_EQ(r.shown.index, slotPlace);
        ASSERT_TRUE(r.shown.status.startsWith(QStringLiteral("Wallpaper active: ") + kWorld[slotPlace].location +
                                              QStringLiteral(" (changes every ")));
      } else {
        // Places in night are skipped while another favourite has daylight.
        const bool anyAwake = std::any_of(order.begin(), order.end(), [&](int i) { return !inNight(i, r.at); });
        if (anyAwake) {
          ASSERT_FALSE(inNight(r.shown.index, r.at)) << r.shown.status.toStdString();
        }
      }
      if (k > 0 && run[k - 1].shown.index != r.shown.index) {
        ++changes;
        if (c.mode == NightMode::live) {
          ASSERT_LT(secs % (c.minutes * 60), 120);  // at the slot's first refresh
        }
      }
    }
    if (c.mode == NightMode::live) {
      EXPECT_EQ(changes, 48 * 60 / c.minutes);
    }
  }
}

TEST(NightPolicy, NoPlaceInDaylightKeepsTheChosenPlaceAndSaysSo) {
  // December: Tromso is in polar night; at 23:00 UTC Zermatt and Reykjavik are in night too.
  NightInput in;
  in.catalogue = {place("Zermatt", 46.02, 7.75), place("Tromso", 69.65, 18.96), place("Reykjavik", 64.15, -21.94),
                  place("North Pole", 90, 0), place("Date line", 51.0, 180.0)};
  in.chosen = 0;
  in.mode = NightMode::followDaylight;
  in.now = utc("2024-12-10T23:00:00Z");
  // The date-line place (noon there) is the only one in daylight.
  EXPECT_EQ(decideShownPlace(in).index, 4);
  in.catalogue.removeLast();
  const ShownPlace none = decideShownPlace(in);
  EXPECT_EQ(none.index, 0);
  EXPECT_EQ(none.status, QStringLiteral("No place in daylight: showing Zermatt"));

  // The chosen place in polar night has no sunrise to promise.
  in.chosen = 1;
  in.catalogue.append(place("Date line", 51.0, -180.0));
  EXPECT_EQ(decideShownPlace(in).status, QStringLiteral("Polar night in Tromso: showing Date line"));

  // An empty catalogue or a chosen index off it shows nothing.
  in.chosen = 9;
  EXPECT_EQ(decideShownPlace(in).index, -1);
  in.catalogue.clear();
  in.chosen = 0;
  EXPECT_EQ(decideShownPlace(in).index, -1);
}

TEST(NightPolicy, ASleepAcrossSunriseDecidesFromTheTimeNow) {
  testing::ScopedManualClock scoped;
  scoped.clock.jumpWallClock(std::chrono::duration_cast<Duration>(utc("2024-12-10T23:00:00Z") - scoped.clock.now()));
  NightInput in;
  in.catalogue = kWorld;
  in.chosen = zermatt;
  in.mode = NightMode::followDaylight;
  in.now = Clock::instance().now();
  EXPECT_NE(decideShownPlace(in).index, zermatt);
  // The computer sleeps until mid-morning in Zermatt: no timer fired meanwhile.
  scoped.clock.jumpWallClock(10h);
  in.now = Clock::instance().now();
  const ShownPlace after = decideShownPlace(in);
  EXPECT_EQ(after.index, zermatt);
  EXPECT_EQ(after.status, QStringLiteral("Wallpaper active: Zermatt"));
}

TEST(NightPolicy, ModeNamesAndRotationChoices) {
  for (NightMode m : {NightMode::live, NightMode::lastDaylight, NightMode::followDaylight, NightMode::bestLight})
    EXPECT_EQ(nightModeFromName(nightModeName(m)), m);
  for (const char* bad : {"", "Live", "follow", "night"}) EXPECT_FALSE(nightModeFromName(QString::fromLatin1(bad)));
  for (long long ok : {0, 5, 15, 60, 90, 180, 1440, 10080}) EXPECT_TRUE(isRotateChoice(ok));
  for (long long bad : {-60LL, -5LL, 1LL, 4LL, 10081LL, 1LL << 40}) EXPECT_FALSE(isRotateChoice(bad));
  // Zermatt to Honolulu, about 12,600 km; a point to itself, across the date line.
  EXPECT_NEAR(greatCircleKm(46.02, 7.75, 21.31, -157.86), 12600, 300);
  EXPECT_NEAR(greatCircleKm(10, 179.5, 10, -179.5), 109.5, 1);
  EXPECT_NEAR(greatCircleKm(90, 0, 90, 120), 0, 1e-6);
}

// The line under the preview, for what each choice puts on the desktop; the times in the
// user's clock, to the minute.
TEST(NightPolicy, TheNoteSaysWhyAndUntilWhen) {
  const WallTime night = utc("2024-12-10T23:00:00Z");  // night at Zermatt; day at Tokyo
  const QTimeZone kolkata("Asia/Kolkata");
  const auto sunrise = [&](int i, const QTimeZone& zone) {
    return sun::clockText(*sun::report(night, kWorld[i].lat, kWorld[i].lng).sunrise, zone);
  };
  const QList<Webcam> polar = {place("Tromso", 69.65, 18.96), place("Honolulu", 21.31, -157.86)};
  struct Case {
    const char* name;
    NightMode mode;
    int rotateMinutes;
    const char* at;
    QTimeZone zone;
    bool daylightKept;
    QList<Webcam> catalogue;
    QString note;
  } cases[] = {
      {"follow the daylight", NightMode::followDaylight, 0, "2024-12-10T23:00:00Z", QTimeZone::utc(), false, kWorld,
       QStringLiteral("Night at Zermatt \u2014 showing Tokyo until ") + sunrise(zermatt, QTimeZone::utc())},
      {"in the user's zone", NightMode::followDaylight, 0, "2024-12-10T23:00:00Z", kolkata, false, kWorld,
       QStringLiteral("Night at Zermatt \u2014 showing Tokyo until ") + sunrise(zermatt, kolkata)},
      {"last daylight", NightMode::lastDaylight, 0, "2024-12-10T23:00:00Z", QTimeZone::utc(), true, kWorld,
       QStringLiteral("Night at Zermatt \u2014 showing its last daylight picture until ") +
           sunrise(zermatt, QTimeZone::utc())},
      {"last daylight, none kept", NightMode::lastDaylight, 0, "2024-12-10T23:00:00Z", QTimeZone::utc(), false, kWorld,
       QString()},
      {"live at night", NightMode::live, 0, "2024-12-10T23:00:00Z", QTimeZone::utc(), false, kWorld, QString()},
      {"polar night", NightMode::followDaylight, 0, "2024-12-10T23:00:00Z", QTimeZone::utc(), false, polar,
       QStringLiteral("Polar night at Tromso \u2014 showing Honolulu")},
      {"rotation", NightMode::live, 60, "2024-12-10T14:20:00Z", QTimeZone::utc(), false, kWorld,
       QStringLiteral("Favourites: showing New York, next change at 15:00")},
      // Slots follow the user's clock: 18:50 in Kolkata, the hour ends at 19:00 there.
      {"rotation in the user's zone", NightMode::live, 60, "2024-12-10T13:20:00Z", kolkata, false, kWorld,
       QStringLiteral("Favourites: showing New York, next change at 19:00")},
      {"rotation at the chosen place", NightMode::live, 60, "2024-12-10T15:20:00Z", QTimeZone::utc(), false, kWorld,
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NightInput in;
    in.catalogue = c.catalogue;
    in.chosen = 0;
    in.mode = c.mode;
    in.rotateMinutes = c.rotateMinutes;
    // Zermatt is the chosen place and the rotation's second favourite.
    if (c.rotateMinutes > 0) in.favourites = {kWorld[newYork].uri, kWorld[zermatt].uri};
    in.now = utc(c.at);
    in.zone = c.zone;
    in.hasDaylightPicture = [&c](const QString&) { return c.daylightKept; };
    const ShownPlace shown = decideShownPlace(in);
    EXPECT_EQ(shownNote(shown.why, shown.index, in.catalogue, c.zone).toStdString(), c.note.toStdString());
  }
}

}  // namespace
}  // namespace quorvel
