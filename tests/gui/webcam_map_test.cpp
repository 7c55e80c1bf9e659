// The 2-D map against a loopback tile server: which tiles it asks for and how, its zoom
// limits, its caches, what it draws when tiles fail, and the dots' clicks, hover and pulse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <set>

#include "app/map/night_shade.h"
#include "app/providers/app_state.h"
#include "app/widgets/night_shade_layer.h"
#include "app/widgets/theme.h"
#include "app/widgets/tile_map_view.h"
#include "app/widgets/webcam_map.h"
#include "tests/fixtures/tile_server.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::TileServer;

class WebcamMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QUORVEL_TILE_BASE_URL", server.baseUrl().toUtf8() + "/");
    window.resize(600, 400);
    layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    delete map;
    qunsetenv("QUORVEL_TILE_BASE_URL");
  }

  void makeMap() {
    delete map;
    map = new WebcamMap(state, &window);
    layout->addWidget(map);
  }
  TileMapView* view() const { return map->mapView(); }
  // A new map with nothing in memory, shown, once it has heard its first six tiles.
  void freshMapSettled() {
    server.clearRequests();
    TileMapView::clearMemoryCache();
    makeMap();
    window.show();
    settle(6);
  }
  // Waits until the map has asked for what it wants and heard every answer.
  void settle(size_t atLeast) {
    ASSERT_TRUE(
        testing::spinUntil([&] { return server.requests().size() >= atLeast && view()->requestsInFlight() == 0; }));
    // Another moment for anything that would follow.
    testing::spinUntil([] { return false; }, 150ms);
  }
  static std::set<std::string> paths(const std::vector<TileServer::Request>& requests) {
    std::set<std::string> out;
    for (const auto& r : requests) out.insert(r.path);
    return out;
  }
  void wheel(int notches) {
    const QPointF at(300, 200);
    for (int i = 0; i < std::abs(notches); ++i) {
      QWheelEvent e(at, view()->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(view(), &e);
    }
  }

  testing::TempHome home;
  TileServer server;
  AppState state;
  QWidget window;
  QVBoxLayout* layout = nullptr;
  WebcamMap* map = nullptr;
};

