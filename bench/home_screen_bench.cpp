// The home screen's two speed figures, on Qt's offscreen platform with the real screen:
//   drag movement: one pointer movement over the crop preview of a 3840 × 2160 picture
//     (rectangle, centre update through the app state, repaint); budget 4 ms median;
//   countdown tick: the one-second tick of the visible home screen in wallpaper mode
//     (the notification to every listener and the repaint it asks for), also with a place
//     whose name is a megabyte long; budget 1 ms.
// Each reports the median and the 90th percentile per event, and the median's share of its
// budget (budget_ratio below 1 is within it).
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <vector>

#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/utils/app_paths.h"
#include "app/widgets/crop_preview.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts the paint events a widget receives, to show that each step really repainted.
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

// A visible home screen showing the 3840 × 2160 test photograph on a 16 : 10 monitor, so the
// frame moves sideways.
struct VisibleHome {
  testing::TempHome home;
  AppState state;
  std::unique_ptr<HomeScreen> screen;
  CropPreview* preview = nullptr;
  QString error;

  VisibleHome() {
    const QString source = testing::testImagesDir() + QStringLiteral("/derived/photo_3840x2160.jpg");
    if (!QFile::exists(source)) {
      error = QStringLiteral("test images not found");
      return;
    }
    // The 2-D map asks a closed loopback port for its tiles, never the outside network.
    qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");
    QDir().mkpath(AppPaths::dataDir());
    QDir().mkpath(AppPaths::configDir());
    const QString file = AppPaths::join(AppPaths::dataDir(), QStringLiteral("photo.jpg"));
    QFile::copy(source, file);
    testing::fieldsOf(state).webcams = {Webcam{"Bench", "http://h/photo.jpg"}};
    testing::fieldsOf(state).monitors = {QSizeF(1920, 1200)};
    testing::fieldsOf(state).status = QStringLiteral("Wallpaper active: Bench");
    testing::fieldsOf(state).currentFile = file;
    screen = std::make_unique<HomeScreen>(state);
    screen->resize(1100, 720);
    screen->show();
    if (!QTest::qWaitForWindowExposed(screen.get())) error = QStringLiteral("window not exposed");
    preview = screen->findChild<CropPreview*>();
    if (!preview || !testing::spinUntil([&] { return !preview->showsSpinner(); }))
      error = QStringLiteral("preview did not show the picture");
    QTest::qWait(200);
  }
};

void report(benchmark::State& st, std::vector<double>& ms, double budgetMs) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  st.counters["median_ms"] = median;
  st.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  st.counters["budget_ratio"] = median / budgetMs;
}

void BM_DragMovement(benchmark::State& st) {
  VisibleHome f;
  if (!f.error.isEmpty()) {
    st.SkipWithError(f.error.toStdString().c_str());
    return;
  }
  CropPreview* preview = f.preview;
  QWidget* window = preview->window();
  const QPoint start = preview->rect().center();
  QTest::mousePress(preview, Qt::LeftButton, {}, start);
  PaintCount paints(preview);
  std::vector<double> ms;
  int i = 0;
  for (auto _ : st) {
    const int k = i++;
    const QPoint at = start + QPoint(k % 2 ? 40 : -40, k % 3 - 1);
    const auto t0 = SteadyClock::now();
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(preview->mapToGlobal(at)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(preview, &move);
    // The repaint the movement asked for.
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  QTest::mouseRelease(preview, Qt::LeftButton, {}, start);
  if (f.state.cropCenter(0) == QPointF(0.5, 0.5)) st.SkipWithError("the drag did not move the centre");
  st.counters["paints_per_move"] = ms.empty() ? 0.0 : double(paints.count) / double(ms.size());
  report(st, ms, 4.0);
}
BENCHMARK(BM_DragMovement)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_CountdownTick(benchmark::State& st) {
  VisibleHome f;
  if (!f.error.isEmpty()) {
    st.SkipWithError(f.error.toStdString().c_str());
    return;
  }
  // Each step moves the refresh one second closer, as the passing second does. The maps'
  // animation frames keep their own pace and are not part of the tick.
  testing::fieldsOf(f.state).wallpaperMode = true;
  testing::fieldsOf(f.state).nextRefreshAt = Clock::instance().now() + std::chrono::hours(240);
  if (st.range(0) == 1) {
    // A place whose name is a megabyte of pasted text: the status names it at every tick.
    testing::fieldsOf(f.state).webcams[0].location = QString(1 << 20, QLatin1Char('n'));
    testing::fieldsOf(f.state).status = f.state.wallpaperActiveStatus(f.state.webcams()[0]);
    f.state.notifyListeners();
  }
  QWidget* window = f.screen->window();
  QLabel* status = f.screen->findChild<QLabel*>(QStringLiteral("statusLabel"));
  PaintCount paints(status);
  QCoreApplication::processEvents();
  std::vector<double> ms;
  for (auto _ : st) {
    *testing::fieldsOf(f.state).nextRefreshAt -= std::chrono::seconds(1);
    const auto t0 = SteadyClock::now();
    // What the countdown timer does each second, and the repaint it asks for.
    f.state.notifyListeners();
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  st.counters["status_paints_per_tick"] = ms.empty() ? 0.0 : double(paints.count) / double(ms.size());
  report(st, ms, 1.0);
}
// Argument 1: the place's name is a megabyte long.
BENCHMARK(BM_CountdownTick)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
