#pragma once
// Where the sun stands at a place: elevation, the next sunrise and sunset, and the state a
// person there would name ("Day", "Twilight", "Night", "Midnight sun", "Polar night").
// Pure functions of the time and the place; the sun's position comes from libnova.
#include <QString>
#include <QTimeZone>
#include <chrono>
#include <optional>
#include <vector>

namespace quorvel {
// The same alias as the clock's; repeated so that this header stays free of Qt's event loop.
using WallTime = std::chrono::system_clock::time_point;
}  // namespace quorvel

namespace quorvel::sun {

// The sun's upper edge on the horizon, with the usual refraction.
inline constexpr double kRiseSetHorizon = -0.8333;
// Below this the place is in night (after civil dusk, before civil dawn).
inline constexpr double kNightHorizon = -6.0;

enum class SunState { day, twilight, night, midnightSun, polarNight };

// The sun's path across the sky over a window of time, shared by every place: the expensive
// part (the sun's equatorial place, about 0.1 ms) is computed at knots twelve hours apart and
// interpolated between them, so asking for many places at once costs little. Not thread-safe.
class SunTrack {
 public:
  // Covers [from, from + span].
  explicit SunTrack(WallTime from, std::chrono::hours span = std::chrono::hours(50));
  WallTime from() const { return from_; }
  WallTime until() const { return until_; }
  // Degrees above the horizon at a place (latitude north, longitude east, degrees); times
  // outside the window are computed directly.
  double elevation(WallTime t, double lat, double lng) const;
  // The first moment in (from, from + within] when the elevation crosses `horizon` going up
  // (`rising`) or down; none when it does not within that time.
  std::optional<WallTime> nextCrossing(WallTime from, double lat, double lng, double horizon, bool rising,
                                       std::chrono::hours within = std::chrono::hours(48)) const;
  // The first crossing each way, found in one pass that stops once both are known.
  struct Crossings {
    std::optional<WallTime> rising;
    std::optional<WallTime> setting;
  };
  Crossings nextCrossings(WallTime from, double lat, double lng, double horizon,
                          std::chrono::hours within = std::chrono::hours(48)) const;

 private:
  struct Knot {
    double ra;
    double dec;
  };
  Knot at(WallTime t) const;
  const Knot& knot(int i) const;
  WallTime from_;
  WallTime until_;
  // Computed when first needed: a place's elevation now needs only the first.
  mutable std::vector<std::optional<Knot>> knots_;
};

// The point where the sun stands overhead (latitude = the sun's declination), degrees.
struct SubsolarPoint {
  double lat = 0;
  double lng = 0;
};
SubsolarPoint subsolarPoint(WallTime t);

// The sun's elevation at one place and time (degrees).
double elevation(WallTime t, double lat, double lng);

struct SunReport {
  SunState state = SunState::day;
  double elevation = 0;
  // The next sunrise and sunset after the moment asked for, within two days.
  std::optional<WallTime> sunrise;
  std::optional<WallTime> sunset;
};

SunReport report(const SunTrack& track, WallTime now, double lat, double lng);
SunReport report(WallTime now, double lat, double lng);

// The sun is more than 6 degrees below the horizon.
inline bool isNight(double elevationDeg) { return elevationDeg < kNightHorizon; }

// The one rule for "day" wherever the app decides by it (the status's promise of a sunrise, the
// chosen place's return at night's end, the choice of a place in daylight): the sun's centre at
// or above the rise-and-set horizon; a place whose sun does not rise within a day, only in
// twilight, has its twilight as its day. `elevation`: the sun's at the place now.
bool inDaylight(const SunTrack& track, WallTime now, double lat, double lng, double elevation);

// "07:42" in the given zone (the user's own clock), to the nearest minute.
QString clockText(WallTime t, const QTimeZone& zone);
// "2 h 10 min", "45 min", "less than a minute"
QString durationText(std::chrono::seconds d);
// The sentence a tile shows: "Day · sunset in 2 h 10 min", "Night · sunrise at 07:42",
// "Twilight", "Midnight sun", "Polar night". A sunrise is in the user's clock (`zone`); given
// the place's own clock and where it differs, in the place's: "Night · sunrise 07:42 local".
QString sunText(const SunReport& report, WallTime now, const QTimeZone& zone,
                const std::optional<QTimeZone>& placeZone = std::nullopt);
// The longer form of a hover card, with both clocks where they differ:
// "Night · sunrise 07:42 local (CET) · 01:42 your time",
// "Day · sunset in 2 h 10 min, at 16:42 local (CET) · 10:42 your time".
QString sunDetail(const SunReport& report, WallTime now, const QTimeZone& zone, const QTimeZone& placeZone);
// The two clocks read differently at `t` (a zone Qt cannot read counts as the C library's).
bool clocksDiffer(WallTime t, const QTimeZone& zone, const QTimeZone& placeZone);

}  // namespace quorvel::sun