TEST_F(WebcamMapTest, AsksOnlyForTheTilesInViewAFewAtATimeNamingTheApp) {
  server.setDelay(60ms);
  makeMap();  // empty catalogue: 39 N, 98 W at zoom 4
  EXPECT_EQ(view()->center(), (GeoPoint{39, -98}));
  EXPECT_EQ(view()->zoom(), 4.0);
  testing::spinUntil([] { return false; }, 200ms);
  EXPECT_TRUE(server.requests().empty()) << "a map that is not shown asks for nothing";

  window.show();
  settle(6);
  const auto requests = server.requests();
  // 600 x 400 around tile 4/3/6: columns 2-4, rows 5-6, each once.
  EXPECT_EQ(paths(requests), (std::set<std::string>{"/4/2/5.png", "/4/3/5.png", "/4/4/5.png", "/4/2/6.png",
                                                    "/4/3/6.png", "/4/4/6.png"}));
  EXPECT_EQ(requests.size(), 6u);
  // The four nearest the centre go first; the two at the far left wait for a free slot.
  EXPECT_EQ(paths({requests.begin(), requests.begin() + 4}),
            (std::set<std::string>{"/4/3/6.png", "/4/3/5.png", "/4/4/6.png", "/4/4/5.png"}));
  for (const auto& r : requests) EXPECT_NE(r.userAgent.find("quorvel_wallpaper"), std::string::npos) << r.userAgent;
  EXPECT_LE(server.maxConcurrent(), 4);
  EXPECT_GE(server.maxConcurrent(), 2);

  // The tiles are drawn: no grey left in the corners.
  const QImage shot = view()->grab().toImage();
  EXPECT_NE(shot.pixelColor(5, 5), QColor(224, 224, 224));
  EXPECT_NE(shot.pixelColor(595, 395), QColor(224, 224, 224));

  // Repainting asks for nothing new: the tiles come from memory.
  view()->update();
  testing::spinUntil([] { return false; }, 150ms);
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(WebcamMapTest, ZoomStaysBetweenTwoAndTwelve) {
  makeMap();
  window.show();
  settle(6);
  auto zoomsAsked = [&] {
    std::set<int> levels;
    for (const auto& r : server.requests()) levels.insert(r.z);
    return levels;
  };
  wheel(+40);
  EXPECT_EQ(view()->zoom(), 12.0);
  QTest::mouseDClick(view(), Qt::LeftButton, {}, QPoint(300, 200));
  QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(view()->zoom(), 12.0) << "a double click at the limit zooms no further";
  ASSERT_TRUE(testing::spinUntil([&] { return zoomsAsked().contains(12); }));
  wheel(-40);
  EXPECT_EQ(view()->zoom(), 2.0);
  ASSERT_TRUE(testing::spinUntil([&] { return zoomsAsked().contains(2); }));
  settle(0);
  // Forty quick wheel steps each way fetched only the levels the zoom came to rest at.
  EXPECT_EQ(zoomsAsked(), (std::set<int>{2, 4, 12}));

  // Limits changed later pull the zoom inside them and leave the centre alone.
  const GeoPoint centre = view()->center();
  view()->setZoomLimits(3, 5);
  EXPECT_EQ(view()->zoom(), 3.0);
  EXPECT_EQ(view()->center(), centre);
}

TEST_F(WebcamMapTest, FailingTilesLeaveTheGreyBackgroundAndTheDots) {
  for (int status : {500, 404}) {
    SCOPED_TRACE(status);
    server.setStatus(status);
    server.clearRequests();
    TileMapView::clearMemoryCache();
    testing::fieldsOf(state).webcams = {
        Webcam{QStringLiteral("Centre"), QStringLiteral("http://cam/c.jpg"), 39, -98, 2500}};
    testing::fieldsOf(state).selectedIndex = 0;
    makeMap();
    window.show();
    settle(6);
    const QImage shot = view()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(224, 224, 224));
    EXPECT_EQ(shot.pixelColor(300, 330), QColor(224, 224, 224));
    // The empty field says why, once, at its top, above the night.
    EXPECT_TRUE(view()->showsTilesNotice());
    auto* notice = map->findChild<QLabel*>("mapTilesNotice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Map tiles could not be loaded (no network?)"));
    // Low in the map, clear of the top corner where the compact layout's tab floats, and
    // whole (wrapped) at any width.
    EXPECT_GT(notice->geometry().top(), map->height() / 2);
    EXPECT_TRUE(map->rect().contains(notice->geometry()));
    map->resize(220, map->height());
    QApplication::processEvents();
    EXPECT_TRUE(map->rect().contains(notice->geometry()));
    EXPECT_GT(notice->height(), 2 * notice->fontMetrics().height()) << "wrapped, not cut";
    // The selected dot sits on the centre in orange.
    const QColor dot = shot.pixelColor(300, 200);
    EXPECT_GT(dot.red(), 200);
    EXPECT_LT(dot.blue(), 80);
    // A failed tile is not asked for again on every repaint.
    const size_t asked = server.requests().size();
    for (int i = 0; i < 5; ++i) {
      view()->update();
      testing::spinUntil([] { return false; }, 30ms);
    }
    EXPECT_EQ(server.requests().size(), asked);
  }
}

