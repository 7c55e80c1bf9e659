#include "app/models/sun.h"

#include <libnova/julian_day.h>
#include <libnova/precession.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace quorvel::sun {

namespace {

constexpr double kUnixEpochJd = 2440587.5;
// The sun's place moves about a degree a day along a gentle curve: straight lines between knots
// twelve hours apart stay within 0.001 degrees of it.
constexpr auto kKnotStep = std::chrono::hours(12);
// Elevation is sampled this often when looking for a crossing, then bisected to a second.
constexpr auto kSearchStep = std::chrono::minutes(10);

double julianDay(WallTime t) {
  const double seconds = std::chrono::duration<double>(t.time_since_epoch()).count();
  return kUnixEpochJd + seconds / 86400.0;
}

// libnova's solar position (Debian's 0.16) is referred to the mean equinox of J2000, while its
// horizontal transform uses the sidereal time of date: unprecessed, the sun is a third of a
// degree off in 2024 (rise and set about two minutes early). Precessing to the date puts it
// within a few arc seconds of the almanac.
ln_equ_posn sunOfDate(double jd) {
  ln_equ_posn j2000{};
  ln_get_solar_equ_coords(jd, &j2000);
  ln_equ_posn ofDate{};
  ln_get_equ_prec(&j2000, jd, &ofDate);
  return ofDate;
}

double elevationOf(ln_equ_posn sun, double jd, double lat, double lng) {
  ln_lnlat_posn observer{};
  observer.lng = lng;
  observer.lat = std::clamp(lat, -90.0, 90.0);
  ln_hrz_posn hrz{};
  const double sidereal = ln_get_apparent_sidereal_time(jd);
  ln_get_hrz_from_equ_sidereal_time(&sun, &observer, sidereal, &hrz);
  if (std::isfinite(hrz.alt)) return hrz.alt;
  // With the sun right overhead or right underfoot, rounding takes the sine of the altitude a
  // hair past +-1 and libnova's arc sine gives NaN ("neither day nor night"): the same sum,
  // held to its range.
  constexpr double rad = M_PI / 180.0;
  const double hourAngle = (sidereal * 15.0 + lng - sun.ra) * rad;
  const double sinAlt = std::sin(observer.lat * rad) * std::sin(sun.dec * rad) +
                        std::cos(observer.lat * rad) * std::cos(sun.dec * rad) * std::cos(hourAngle);
  return std::asin(std::clamp(sinAlt, -1.0, 1.0)) / rad;
}

// The moment, to the second, where `side` changes from `before` (its value at `lo`) between
// `lo` and `hi`.
template <typename Side>
WallTime crossingWithin(const Side& side, WallTime lo, WallTime hi, bool before) {
  while (hi - lo > std::chrono::seconds(1)) {
    const WallTime mid = lo + (hi - lo) / 2;
    if (side(mid) == before)
      lo = mid;
    else
      hi = mid;
  }
  return std::chrono::time_point_cast<std::chrono::seconds>(hi);
}

}  // namespace

SunTrack::SunTrack(WallTime from, std::chrono::hours span) : from_(from), until_(from + span) {
  knots_.resize(span / kKnotStep + 2);
}

const SunTrack::Knot& SunTrack::knot(int i) const {
  if (!knots_[i]) {
    const ln_equ_posn p = sunOfDate(julianDay(from_ + i * kKnotStep));
    knots_[i] = Knot{p.ra, p.dec};
  }
  return *knots_[i];
}

SunTrack::Knot SunTrack::at(WallTime t) const {
  const double pos = std::chrono::duration<double>(t - from_) / kKnotStep;
  if (pos < 0 || pos >= double(knots_.size() - 1)) {
    const ln_equ_posn p = sunOfDate(julianDay(t));
    return {p.ra, p.dec};
  }
  const int i = int(pos);
  const double f = pos - i;
  const Knot& a = knot(i);
  if (f == 0) return a;
  const Knot& b = knot(i + 1);
  // Right ascension wraps at 360 degrees (at the March equinox).
  double dra = b.ra - a.ra;
  if (dra < -180) dra += 360;
  if (dra > 180) dra -= 360;
  double ra = a.ra + f * dra;
  if (ra >= 360) ra -= 360;
  if (ra < 0) ra += 360;
  return {ra, a.dec + f * (b.dec - a.dec)};
}

double SunTrack::elevation(WallTime t, double lat, double lng) const {
  const Knot k = at(t);
  ln_equ_posn p{};
  p.ra = k.ra;
  p.dec = k.dec;
  return elevationOf(p, julianDay(t), lat, lng);
}

SunTrack::Crossings SunTrack::nextCrossings(WallTime from, double lat, double lng, double horizon,
                                            std::chrono::hours within) const {
  const auto side = [&](WallTime t) { return elevation(t, lat, lng) >= horizon; };
  Crossings out;
  const WallTime end = from + within;
  WallTime prev = from;
  bool prevUp = side(prev);
  while (prev < end && !(out.rising && out.setting)) {
    const WallTime next = std::min<WallTime>(prev + kSearchStep, end);
    const bool nextUp = side(next);
    if (nextUp != prevUp) {
      auto& slot = nextUp ? out.rising : out.setting;
      if (!slot) slot = crossingWithin(side, prev, next, prevUp);
    }
    prev = next;
    prevUp = nextUp;
  }
  return out;
}

std::optional<WallTime> SunTrack::nextCrossing(WallTime from, double lat, double lng, double horizon, bool rising,
                                               std::chrono::hours within) const {
  const auto side = [&](WallTime t) { return elevation(t, lat, lng) >= horizon; };
  const WallTime end = from + within;
  WallTime prev = from;
  bool prevUp = side(prev);
  while (prev < end) {
    WallTime next = std::min<WallTime>(prev + kSearchStep, end);
    const bool nextUp = side(next);
    if (nextUp != prevUp && nextUp == rising) {
      return crossingWithin(side, prev, next, prevUp);
    }
    prev = next;
    prevUp = nextUp;
  }
  return std::nullopt;
}

