// The selected dot's pulse as the window system sees it: each frame repaints the dot's box and
// nothing else, at most 30 frames a second, and no frame is made while nobody can see the map.
// Driven by the manual clock against a loopback tile server, so tiles are in before counting.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>

#include "app/providers/app_state.h"
#include "app/widgets/tile_map_view.h"
#include "app/widgets/webcam_map.h"
#include "tests/fixtures/tile_server.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Every region the map view repaints.
class PaintRecorder final : public QObject {
 public:
  explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

class MapPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QUORVEL_TILE_BASE_URL", server.baseUrl().toUtf8() + "/");
    testing::fieldsOf(state).webcams = {Webcam{QStringLiteral("A"), QStringLiteral("http://cam/a.jpg"), 40, -100, 2500},
                                        Webcam{QStringLiteral("B"), QStringLiteral("http://cam/b.jpg"), 36, -90, 2500}};
    testing::fieldsOf(state).selectedIndex = 0;
    window.resize(600, 400);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    map = new WebcamMap(state, &window);
    layout->addWidget(map);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Every tile in and drawn, so that what is painted from here on is the pulse alone.
    ASSERT_TRUE(
        testing::spinUntil([&] { return !server.requests().empty() && map->mapView()->requestsInFlight() == 0; }));
    testing::spinUntil([] { return false; }, 150ms);
  }
  void TearDown() override {
    delete map;
    qunsetenv("QUORVEL_TILE_BASE_URL");
  }
  // Runs the clock on by `span` in 1 ms steps, letting every frame paint.
  void run(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 1ms) {
      clock.clock.advance(1ms);
      QCoreApplication::processEvents();
    }
  }
  // The selected dot's box in the view, with the margin its shadow may reach.
  QRect selectedBox() const {
    const QPointF c = map->mapView()->toScreen({state.webcams()[0].lat, state.webcams()[0].lng});
    const double half = WebcamMap::kMarkerBox / 2 + 12;
    return QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half).toAlignedRect();
  }

  testing::TempHome home;
  testing::TileServer server;
  testing::ScopedManualClock clock;
  AppState state;
  QWidget window;
  WebcamMap* map = nullptr;
};

TEST_F(MapPulseTest, EachFrameRepaintsTheSelectedDotsBoxAtMostThirtyTimesASecond) {
  PaintRecorder paints(map->mapView());
  run(1000ms);
  ASSERT_GE(paints.regions.size(), 15u) << "the dot pulses";
  EXPECT_LE(paints.regions.size(), 30u);
  const QRect box = selectedBox();
  for (const QRegion& region : paints.regions) {
    EXPECT_TRUE(box.contains(region.boundingRect())) << "repainted beyond the dot's box";
  }
  // The dot did move: it is no longer the size it started at.
  EXPECT_GT(map->dotLook(0).scale, 1.1);
}

// Three pulses, then the chosen dot rests at its own size and nothing is painted; choosing
// another place pulses it again.
TEST_F(MapPulseTest, ThreePulsesThenTheDotRestsUntilTheChoiceChanges) {
  PaintRecorder paints(map->mapView());
  run(std::chrono::milliseconds(WebcamMap::kPulseHalfCycle * WebcamMap::kPulseHalfCycles) + 100ms);
  EXPECT_DOUBLE_EQ(map->dotLook(0).scale, 1.0);
  EXPECT_EQ(clock.clock.pendingTimers(), 0) << "no frame timer at rest";
  paints.regions.clear();
  run(500ms);
  EXPECT_TRUE(paints.regions.empty());

  testing::fieldsOf(state).selectedIndex = 1;
  state.notifyListeners();
  run(1000ms);
  EXPECT_GT(map->dotLook(1).scale, 1.1);
  EXPECT_FALSE(paints.regions.empty());
}

TEST_F(MapPulseTest, NoFramesWhileTheWindowIsMinimisedOrHidden) {
  PaintRecorder paints(map->mapView());
  struct Case {
    const char* name;
    std::function<void(QWidget&)> leave;
    std::function<void(QWidget&)> back;
  };
  const Case cases[] = {
      {"minimised", [](QWidget& w) { w.showMinimized(); }, [](QWidget& w) { w.showNormal(); }},
      {"hidden", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave(window);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.clock.pendingTimers(), 0) << "no frame timer";
    paints.regions.clear();
    run(500ms);
    EXPECT_TRUE(paints.regions.empty());
    // Back in view: the pulse goes on from where it is now.
    c.back(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    paints.regions.clear();
    run(200ms);
    EXPECT_GE(paints.regions.size(), 4u);
  }
}

}  // namespace
}  // namespace quorvel