// A hostile tile server never grows the app: an endless or a 2 GiB body is cut after a few
// MiB, a header claiming 30000 pixels is never decoded. The map stays grey and usable.
TEST_F(WebcamMapTest, HostileTilesAreCutShortAndNeverDecoded) {
  testing::fieldsOf(state).webcams = {
      Webcam{QStringLiteral("Centre"), QStringLiteral("http://cam/c.jpg"), 39, -98, 2500}};
  for (const auto body :
       {TileServer::Body::endless, TileServer::Body::announcedHuge, TileServer::Body::claimsHugePicture}) {
    SCOPED_TRACE(int(body));
    server.setBody(body);
    freshMapSettled();
    EXPECT_EQ(TileMapView::memoryCachedTiles(), 0);
    EXPECT_EQ(view()->grab().toImage().pixelColor(5, 5), QColor(224, 224, 224));
    // Each of the (at most four) open answers was dropped near its 4 MiB cap; Qt's network
    // thread and the socket hold a little more.
    const qint64 perRequest = server.hostileBytesSent() / qint64(std::max<size_t>(1, server.requests().size()));
    EXPECT_LT(perRequest, 16LL * 1024 * 1024);
  }
}

// A tile that trickles in, never idle for the stall limit, is cut 60 s after it was asked for.
TEST_F(WebcamMapTest, ATrickledTileIsCutAtItsDeadline) {
  testing::ScopedManualClock clock;
  testing::fieldsOf(state).webcams = {
      Webcam{QStringLiteral("Centre"), QStringLiteral("http://cam/c.jpg"), 39, -98, 2500}};
  server.setBody(TileServer::Body::trickle);
  TileMapView::clearMemoryCache();
  makeMap();
  window.show();
  // Four at a time: the tiles beyond them wait for a free slot.
  ASSERT_TRUE(testing::spinUntil([&] { return view()->requestsInFlight() == 4 && server.hostileBytesSent() > 0; }));
  for (int step = 0; step < 5; ++step) {
    const qint64 before = server.hostileBytesSent();
    ASSERT_TRUE(testing::spinUntil([&] { return server.hostileBytesSent() > before + 40; }));
    testing::spinUntil([] { return false; }, 50ms);  // every answer reads some
    clock.clock.advance(11s);                        // 55 s in all, bytes between every step
  }
  testing::spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(server.requests().size(), 4u) << "cut before 60 s";
  clock.clock.advance(6s);
  // The four were cut, and the tiles waiting took their slots.
  EXPECT_TRUE(testing::spinUntil([&] { return server.requests().size() > 4u; }));
  EXPECT_EQ(TileMapView::memoryCachedTiles(), 0);
}

