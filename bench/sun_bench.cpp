// The sun maths for the whole shipped catalogue, in microseconds per pass over every place:
//  - the elevation of every place now (what the night policy needs at each refresh);
//  - the full sun report of every place (state, next sunrise and sunset: a tile's text);
//  - one night-policy decision under "follow_daylight" with the chosen place in night;
//  - the map's night shade image over a 1600 x 1000 view.
// Usage: build/bench/sun_bench [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <QFile>
#include <cmath>

#include "app/map/night_shade.h"
#include "app/models/night_policy.h"
#include "app/models/sun.h"
#include "app/models/sun_band.h"
#include "app/services/webcam_service.h"

namespace {

using namespace quorvel;

QList<Webcam> catalogue() {
  QFile f(QStringLiteral(QUORVEL_SOURCE_DIR "/assets/webcams.json"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return WebcamService::parseCatalogue(f.readAll());
}

// A fixed moment (10 December 2024, 23:00 UTC: night in the Alps, day in the Pacific), moved a
// minute on at each pass so that nothing is cached across passes.
WallTime moment(int64_t pass) {
  return WallTime(std::chrono::seconds(1733871600)) + std::chrono::minutes(pass % 100000);
}

void BM_ElevationOfEveryPlace(benchmark::State& state) {
  const QList<Webcam> places = catalogue();
  int64_t pass = 0;
  for (auto _ : state) {
    const WallTime now = moment(pass++);
    const sun::SunTrack track(now);
    double sum = 0;
    for (const Webcam& w : places) sum += track.elevation(now, w.lat, w.lng);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["places"] = double(places.size());
}
BENCHMARK(BM_ElevationOfEveryPlace)->Unit(benchmark::kMicrosecond);

void BM_SunReportOfEveryPlace(benchmark::State& state) {
  const QList<Webcam> places = catalogue();
  int64_t pass = 0;
  for (auto _ : state) {
    const WallTime now = moment(pass++);
    const sun::SunTrack track(now);
    for (const Webcam& w : places) benchmark::DoNotOptimize(sun::report(track, now, w.lat, w.lng));
  }
  state.counters["places"] = double(places.size());
}
BENCHMARK(BM_SunReportOfEveryPlace)->Unit(benchmark::kMicrosecond);

void BM_FollowDaylightDecision(benchmark::State& state) {
  NightInput in;
  in.catalogue = catalogue();
  in.chosen = 0;  // the Alps
  in.mode = NightMode::followDaylight;
  in.zone = QTimeZone::utc();
  int64_t pass = 0;
  for (auto _ : state) {
    in.now = moment(pass++);
    benchmark::DoNotOptimize(decideShownPlace(in));
  }
}
BENCHMARK(BM_FollowDaylightDecision)->Unit(benchmark::kMicrosecond);

void BM_NightShadeImage1600x1000(benchmark::State& state) {
  const auto geoAt = [](QPointF p) { return QPointF(p.x() / 1600 * 360 - 180, 85 - p.y() / 1000 * 170); };
  int64_t pass = 0;
  for (auto _ : state) {
    const auto s = sun::subsolarPoint(moment(pass++));
    benchmark::DoNotOptimize(nightshade::shadeImage(QSize(1600, 1000), geoAt, s, QColor(0, 0, 0)));
  }
}
BENCHMARK(BM_NightShadeImage1600x1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// The day strip's band of light: a day at a place, as the strip makes it again every five
// minutes. Bergen in January (an ordinary day) and Tromsø at the solstice, whose long twilight
// asks the daylight rule for a sunrise at every step (the dearest case).
void BM_DayStripLightBand(benchmark::State& state) {
  const bool polar = state.range(0) == 1;
  const quorvel::WallTime end = quorvel::WallTime(std::chrono::seconds(polar ? 1829347200 : 1799020800));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        quorvel::sun::lightSpans(end - std::chrono::hours(24), end, polar ? 69.65 : 60.39, polar ? 18.96 : 5.32));
}
BENCHMARK(BM_DayStripLightBand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
