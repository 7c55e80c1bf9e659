/*
 * Decides which place the wallpaper shows at a given moment and puts the reason into words. The
 * rotation, if on, first picks a base place among the favourites; if the sun is up there or the
 * mode is live, that place is shown as it is. Otherwise the night mode chooses between a kept
 * picture of the same place and a live one from a place in daylight. The result carries a
 * ShownWhy, which shownNote later turns into a sentence.
 */
#include "app/models/night_policy.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {

QString nightModeName(NightMode mode) {
  switch (mode) {
    case NightMode::live:
      return QStringLiteral("live");
    case NightMode::lastDaylight:
      return QStringLiteral("last_daylight");
    case NightMode::followDaylight:
      return QStringLiteral("follow_daylight");
    case NightMode::bestLight:
      return QStringLiteral("best_light");
  }
  return QStringLiteral("live");
}

// Compares against nightModeName, so the spellings stand in one place, but a new mode must also
// join this list to be read back. The match is case-sensitive.
std::optional<NightMode> nightModeFromName(const QString& name) {
  for (NightMode m : {NightMode::live, NightMode::lastDaylight, NightMode::followDaylight, NightMode::bestLight})
    if (nightModeName(m) == name) return m;
  return std::nullopt;
}

bool isRotateChoice(long long minutes) {
  return minutes == 0 || (minutes >= kRotateMinMinutes && minutes <= kRotateMaxMinutes);
}

QString rotationWords(int minutes) {
  if (minutes == 60) return QStringLiteral("every hour");
  if (minutes == 1440) return QStringLiteral("every day");
  // Days are tried before hours because whole days are whole hours too: 2880 gives "every 2 days",
  // 120 "every 2 hours" and 90 "every 90 min".
  if (minutes % 1440 == 0) return QStringLiteral("every %1 days").arg(minutes / 1440);
  if (minutes % 60 == 0) return QStringLiteral("every %1 hours").arg(minutes / 60);
  return QStringLiteral("every %1 min").arg(minutes);
}

double greatCircleKm(double lat1, double lng1, double lat2, double lng2) {
  constexpr double kEarthRadiusKm = 6371.0;
  const double rad = std::numbers::pi / 180.0;
  const double dLat = (lat2 - lat1) * rad, dLng = (lng2 - lng1) * rad;
  // The haversine formula; one degree of latitude comes out at about 111.2 km. Rounding can push
  // the value just past 1 for opposite points, where asin would give NaN, hence the clamp below.
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLng / 2) * std::sin(dLng / 2);
  return 2 * kEarthRadiusKm * std::asin(std::sqrt(std::clamp(a, 0.0, 1.0)));
}

std::optional<DayFrame> bestLightFrame(const std::vector<DayFrame>& frames, double lat, double lng) {
  if (frames.empty()) return std::nullopt;
  // The track begins at the oldest frame, so the frames must come oldest first; 26 hours leaves
  // room beyond a strip's 24-hour window.
  const sun::SunTrack track(frames.front().at, std::chrono::hours(26));
  std::optional<DayFrame> best;
  // Starting at the tolerance means a frame further than that from the wanted elevation never
  // wins, and the result is none if all are.
  double bestOff = kBestLightTolerance;
  for (const DayFrame& f : frames) {
    const double off = std::abs(track.elevation(f.at, lat, lng) - kBestLightElevation);
    // Oldest first: an equally near later frame wins, the light the user saw last.
    if (off <= bestOff) {
      best = f;
      bestOff = off;
    }
  }
  return best;
}