// A link planted where the tile cache goes is not followed: the map works without a disk cache.
TEST_F(WebcamMapTest, ALinkInPlaceOfTheTileCacheIsNotFollowed) {
  QTemporaryDir elsewhere;
  const QString cache = home.path() + QStringLiteral("/.cache/quorvel-wallpaper");
  ASSERT_TRUE(QDir().mkpath(cache));
  ASSERT_TRUE(QFile::link(elsewhere.path(), cache + QStringLiteral("/tiles")));
  makeMap();
  window.show();
  settle(6);
  EXPECT_GE(TileMapView::memoryCachedTiles(), 6);
  EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(WebcamMapTest, TheEmptyMapIsDarkInTheDarkScheme) {
  server.setStatus(404);
  testing::fieldsOf(state).webcams = {
      Webcam{QStringLiteral("Centre"), QStringLiteral("http://cam/c.jpg"), 39, -98, 2500}};
  for (const auto scheme : {theme::Scheme::dark, theme::Scheme::light}) {
    theme::apply(scheme);
    freshMapSettled();
    EXPECT_EQ(view()->grab().toImage().pixelColor(5, 5),
              scheme == theme::Scheme::dark ? WebcamMap::kDarkBackground : WebcamMap::kLightBackground);
  }
  // Tiles themselves are dimmed in the dark scheme, drawn as they are in the light one.
  server.setStatus(200);
  int lightness[2] = {};
  for (const auto scheme : {theme::Scheme::dark, theme::Scheme::light}) {
    theme::apply(scheme);
    freshMapSettled();
    lightness[scheme == theme::Scheme::dark ? 0 : 1] = view()->grab().toImage().pixelColor(300, 330).lightness();
  }
  EXPECT_LT(lightness[0], lightness[1] * 0.7) << lightness[0] << " " << lightness[1];
}

TEST_F(WebcamMapTest, DiskCacheFollowsTheServersCacheHeaders) {
  struct Case {
    const char* cacheControl;
    size_t askedAgain;
  };
  for (const Case& c : {Case{"max-age=3600", 0}, Case{"no-store", 6}}) {
    SCOPED_TRACE(c.cacheControl);
    testing::TempHome freshCache;
    server.setCacheControl(c.cacheControl);
    freshMapSettled();
    // A new map in a new run of the app: memory is empty, the disk cache decides.
    server.clearRequests();
    TileMapView::clearMemoryCache();
    makeMap();
    if (c.askedAgain > 0)
      settle(c.askedAgain);
    else {
      ASSERT_TRUE(testing::spinUntil([&] { return TileMapView::memoryCachedTiles() >= 6; }));
      testing::spinUntil([] { return false; }, 150ms);
    }
    EXPECT_EQ(server.requests().size(), c.askedAgain);
  }
}

class WebcamMapPointerTest : public WebcamMapTest {
 protected:
  void SetUp() override {
    WebcamMapTest::SetUp();
    testing::fieldsOf(state).webcams = {
        Webcam{QStringLiteral("A"), QStringLiteral("http://cam/a.jpg"), 39, -98, 2500},
        Webcam{QStringLiteral("B"), QStringLiteral("http://cam/b.jpg"), 43, -90, 2500},
        Webcam{QStringLiteral("C"), QStringLiteral("http://cam/c.jpg"), 33, -108, 2500}};
    testing::fieldsOf(state).selectedIndex = 0;
    makeMap();
    map->setOnSelect([this](int i) { selected.push_back(i); });
    map->setOnHover([this](std::optional<int> i) { hovered.push_back(i); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QPoint at(int index) const {
    return view()->toScreen({state.webcams()[index].lat, state.webcams()[index].lng}).toPoint();
  }
  // The pointer moving over the map with no button down.
  void hoverAt(QPoint position) {
    QMouseEvent move(QEvent::MouseMove, position, view()->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view(), &move);
  }
  void setState(std::optional<int> hover, int selection) {
    testing::fieldsOf(state).hoveredIndex = hover;
    testing::fieldsOf(state).selectedIndex = selection;
    state.notifyListeners();
  }

  testing::ScopedManualClock clock;
  std::vector<int> selected;
  std::vector<std::optional<int>> hovered;
};

// A click on empty map picks a place only when its dot is within 24 px: the nearest place by
// itself could be on another continent.
TEST_F(WebcamMapPointerTest, ClickOnOrNearADotSelectsItAndFarFromEveryDotNothing) {
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(1));
  ASSERT_EQ(selected, (std::vector<int>{1}));
  const struct {
    QPoint offset;  // from C's dot
    bool picksC;
  } cases[] = {
      {QPoint(-12, 12), true},   // 17 px: off the dot, within reach
      {QPoint(0, 24), true},     // exactly at the reach
      {QPoint(-40, 40), false},  // 57 px
      {QPoint(25, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset.x() * 1000 + c.offset.y());
    const size_t before = selected.size();
    // Once it is clear that no second click follows.
    QTest::mouseClick(view(), Qt::LeftButton, {}, at(2) + c.offset);
    clock.clock.advance(std::chrono::milliseconds(QApplication::doubleClickInterval()));
    if (c.picksC) {
      ASSERT_EQ(selected.size(), before + 1);
      EXPECT_EQ(selected.back(), 2);
    } else {
      EXPECT_EQ(selected.size(), before);
    }
  }
  // Far out in the corner: nothing.
  const size_t before = selected.size();
  QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(2, 398));
  clock.clock.advance(std::chrono::milliseconds(QApplication::doubleClickInterval()));
  EXPECT_EQ(selected.size(), before);
  // A drag is no click.
  const GeoPoint centre = view()->center();
  QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(view(), QPoint(140, 130));
  QTest::mouseMove(view(), QPoint(200, 160));
  QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(200, 160));
  EXPECT_EQ(selected.size(), before);
  EXPECT_NE(view()->center(), centre);
}

TEST(WebcamMapReach, NearestDotWithinTheReachOrNone) {
  const QList<QPointF> dots = {{100, 100}, {130, 100}, {100, 100}};
  EXPECT_EQ(nearestDotWithin(dots, {110, 100}, 24), 0);
  EXPECT_EQ(nearestDotWithin(dots, {120, 100}, 24), 1);
  EXPECT_EQ(nearestDotWithin(dots, {100, 124}, 24), 0);  // the earlier of two equal dots
  EXPECT_EQ(nearestDotWithin(dots, {100, 125}, 24), std::nullopt);
  EXPECT_EQ(nearestDotWithin({}, {0, 0}, 24), std::nullopt);
}

TEST_F(WebcamMapPointerTest, DragsFlingsAndZoomsAroundThePointer) {
  const GeoPoint start = view()->center();
  // A quick drag 120 pixels to the right, let go while moving.
  QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(100, 300));
  for (int i = 1; i <= 4; ++i) {
    QThread::msleep(10);
    QTest::mouseMove(view(), QPoint(100 + 30 * i, 300));
  }
  QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(220, 300));
  const GeoPoint dragged = view()->center();
  // At zoom 4 the world is 4096 pixels wide: 120 pixels are 10.55 degrees.
  EXPECT_NEAR(dragged.lng, start.lng - 120.0 / 4096 * 360, 1e-6);
  EXPECT_NEAR(dragged.lat, start.lat, 1e-6);
  EXPECT_TRUE(selected.empty()) << "a drag selects nothing";
  // The map carries on the same way, slows down and stops.
  clock.clock.advance(2s);
  const GeoPoint flung = view()->center();
  EXPECT_LT(flung.lng, dragged.lng - 1.0);
  EXPECT_NEAR(flung.lat, dragged.lat, 1e-6);
  clock.clock.advance(2s);
  EXPECT_EQ(view()->center(), flung);

  // A double click zooms in one level, keeping the place under the pointer where it is.
  const QPoint pointer(450, 120);
  const GeoPoint under = view()->toGeo(pointer);
  QTest::mouseClick(view(), Qt::LeftButton, {}, pointer);
  QTest::mouseDClick(view(), Qt::LeftButton, {}, pointer);  // the second press
  QTest::mouseRelease(view(), Qt::LeftButton, {}, pointer);
  clock.clock.advance(std::chrono::milliseconds(QApplication::doubleClickInterval()));
  EXPECT_DOUBLE_EQ(view()->zoom(), 5.0);
  EXPECT_TRUE(selected.empty()) << "a double click zooms and picks nothing";
  const QPointF still = view()->toScreen(under);
  EXPECT_NEAR(still.x(), pointer.x(), 0.5);
  EXPECT_NEAR(still.y(), pointer.y(), 0.5);
}