SubsolarPoint subsolarPoint(WallTime t) {
  const double jd = julianDay(t);
  const ln_equ_posn p = sunOfDate(jd);
  // The meridian where the sun's hour angle is zero, folded into [-180, 180).
  const double lng = std::fmod(p.ra - ln_get_apparent_sidereal_time(jd) * 15.0 + 540.0, 360.0) - 180.0;
  return {p.dec, lng};
}

double elevation(WallTime t, double lat, double lng) {
  const double jd = julianDay(t);
  return elevationOf(sunOfDate(jd), jd, lat, lng);
}

SunReport report(const SunTrack& track, WallTime now, double lat, double lng) {
  SunReport r;
  r.elevation = track.elevation(now, lat, lng);
  const SunTrack::Crossings c = track.nextCrossings(now, lat, lng, kRiseSetHorizon);
  r.sunrise = c.rising;
  r.sunset = c.setting;
  const auto day = std::chrono::hours(24);
  if (r.elevation >= kRiseSetHorizon)
    r.state = r.sunset && *r.sunset - now <= day ? SunState::day : SunState::midnightSun;
  else if (!r.sunrise || *r.sunrise - now > day)
    r.state = SunState::polarNight;
  else
    r.state = isNight(r.elevation) ? SunState::night : SunState::twilight;
  return r;
}

SunReport report(WallTime now, double lat, double lng) { return report(SunTrack(now), now, lat, lng); }

bool inDaylight(const SunTrack& track, WallTime now, double lat, double lng, double elevation) {
  if (elevation >= kRiseSetHorizon) return true;
  if (isNight(elevation)) return false;
  const auto rising = track.nextCrossing(now, lat, lng, kRiseSetHorizon, true, std::chrono::hours(24));
  return !rising;
}

QString clockText(WallTime t, const QTimeZone& zone) {
  // Rounded, not cut: a sunrise at 07:41:50 is "07:42".
  const qint64 ms =
      (std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() + 30'000) / 60'000 * 60'000;
  // A zone Qt cannot read (no zoneinfo installed, a TZ only the C library understands) would
  // give no time at all: the C library's local time stands in.
  if (!zone.isValid()) return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("HH:mm"));
  return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("HH:mm"));
}

QString durationText(std::chrono::seconds d) {
  // Rounded to the minute, as the clock times are.
  const long long minutes = (d.count() + 30) / 60;
  if (minutes < 1) return QStringLiteral("less than a minute");
  const long long h = minutes / 60, m = minutes % 60;
  if (h == 0) return QStringLiteral("%1 min").arg(m);
  if (m == 0) return QStringLiteral("%1 h").arg(h);
  return QStringLiteral("%1 h %2 min").arg(h).arg(m);
}

bool clocksDiffer(WallTime t, const QTimeZone& zone, const QTimeZone& placeZone) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
  const int mine = zone.isValid() ? zone.offsetFromUtc(utc) : utc.toLocalTime().offsetFromUtc();
  return !placeZone.isValid() ? false : placeZone.offsetFromUtc(utc) != mine;
}

namespace {
QString zoneShortName(WallTime t, const QTimeZone& zone) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  QString name = zone.abbreviation(QDateTime::fromMSecsSinceEpoch(ms, zone));
  // Fixed offsets read "UTC+03:00"; a whole hour is enough.
  if (name.endsWith(QStringLiteral(":00"))) name.chop(3);
  return name;
}
}  // namespace

QString sunDetail(const SunReport& r, WallTime now, const QTimeZone& zone, const QTimeZone& placeZone) {
  const auto both = [&](WallTime t) {
    if (!clocksDiffer(t, zone, placeZone)) return clockText(t, zone);
    return clockText(t, placeZone) + QStringLiteral(" local (") + zoneShortName(t, placeZone) + QStringLiteral(") · ") +
           clockText(t, zone) + QStringLiteral(" your time");
  };
  if (r.state == SunState::night && r.sunrise) return QStringLiteral("Night · sunrise ") + both(*r.sunrise);
  if (r.state == SunState::day && r.sunset)
    return QStringLiteral("Day · sunset in ") +
           durationText(std::chrono::duration_cast<std::chrono::seconds>(*r.sunset - now)) + QStringLiteral(", at ") +
           both(*r.sunset);
  return sunText(r, now, zone, placeZone);
}

QString sunText(const SunReport& r, WallTime now, const QTimeZone& zone, const std::optional<QTimeZone>& placeZone) {
  switch (r.state) {
    case SunState::day:
      if (r.sunset)
        return QStringLiteral("Day · sunset in ") +
               durationText(std::chrono::duration_cast<std::chrono::seconds>(*r.sunset - now));
      return QStringLiteral("Day");
    case SunState::night:
      if (r.sunrise && placeZone && clocksDiffer(*r.sunrise, zone, *placeZone))
        return QStringLiteral("Night · sunrise ") + clockText(*r.sunrise, *placeZone) + QStringLiteral(" local");
      if (r.sunrise) return QStringLiteral("Night · sunrise at ") + clockText(*r.sunrise, zone);
      return QStringLiteral("Night");
    case SunState::twilight:
      return QStringLiteral("Twilight");
    case SunState::midnightSun:
      return QStringLiteral("Midnight sun");
    case SunState::polarNight:
      return QStringLiteral("Polar night");
  }
  return {};
}

}  // namespace quorvel::sun