namespace {

// Rounds towards minus infinity, so that times before the epoch get slots of full length: -1 / 60
// is 0 in plain division and -1 here.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

ShownPlace decideShownPlace(const NightInput& in) {
  const QList<Webcam>& places = in.catalogue;
  // Without a valid choice there is nothing to fall back on, so the default result is returned.
  // Past this check the catalogue has at least one place.
  if (in.chosen < 0 || in.chosen >= places.size()) return {};

  // One sun track serves every place: the sun's own position is the costly part.
  const sun::SunTrack track(in.now);
  std::vector<double> elevations(places.size());
  for (int i = 0; i < places.size(); ++i) elevations[i] = track.elevation(in.now, places[i].lat, places[i].lng);
  const auto night = [&](int i) {
    return !sun::inDaylight(track, in.now, places[i].lat, places[i].lng, elevations[i]);
  };
  const auto sunUp = [&](int i) { return !night(i); };

  // Favourites that are in the catalogue, once each, in the user's order.
  QList<int> favourites;
  QSet<QString> seen;
  for (const QString& uri : in.favourites) {
    if (seen.contains(uri)) continue;
    seen.insert(uri);
    for (int i = 0; i < places.size(); ++i)
      if (places[i].uri == uri) {
        favourites.append(i);
        break;
      }
  }

  int base = in.chosen;
  const bool rotating = in.rotateMinutes > 0 && !favourites.isEmpty();
  std::optional<WallTime> nextChange;
  if (rotating) {
    // The slot follows from the time now alone (day boundaries in the user's clock), so a
    // restart or a sleep lands on the same place as an uninterrupted run would.
    const qint64 secs = std::chrono::duration_cast<std::chrono::seconds>(in.now.time_since_epoch()).count();
    // Counting in local seconds puts the boundaries on the user's clock. At 13:30 local with
    // hourly rotation, 1800 seconds of the hour are gone, so the next change is 3600 - 1800 = 1800
    // seconds away.
    const qint64 local = secs + in.zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(secs, in.zone));
    const long long slot = floorDiv(local, qint64(in.rotateMinutes) * 60);
    // The next slot starts at the next boundary of the user's clock.
    nextChange = in.now + std::chrono::seconds((slot + 1) * qint64(in.rotateMinutes) * 60 - local);
    const long long n = favourites.size();
    // The second modulo keeps the index in range for a negative sum: with three favourites, -1 % 3
    // is -1, plus 3 is 2.
    const int start = int((((slot + in.rotationStep) % n) + n) % n);
    base = favourites[start];
    if (in.mode == NightMode::followDaylight)
      for (int k = 0; k < favourites.size(); ++k) {
        // Searches on from the slot's own favourite and wraps round, so a dark one gives way to
        // the next in daylight. If all are dark, base stays at the slot's favourite and the night
        // rules below apply.
        const int candidate = favourites[(start + k) % favourites.size()];
        if (!night(candidate)) {
          base = candidate;
          break;
        }
      }
  }

  const Webcam& place = places[base];
  const QString label = place.label();
  if (in.mode == NightMode::live || !night(base)) {
    QString status = QStringLiteral("Wallpaper active: ") + label;
    if (rotating) status += QStringLiteral(" (changes ") + rotationWords(in.rotateMinutes) + QStringLiteral(")");
    ShownWhy why;
    // When the rotation lands on the chosen place there is nothing to explain, and the reason
    // keeps its default.
    if (rotating && base != in.chosen) why = {ShownWhy::Kind::rotation, -1, nextChange, std::nullopt};
    return {base, false, status, why, std::nullopt};
  }

  const auto sunrise = track.nextCrossing(in.now, place.lat, place.lng, sun::kRiseSetHorizon, true);
  // A sunrise more than 24 hours off counts as polar night too. Below, sunrise is dereferenced
  // only when this is false, which guarantees that it holds a value.
  const bool polar = !sunrise || *sunrise - in.now > std::chrono::hours(24);
  const QString nightIn = (polar ? QStringLiteral("Polar night in ") : QStringLiteral("Night in ")) + label;
  const QString until = polar ? QString() : QStringLiteral(" until sunrise at ") + sun::clockText(*sunrise, in.zone);
  const ShownWhy nightWhy{polar ? ShownWhy::Kind::polarNight : ShownWhy::Kind::night, base,
                          polar ? std::nullopt : sunrise, std::nullopt};
  // Live at night is the place's own picture: only the rotation put it there.
  const ShownWhy liveWhy =
      rotating && base != in.chosen ? ShownWhy{ShownWhy::Kind::rotation, -1, nextChange, std::nullopt} : ShownWhy{};