TEST_F(WebcamMapPointerTest, ReportsHoverBothWaysAndAnimatesTheDots) {
  hoverAt(at(1));
  ASSERT_EQ(hovered, (std::vector<std::optional<int>>{1}));
  hoverAt(at(1) + QPoint(60, 0));
  EXPECT_EQ(hovered, (std::vector<std::optional<int>>{1, std::nullopt}));

  // Hover reported by the list: the dot turns light blue and grows to 1.3 in 120 ms.
  setState(1, 0);
  EXPECT_TRUE(map->dotLook(1).isHovered);
  EXPECT_EQ(markerDotDiameter(map->dotLook(1)), 24.0);
  clock.clock.advance(60ms);
  EXPECT_NEAR(map->dotLook(1).scale, 1.15, 0.01);
  clock.clock.advance(60ms);
  EXPECT_DOUBLE_EQ(map->dotLook(1).scale, 1.3);
  const QColor hoveredDot = view()->grab().toImage().pixelColor(at(1));
  EXPECT_EQ(hoveredDot, QColor(0x40, 0xC4, 0xFF));
  // Back to normal in 120 ms once the hover ends.
  setState(std::nullopt, 0);
  clock.clock.advance(120ms);
  EXPECT_DOUBLE_EQ(map->dotLook(1).scale, 1.0);
  EXPECT_EQ(view()->grab().toImage().pixelColor(at(1)), QColor(0x21, 0x96, 0xF3));

  // Hovering the selected location leaves it orange and pulsing.
  setState(0, 0);
  const MarkerDotLook look = map->dotLook(0);
  EXPECT_TRUE(look.isSelected);
  EXPECT_EQ(markerDotDiameter(look), 18.0);
  EXPECT_EQ(view()->grab().toImage().pixelColor(at(0)), QColor(0xFF, 0x98, 0x00));
}

