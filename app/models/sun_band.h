#pragma once
// The light at a place along a window of time (the day's strip): day, twilight and night as
// spans, by the app's one rule for day (sun::inDaylight) and its night horizon. Pure.
#include <vector>

#include "app/models/sun.h"

namespace quorvel::sun {

enum class Light { day, twilight, night };

struct LightSpan {
  Light light = Light::day;
  WallTime from{};
  WallTime until{};
  bool operator==(const LightSpan&) const = default;
};

// The light at one moment: day by inDaylight, night below the night horizon, else twilight.
Light lightAt(const SunTrack& track, WallTime t, double lat, double lng);

// The spans covering [from, until] in order, each of one light, neighbours differing. Sampled
// every `step` and each change found to the second between two samples, so a shorter span than
// a step can be missed (a strip's five minutes are its grain anyway).
std::vector<LightSpan> lightSpans(WallTime from, WallTime until, double lat, double lng,
                                  std::chrono::seconds step = std::chrono::minutes(5));

}  // namespace quorvel::sun