  // Without a dayFrames callback, or with no frame near enough to the wanted elevation, control
  // falls through to the last daylight picture.
  if (in.mode == NightMode::bestLight && in.dayFrames) {
    if (const auto frame = bestLightFrame(in.dayFrames(place.uri), place.lat, place.lng)) {
      ShownWhy why = nightWhy;
      why.bestLightAt = frame->at;
      return {base, true,
              nightIn + QStringLiteral(": showing its best light of the day (") + sun::clockText(frame->at, in.zone) +
                  QStringLiteral(")") + until,
              why, frame};
    }
  }
  // The day's best light, when the day has none, is the last daylight picture.
  if (in.mode == NightMode::lastDaylight || in.mode == NightMode::bestLight) {
    // An unset callback counts as no picture kept.
    if (in.hasDaylightPicture && in.hasDaylightPicture(place.uri))
      return {base, true, nightIn + QStringLiteral(": showing its last daylight picture") + until, nightWhy,
              std::nullopt};
    return {base, false, nightIn + QStringLiteral(": no daylight picture kept yet, showing it live"), liveWhy,
            std::nullopt};
  }

  // Follow the daylight: the nearest favourite in sunlight, else the nearest such place.
  const auto nearest = [&](const QList<int>& pool) {
    int best = -1;
    double bestKm = 0;
    for (int i : pool) {
      // Base is known to be dark here, so skipping it only saves the check. On equal distances the
      // earlier entry in the pool stays.
      if (i == base || !sunUp(i)) continue;
      const double km = greatCircleKm(place.lat, place.lng, places[i].lat, places[i].lng);
      if (best < 0 || km < bestKm) {
        best = i;
        bestKm = km;
      }
    }
    return best;
  };
  // Any sunlit favourite beats the rest of the catalogue, however far away: one at 9000 km is
  // taken before another place at 50 km.
  int shown = nearest(favourites);
  if (shown < 0) {
    QList<int> all;
    for (int i = 0; i < places.size(); ++i) all.append(i);
    shown = nearest(all);
  }
  if (shown < 0) return {base, false, QStringLiteral("No place in daylight: showing ") + label, liveWhy, std::nullopt};
  return {shown, false, nightIn + QStringLiteral(": showing ") + places[shown].label() + until, nightWhy, std::nullopt};
}

QString shownNote(const ShownWhy& why, int shownIndex, const QList<Webcam>& catalogue, const QTimeZone& zone) {
  // Indices are checked against the catalogue passed in, which need not be the one the decision
  // was made with.
  if (why.kind == ShownWhy::Kind::chosen || shownIndex < 0 || shownIndex >= catalogue.size()) return {};
  const QString shown = catalogue[shownIndex].label();
  if (why.kind == ShownWhy::Kind::rotation) {
    QString text = QStringLiteral("Favourites: showing ") + shown;
    if (why.until) text += QStringLiteral(", next change at ") + sun::clockText(*why.until, zone);
    return text;
  }
  // Comes after the rotation branch because a rotation reason carries -1 as its night place and
  // would be dropped here.
  if (why.nightPlace < 0 || why.nightPlace >= catalogue.size()) return {};
  QString text =
      (why.kind == ShownWhy::Kind::polarNight ? QStringLiteral("Polar night at ") : QStringLiteral("Night at ")) +
      catalogue[why.nightPlace].label() + QStringLiteral(" \u2014 showing ") +
      (shownIndex != why.nightPlace ? shown
       : why.bestLightAt ? QStringLiteral("its best light of the day (") + sun::clockText(*why.bestLightAt, zone) +
                               QStringLiteral(")")
                         : QStringLiteral("its last daylight picture"));
  // Polar night has no end time set, so its note stops before this.
  if (why.until) text += QStringLiteral(" until ") + sun::clockText(*why.until, zone);
  return text;
}

}  // namespace quorvel