// A selection from elsewhere (list, search, tray) brings its place to the middle of the map,
// unless the user moved the map in the last 30 s; one picked on the map leaves the map be.
TEST_F(WebcamMapPointerTest, SelectionFromElsewhereCentresTheMapUnlessTheUserJustMovedIt) {
  auto isCentredOn = [&](int i) {
    return std::abs(view()->center().lat - state.webcams()[i].lat) < 1e-6 &&
           std::abs(view()->center().lng - state.webcams()[i].lng) < 1e-6;
  };
  ASSERT_TRUE(isCentredOn(0));
  const double zoom = view()->zoom();
  setState(std::nullopt, 1);
  EXPECT_TRUE(isCentredOn(1));
  EXPECT_DOUBLE_EQ(view()->zoom(), zoom);  // centred, not zoomed

  // The user drags the map: for 30 s it stays where they put it.
  QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(view(), QPoint(160, 140));
  QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(160, 140));
  clock.clock.advance(29s);  // any fling has ended
  const GeoPoint moved = view()->center();
  setState(std::nullopt, 2);
  EXPECT_EQ(view()->center(), moved);
  clock.clock.advance(2s);
  setState(std::nullopt, 0);
  EXPECT_TRUE(isCentredOn(0));

  // A place picked on the map itself: the map does not jump.
  map->setOnSelect([this](int i) { state.select(i); });
  const GeoPoint before = view()->center();
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(1));
  ASSERT_EQ(state.selectedIndex(), 1);
  EXPECT_EQ(view()->center(), before);
}

TEST_F(WebcamMapPointerTest, SelectionMovesThePulse) {
  setState(std::nullopt, 2);
  EXPECT_FALSE(map->dotLook(0).isSelected);
  EXPECT_DOUBLE_EQ(map->dotLook(0).scale, 1.0) << "the old dot stops pulsing";
  // The new dot pulses from 1.0 to 1.35 in 2 s and back in 2 s, at constant speed.
  const std::pair<std::chrono::milliseconds, double> steps[] = {{0ms, 1.0},      {1000ms, 1.175}, {1000ms, 1.35},
                                                                {1000ms, 1.175}, {1000ms, 1.0},   {500ms, 1.0875}};
  for (const auto& [by, scale] : steps) {
    clock.clock.advance(by);
    EXPECT_NEAR(map->dotLook(2).scale, scale, 1e-6);
  }
  // Nothing animates while the map is out of sight. (A tile on its way holds its deadline's
  // timer until it is answered: on a slow machine some still are.)
  ASSERT_TRUE(testing::spinUntil([&] { return view()->requestsInFlight() == 0; }));
  window.hide();
  EXPECT_EQ(clock.clock.pendingTimers(), 0);
  window.show();
  EXPECT_GE(clock.clock.pendingTimers(), 1);
}

