#include "app/models/sun_band.h"

namespace quorvel::sun {

Light lightAt(const SunTrack& track, WallTime t, double lat, double lng) {
  const double e = track.elevation(t, lat, lng);
  if (inDaylight(track, t, lat, lng, e)) return Light::day;
  return isNight(e) ? Light::night : Light::twilight;
}

std::vector<LightSpan> lightSpans(WallTime from, WallTime until, double lat, double lng, std::chrono::seconds step) {
  std::vector<LightSpan> spans;
  if (until < from || step <= std::chrono::seconds(0)) return spans;
  // inDaylight looks a day ahead of a twilight moment: the track covers that too.
  const SunTrack track(from - std::chrono::hours(1),
                       std::chrono::ceil<std::chrono::hours>(until - from) + std::chrono::hours(27));
  const auto at = [&](WallTime t) { return lightAt(track, t, lat, lng); };
  WallTime prev = from;
  Light prevLight = at(from);
  spans.push_back({prevLight, from, from});
  while (prev < until) {
    const WallTime next = std::min<WallTime>(prev + step, until);
    const Light nextLight = at(next);
    if (nextLight != prevLight) {
      // The change, to the second: the last moment still of the earlier light.
      WallTime lo = prev, hi = next;
      while (hi - lo > std::chrono::seconds(1)) {
        const WallTime mid = lo + (hi - lo) / 2;
        (at(mid) == prevLight ? lo : hi) = mid;
      }
      spans.back().until = hi;
      spans.push_back({nextLight, hi, hi});
    }
    prev = next;
    prevLight = nextLight;
  }
  spans.back().until = until;
  return spans;
}

}  // namespace quorvel::sun
