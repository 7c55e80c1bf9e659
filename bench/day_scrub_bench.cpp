// The day's strip in the visible home screen (1100 × 720, Qt's offscreen platform unless
// another is chosen), with 48 small copies kept by the real helper:
//   scrub: a key press (Left, Right) on the strip to the preview's paint of the new picture
//     (its size read, its decode at the size on screen, the paint after it; goal: within one
//     frame, 16 ms);
//   Play: each 100 ms step of its timer to the preview's paint of the next picture, with the
//     steps run at the real pace for 4.8 s, and how many of the steps were shown before the
//     next was due (goal: 10 pictures a second).
// Prints medians, the 90th percentile and the worst, and the goals' ratios (below 1 is within).
// Usage: day_scrub_bench [rounds, default 200]
#include <QApplication>
#include <QDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/utils/app_paths.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/day_strip_bar.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class PaintCount final : public QObject {
 public:
  explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

struct Figures {
  double median = 0, p90 = 0, worst = 0;
};

Figures figuresOf(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back()};
}

// The preview's steps for a new picture, in order: its size read (for the file now
// configured), its decode at the size on screen, then a paint.
struct PreviewSteps {
  explicit PreviewSteps(CropPreview* p) : preview(p), paints(p) {
    QObject::connect(p, &CropPreview::sizeLoaded, [this] { ++sized; });
    QObject::connect(p, &CropPreview::pictureDecoded, [this] {
      if (sized > sizedAtStart) ++decodedAfterSize, paintsAtDecode = paints.count;
    });
  }
  // Before the input: what follows counts.
  void arm() {
    sizedAtStart = sized;
    decodedAfterSize = 0;
  }
  // Milliseconds from t0 until the preview shows `file`, decoded and painted; -1 after 2 s.
  double untilShown(const QString& file, SteadyClock::time_point t0) {
    while (SteadyClock::now() - t0 < 2s) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (preview->config().file == file && sized > sizedAtStart && decodedAfterSize > 0 &&
          paints.count > paintsAtDecode)
        return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    }
    return -1;
  }
  CropPreview* preview;
  PaintCount paints;
  int sized = 0, sizedAtStart = 0, decodedAfterSize = 0, paintsAtDecode = 0;
};

int run(int rounds) {
  testing::TempHome home;
  testing::ScopedManualClock scoped;
  qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");
  QDir().mkpath(AppPaths::dataDir());
  QDir().mkpath(AppPaths::configDir());
  AppState state;
  const QString uri = QStringLiteral("http://h/a.jpg");
  testing::fieldsOf(state).webcams = {Webcam{"Bench", uri}};
  testing::fieldsOf(state).monitors = {QSizeF(1920, 1200)};
  const QString live = AppPaths::join(AppPaths::dataDir(), QStringLiteral("a.jpg"));
  testing::writeBytes(live, testing::makeSceneJpeg(1920, 1080));
  testing::fieldsOf(state).currentFile = live;

  DayStripStore& store = state.dayStrip(uri);
  constexpr int kFrames = 48;
  for (int i = 0; i < kFrames; ++i) {
    const QString picture = home.path() + QStringLiteral("/p%1.jpg").arg(i);
    testing::writeBytes(picture, testing::makeSceneJpeg(1600 + 16 * i, 900 + 9 * i));
    if (!testing::runTask(store.offer(picture), 60s)) {
      std::fprintf(stderr, "frame %d was not kept\n", i);
      return 1;
    }
    scoped.clock.advance(5min);
  }
  const std::vector<DayFrame> frames = store.frames();

  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  if (!QTest::qWaitForWindowExposed(&screen)) return 1;
  auto* preview = screen.findChild<CropPreview*>();
  DayStripBar* strip = nullptr;
  for (DayStripBar* s : screen.findChildren<DayStripBar*>())
    if (s->isVisible()) strip = s;
  if (!preview || !strip || strip->frameCount() != kFrames) {
    std::fprintf(stderr, "no visible strip of %d frames\n", kFrames);
    return 1;
  }
  QTest::qWait(200);
  PreviewSteps shown(preview);
  strip->setFocus();

  // Scrub: Left from live to the newest frame and on into the past, then Right back, over
  // and over; each picture shown is a new one.
  std::vector<double> scrub;
  int at = kFrames;  // live
  int direction = -1;
  for (int i = 0; i < rounds; ++i) {
    if (at + direction < 0 || at + direction >= kFrames) direction = -direction;
    at += direction;
    shown.arm();
    const auto t0 = SteadyClock::now();
    QTest::keyClick(strip, direction < 0 ? Qt::Key_Left : Qt::Key_Right);
    const double ms = shown.untilShown(store.pathOf(frames[size_t(at)]), t0);
    if (ms < 0) {
      std::fprintf(stderr, "frame %d was not shown (file %s, sized %d/%d, decoded %d, paints %d/%d)\n", at,
                   qPrintable(preview->config().file), shown.sized, shown.sizedAtStart, shown.decodedAfterSize,
                   shown.paints.count, shown.paintsAtDecode);
      return 1;
    }
    scrub.push_back(ms);
  }

  // Play at the real pace: the timer's step comes every 100 ms of wall time.
  strip->play();
  std::vector<double> steps;
  int inTime = 0;
  const int playSteps = 48;
  for (int i = 0; i < playSteps; ++i) {
    shown.arm();
    const auto due = SteadyClock::now();
    scoped.clock.advance(DayStripBar::kPlayStep);
    const auto chosen = strip->chosenFrame();
    const double ms = chosen ? shown.untilShown(store.pathOf(*chosen), due) : -1;
    if (ms >= 0) steps.push_back(ms);
    if (ms >= 0 && ms < 100) ++inTime;
    while (SteadyClock::now() - due < DayStripBar::kPlayStep) QCoreApplication::processEvents();
  }
  strip->pause();

  const Figures s = figuresOf(scrub), p = figuresOf(steps);
  std::printf(
      "scrub at 1100x720, %d key presses over %d frames: median %.2f ms, p90 %.2f ms, worst %.2f ms;"
      " goal 16 ms: ratio %.2f (median), %.2f (p90)\n",
      rounds, kFrames, s.median, s.p90, s.worst, s.median / 16.0, s.p90 / 16.0);
  std::printf(
      "play, %d steps at 100 ms: step to paint median %.2f ms, p90 %.2f ms, worst %.2f ms;"
      " %d of %d shown before the next step: %.1f pictures a second (goal 10)\n",
      playSteps, p.median, p.p90, p.worst, inTime, playSteps, 10.0 * inTime / playSteps);
  return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  return quorvel::run(rounds);
}