TEST_F(WebcamMapPointerTest, SelectedDotLiesAboveTheOthersAndAHoveredDotShowsItsName) {
  // A fourth place right on top of B: B is drawn over it until it is the selected one.
  testing::fieldsOf(state).webcams.append(Webcam{QStringLiteral("D over B"), QStringLiteral("http://cam/d.jpg"),
                                                 state.webcams()[1].lat, state.webcams()[1].lng, 2500});
  setState(std::nullopt, 1);
  ASSERT_EQ(map->mapView()->markerAt(at(1)), std::optional<int>(1));
  EXPECT_EQ(view()->grab().toImage().pixelColor(at(1)), QColor(0xFF, 0x98, 0x00));
  setState(std::nullopt, 3);
  EXPECT_EQ(map->mapView()->markerAt(at(1)), std::optional<int>(3));

  auto* name = map->findChild<QLabel*>("mapHoverName");
  ASSERT_TRUE(name);
  hoverAt(at(0));
  EXPECT_TRUE(name->isVisible());
  // The name, and below it the place's sun.
  EXPECT_EQ(name->text().section(QLatin1Char('\n'), 0, 0), state.webcams()[0].label());
  const QString sunLine = name->text().section(QLatin1Char('\n'), 1);
  EXPECT_TRUE(sunLine.startsWith(QStringLiteral("Day")) || sunLine.startsWith(QStringLiteral("Night")) ||
              sunLine == QStringLiteral("Twilight") || sunLine == QStringLiteral("Midnight sun") ||
              sunLine == QStringLiteral("Polar night"))
      << name->text().toStdString();
  EXPECT_LT(name->geometry().bottom(), at(0).y()) << "above the dot";
  hoverAt(at(0) + QPoint(80, 80));
  EXPECT_FALSE(name->isVisible());
}

TEST_F(WebcamMapPointerTest, TheNightIsShadedOverTheTilesAndThePointerPassesThrough) {
  auto* shade = map->findChild<NightShadeLayer*>("nightShade");
  ASSERT_TRUE(shade);
  EXPECT_TRUE(shade->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(shade->geometry(), map->rect());
  // A clicked dot still reaches the map through the shade.
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(1));
  EXPECT_EQ(selected, (std::vector<int>{1}));

  // The view looks at the evening edge of the day: the point under the sun is clear, the point
  // opposite it on the same parallel is fully shaded.
  const auto sun = sun::subsolarPoint(Clock::instance().now());
  view()->setCamera({sun.lat, sun.lng + 90}, WebcamMap::kMinZoom);
  shade->repaint();
  const auto alphaAt = [&](GeoPoint g) {
    const QPoint p = view()->toScreen(g).toPoint();
    return qAlpha(shade->shade().pixel(p.x() / nightshade::kCell, p.y() / nightshade::kCell));
  };
  EXPECT_EQ(alphaAt({sun.lat, sun.lng}), 0);
  EXPECT_EQ(alphaAt({sun.lat, sun.lng + 180}), int(std::lround(nightshade::kMaxAlpha * 255)));
}

// A marker's menu (right click, or the menu key for the chosen place) stars the place and
// unstars it, in the words of the list's tiles; elsewhere on the map no menu opens.
TEST_F(WebcamMapPointerTest, AMarkersMenuStarsThePlace) {
  auto openMenu = [&](QContextMenuEvent::Reason reason, QPoint pos) -> QMenu* {
    QContextMenuEvent e(reason, pos, view()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view(), &e);
    QMenu* menu = map->findChild<QMenu*>("mapMarkerMenu");
    if (menu) testing::spinUntil([&] { return menu->isVisible(); });
    return menu;
  };
  auto starText = [](QMenu* menu) { return menu->findChild<QAction*>("starAction")->text(); };

  QMenu* menu = openMenu(QContextMenuEvent::Mouse, at(1));
  ASSERT_TRUE(menu);
  EXPECT_EQ(starText(menu), QStringLiteral("Add to favourites"));
  menu->findChild<QAction*>("starAction")->trigger();
  menu->close();
  EXPECT_TRUE(state.isFavourite(state.webcams()[1].uri));
  testing::spinUntil([&] { return !map->findChild<QMenu*>("mapMarkerMenu"); });

  menu = openMenu(QContextMenuEvent::Mouse, at(1));
  ASSERT_TRUE(menu);
  EXPECT_EQ(starText(menu), QStringLiteral("Remove from favourites"));
  menu->close();
  testing::spinUntil([&] { return !map->findChild<QMenu*>("mapMarkerMenu"); });

  // The keyboard's menu key: the chosen place (A).
  menu = openMenu(QContextMenuEvent::Keyboard, QPoint(5, 5));
  ASSERT_TRUE(menu);
  menu->findChild<QAction*>("starAction")->trigger();
  menu->close();
  EXPECT_TRUE(state.isFavourite(state.webcams()[0].uri));
  testing::spinUntil([&] { return !map->findChild<QMenu*>("mapMarkerMenu"); });

  // Far from every dot: nothing.
  EXPECT_FALSE(openMenu(QContextMenuEvent::Mouse, QPoint(5, 5)));
}

TEST_F(WebcamMapPointerTest, ArrowsPanAndPlusMinusZoom) {
  view()->setFocus(Qt::TabFocusReason);
  const GeoPoint start = view()->center();
  QTest::keyClick(view(), Qt::Key_Right);
  EXPECT_NEAR(view()->center().lng, start.lng + TileMapView::kKeyPan / 4096.0 * 360, 1e-6);
  QTest::keyClick(view(), Qt::Key_Left);
  EXPECT_NEAR(view()->center().lng, start.lng, 1e-6);
  QTest::keyClick(view(), Qt::Key_Up);
  EXPECT_GT(view()->center().lat, start.lat);
  QTest::keyClick(view(), Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(view()->zoom(), 5.0);
  QTest::keyClick(view(), Qt::Key_Minus);
  QTest::keyClick(view(), Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(view()->zoom(), 3.0);
  EXPECT_TRUE(selected.empty());
}

TEST_F(WebcamMapTest, FailedTilesAreFetchedAgainAfterTheHoldOrWhenTheServerAnswersAgain) {
  testing::ScopedManualClock clock;
  server.setStatus(503);
  makeMap();
  window.show();
  settle(6);
  const size_t failed = server.requests().size();
  const QImage grey = view()->grab().toImage();
  EXPECT_EQ(grey.pixelColor(5, 5), QColor(224, 224, 224));
  EXPECT_TRUE(view()->showsTilesNotice());
  EXPECT_TRUE(map->findChild<QLabel*>("mapTilesNotice")->isVisible());

  // The server is back: nothing is asked before the 30 s hold is over, then everything is.
  server.setStatus(200);
  clock.clock.advance(29s);
  testing::spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(server.requests().size(), failed);
  clock.clock.advance(1s);
  settle(failed * 2);
  EXPECT_NE(view()->grab().toImage().pixelColor(5, 5), QColor(224, 224, 224)) << "the tiles are drawn";
  EXPECT_FALSE(view()->showsTilesNotice());
  EXPECT_FALSE(map->findChild<QLabel*>("mapTilesNotice")->isVisible());

  // A blip on one tile: the next answer of the same server brings it back at once.
  TileMapView::clearMemoryCache();
  server.clearRequests();
  server.setStatus(503);
  view()->setCamera(view()->center(), 5.0);
  settle(6);
  const size_t blip = server.requests().size();
  server.setStatus(200);
  view()->setCamera(view()->toGeo(QPointF(600, 200)), 5.0);  // half a view on: new tiles come in
  settle(blip + 6);
  std::set<std::string> again;
  const auto all = server.requests();
  for (size_t i = blip; i < all.size(); ++i) again.insert(all[i].path);
  size_t refetched = 0;
  for (size_t i = 0; i < blip; ++i) refetched += again.count(all[i].path);
  EXPECT_GT(refetched, 0u) << "failed tiles still in view are asked for again";
}

}  // namespace
}  // namespace quorvel
