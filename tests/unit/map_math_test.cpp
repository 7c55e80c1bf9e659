// Tile maths of the 2-D map, the nearest-location rule and the 3-D map's page text.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <cmath>
#include <limits>

#include "app/map/map_math.h"
#include "app/widgets/map3d_view.h"
#include "app/widgets/webcam_map.h"

namespace quorvel {
namespace {

using mercator::TileId;

// Published tile numbers (OpenStreetMap's slippy-map tile names) as the independent oracle.
struct ProjectionCase {
  double lat, lng;
  int zoom;
  int tileX, tileY;
};

TEST(MercatorTest, ProjectsKnownPlacesOntoTheirPublishedTiles) {
  const ProjectionCase cases[] = {
      {51.5074, -0.1278, 10, 511, 340},   // London
      {52.52, 13.405, 12, 2200, 1343},    // Berlin
      {39.0, -98.0, 4, 3, 6},             // the map's default centre
      {-33.8688, 151.2093, 8, 235, 153},  // Sydney: south and east
      {0.0, 0.0, 1, 1, 1},                // the origin is the corner of four tiles
      {85.0511, -180.0, 5, 0, 0},         // north-west corner of the world
      {-85.0511, 179.9999, 5, 31, 31},    // south-east corner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lat << "," << c.lng << " z" << c.zoom);
    const QPointF p = mercator::project({c.lat, c.lng}, c.zoom);
    EXPECT_EQ(int(std::floor(p.x() / 256)), c.tileX);
    EXPECT_EQ(int(std::floor(p.y() / 256)), c.tileY);
    const GeoPoint back = mercator::unproject(p, c.zoom);
    EXPECT_NEAR(back.lat, c.lat, 1e-9);
    EXPECT_NEAR(back.lng, c.lng, 1e-9);
  }
  // The world at zoom 0 is one 256-pixel tile with the equator and meridian 0 in its middle.
  EXPECT_EQ(mercator::worldSize(0), 256.0);
  EXPECT_EQ(mercator::worldSize(4.5), 256.0 * std::exp2(4.5));
  const QPointF middle = mercator::project({0, 0}, 0);
  EXPECT_DOUBLE_EQ(middle.x(), 128.0);
  EXPECT_NEAR(middle.y(), 128.0, 1e-9);
  // Beyond the projection's limit the latitude is held at the world's edge.
  EXPECT_NEAR(mercator::project({89.9, 0}, 0).y(), 0.0, 1e-9);
  EXPECT_NEAR(mercator::project({-89.9, 0}, 0).y(), 256.0, 1e-9);
}

TEST(MercatorTest, WrapsLongitudeIntoOneWorld) {
  const std::pair<double, double> cases[] = {{0, 0},      {179.5, 179.5}, {180, -180}, {-180, -180},
                                             {190, -170}, {-190, 170},    {540, -180}, {-725, -5}};
  for (const auto& [in, out] : cases) EXPECT_DOUBLE_EQ(mercator::wrapLongitude(in), out) << in;
}

TEST(MercatorTest, ListsTheTilesInViewNearestFirstWrappingColumnsOnly) {
  // A 600 x 400 view on the default centre at zoom 4: columns 2-4, rows 5-6.
  const QPointF c = mercator::project({39, -98}, 4);
  QList<TileId> tiles = mercator::tilesCovering(QRectF(c - QPointF(300, 200), QSizeF(600, 400)), 4);
  ASSERT_EQ(tiles.size(), 6);
  EXPECT_EQ(tiles.first(), (TileId{4, 3, 6}));  // the tile under the centre comes first
  for (int x : {2, 3, 4})
    for (int y : {5, 6}) EXPECT_TRUE(tiles.contains(TileId{4, x, y})) << x << "/" << y;

  // Across the date line the columns wrap: at zoom 2 columns -1 and 4 are 3 and 0.
  tiles = mercator::tilesCovering(QRectF(-100, 300, 1250, 10), 2);
  QList<int> columns;
  for (const auto& t : tiles) columns.append(t.x);
  std::sort(columns.begin(), columns.end());
  EXPECT_EQ(columns, (QList<int>{0, 1, 2, 3}));  // a view wider than the world lists each once

  // Rows above and below the world are left out.
  tiles = mercator::tilesCovering(QRectF(0, -500, 256, 2000), 2);
  for (const auto& t : tiles) {
    EXPECT_GE(t.y, 0);
    EXPECT_LE(t.y, 3);
  }
  EXPECT_EQ(tiles.size(), 4);
  EXPECT_TRUE(mercator::tilesCovering(QRectF(0, -600, 256, 500), 2).isEmpty());
}

TEST(MercatorTest, AnyInputGivesFiniteGeometryAndBoundedTileLoops) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf, -inf, 1e300, -1e300}) {
    SCOPED_TRACE(bad);
    for (const GeoPoint p : {GeoPoint{bad, 8.5}, GeoPoint{47.4, bad}, GeoPoint{bad, bad}}) {
      for (const double zoom : {2.0, bad}) {
        const QPointF w = mercator::project(p, zoom);
        EXPECT_TRUE(std::isfinite(w.x()) && std::isfinite(w.y()));
        const GeoPoint back = mercator::unproject(w, zoom);
        EXPECT_TRUE(std::isfinite(back.lat) && std::isfinite(back.lng));
      }
    }
    const GeoPoint back = mercator::unproject(QPointF(bad, bad), 3.0);
    EXPECT_TRUE(std::isfinite(back.lat) && std::isfinite(back.lng));
    EXPECT_TRUE(std::isfinite(mercator::wrapLongitude(bad)));
    EXPECT_LE(mercator::tilesCovering(QRectF(bad, 0, 800, 600), 3).size(), 8 * 8);
    EXPECT_LE(mercator::tilesCovering(QRectF(0, 0, bad, 600), 3).size(), 8 * 8);
  }
  // A rectangle of absurd size lists each tile of the world at most once, and at most a
  // bounded number of columns for the view.
  EXPECT_EQ(mercator::tilesCovering(QRectF(-1e300, -1e300, 2e300, 2e300), 2).size(), 16);
  const auto span = mercator::tileSpan(QRectF(-1e300, 0, 2e300, 256), 30);
  ASSERT_TRUE(span);
  EXPECT_LE(span->x1 - span->x0 + 1, mercator::kMaxTileColumns);
  EXPECT_FALSE(mercator::tileSpan(QRectF(nan, 0, 10, 10), 3));
}

TEST(MercatorTest, FillsTheTileTemplate) {
  EXPECT_EQ(mercator::tileUrl(QStringLiteral("https://tile.example/{z}/{x}/{y}.png"), {12, 2200, 1343}),
            QStringLiteral("https://tile.example/12/2200/1343.png"));
}

TEST(MercatorTest, FoldsOffsetsToTheNearestCopyOfTheWorld) {
  // {dx, world size, expected}: the result lies in [-size/2, size/2).
  const double cases[][3] = {
      {0, 1024, 0},      {100, 1024, 100}, {511, 1024, 511},   {512, 1024, -512},       {-512, 1024, -512},
      {-513, 1024, 511}, {1100, 1024, 76}, {-1100, 1024, -76}, {5 * 1024 + 3, 1024, 3}, {700, 256, -68},
  };
  for (const auto& [dx, size, expected] : cases)
    EXPECT_DOUBLE_EQ(mercator::nearestCopyOffset(dx, size), expected) << dx;

  // A camera stays within the projection's latitudes and one world's longitudes.
  const std::pair<GeoPoint, GeoPoint> camera[] = {
      {{47.4, 8.5}, {47.4, 8.5}},
      {{89.0, 190.0}, {mercator::kMaxLatitude, -170.0}},
      {{-90.0, -180.0}, {-mercator::kMaxLatitude, -180.0}},
      {{0.0, 180.0}, {0.0, -180.0}},
  };
  for (const auto& [in, out] : camera) {
    const GeoPoint got = mercator::clampToWorld(in);
    EXPECT_DOUBLE_EQ(got.lat, out.lat) << in.lat << "," << in.lng;
    EXPECT_DOUBLE_EQ(got.lng, out.lng) << in.lat << "," << in.lng;
  }
}

TEST(MercatorTest, PicksTheTileZoomWithinTheLimits) {
  struct Case {
    double zoom, min, max;
    int expected;
  };
  const Case cases[] = {
      {4.0, 0, 19, 4},     {4.49, 0, 19, 4},  {4.5, 0, 19, 5},
      {0.2, 0, 19, 0},     {-3.0, -5, 19, 0},  // never a level below the world's one tile
      {2.6, 2.5, 4, 3},                        // the lowest whole level within fractional limits
      {18.7, 0, 18.5, 18}, {7.0, 9, 9, 9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mercator::tileZoom(c.zoom, c.min, c.max), c.expected) << c.zoom << " in " << c.min << "-" << c.max;
}

TEST(MercatorTest, ConvertsBetweenTheViewAndTheWorld) {
  // A 600 x 400 view at its own tile zoom spans its size in world pixels around the centre.
  const QPointF c4 = mercator::project({39, -98}, 4);
  EXPECT_EQ(mercator::viewWorldRect({39, -98}, 4.0, 4, QSizeF(600, 400)),
            QRectF(c4 - QPointF(300, 200), QSizeF(600, 400)));
  // Half a level above its tiles the view shows fewer tile pixels, scaled up by 2^0.5.
  const QRectF between = mercator::viewWorldRect({39, -98}, 4.5, 4, QSizeF(600, 400));
  EXPECT_NEAR(between.width(), 600 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(between.height(), 400 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(between.center().x(), c4.x(), 1e-9);
  EXPECT_NEAR(between.center().y(), c4.y(), 1e-9);

  // Zooming about an anchor keeps the world point under it in place on the screen.
  struct ZoomCase {
    GeoPoint center;
    double from, to;
    QPointF anchor;  // from the view's centre
  };
  const ZoomCase cases[] = {
      {{39, -98}, 4, 5, {0, 0}},           {{39, -98}, 4, 5, {200, -100}},
      {{47.4, 8.5}, 12, 9.5, {-300, 150}}, {{0, 179}, 6, 7, {250, 0}},  // the new centre crosses the date line
      {{60, 20}, 3.25, 3.75, {-120, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.center.lat << "," << c.center.lng << " z" << c.from << "->" << c.to);
    const GeoPoint under = mercator::unproject(mercator::project(c.center, c.from) + c.anchor, c.from);
    const GeoPoint moved = mercator::zoomedCenter(c.center, c.from, c.to, c.anchor);
    EXPECT_GE(moved.lng, -180.0);
    EXPECT_LT(moved.lng, 180.0);
    const QPointF p = mercator::project(under, c.to), m = mercator::project(moved, c.to);
    const double size = mercator::worldSize(c.to);
    EXPECT_NEAR(mercator::nearestCopyOffset(p.x() - m.x(), size), c.anchor.x(), 1e-6);
    EXPECT_NEAR(p.y() - m.y(), c.anchor.y(), 1e-6);
  }
  // Without an anchor offset the centre stays put.
  const GeoPoint same = mercator::zoomedCenter({47.4, 8.5}, 3, 11, {0, 0});
  EXPECT_NEAR(same.lat, 47.4, 1e-9);
  EXPECT_NEAR(same.lng, 8.5, 1e-9);
}

struct NearestCase {
  const char* name;
  QList<std::pair<double, double>> places;  // lat, lng
  GeoPoint click;
  std::optional<int> expected;
};

TEST(NearestLocationTest, PicksByPlainDegreeDistance) {
  const NearestCase cases[] = {
      {"empty catalogue", {}, {10, 10}, std::nullopt},
      {"one location, however far", {{-40, 170}}, {60, -120}, 0},
      {"nearest of three", {{0, 0}, {10, 10}, {20, 20}}, {11, 9}, 1},
      {"tie keeps the earlier", {{0, 10}, {0, -10}, {10, 0}}, {0, 0}, 0},
      {"tie with a later exact copy", {{5, 5}, {1, 1}, {1, 1}}, {1, 1}, 1},
      // 179 to -179 is 358 degrees: no wrap at the date line.
      {"no wrap at the date line", {{0, -179}, {0, 170}}, {0, 179}, 1},
      // Degrees are not corrected for latitude: 3 degrees of longitude near the pole still
      // count more than 2 of latitude.
      {"no meridian convergence", {{80, 3}, {82, 0}}, {80, 0}, 1},
  };
  for (const auto& c : cases) {
    QList<Webcam> webcams;
    for (const auto& [lat, lng] : c.places)
      webcams.append(Webcam{QStringLiteral("p"), QStringLiteral("u"), lat, lng, 2500});
    EXPECT_EQ(nearestWebcam(webcams, c.click), c.expected) << c.name;
  }
}

TEST(Map3DPageTest, WritesCoordinatesAsTheShortestExactDecimal) {
  const std::pair<double, const char*> cases[] = {
      {39, "39.0"},         {-98, "-98.0"},
      {0, "0.0"},           {-0.0, "-0.0"},
      {47.3769, "47.3769"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},  {-179.99999, "-179.99999"},
      {12.5, "12.5"},
  };
  for (const auto& [value, text] : cases) {
    const QString written = Map3DView::coordinateText(value);
    EXPECT_EQ(written, QString::fromLatin1(text)) << value;
    EXPECT_EQ(written.toDouble(), value) << "reads back";
  }
}

TEST(Map3DPageTest, BuildsThePageAroundThe3DElementAndTheLoader) {
  qputenv("QUORVEL_MAPS_LOADER_BASE_URL", "http://127.0.0.1:9/");
  Map3DConfig config;
  config.lat = 46.0207;
  config.lng = 7.7491;
  config.range = 3200;
  config.apiKey = QStringLiteral("ab+c/d=e f&g'h");
  const QString page = Map3DView::html(config);
  qunsetenv("QUORVEL_MAPS_LOADER_BASE_URL");

  EXPECT_TRUE(page.startsWith(QStringLiteral("<!doctype html>")));
  EXPECT_TRUE(page.contains(QStringLiteral("<meta charset=\"utf-8\">")));
  EXPECT_TRUE(page.contains(QStringLiteral("inset: 0")));
  EXPECT_TRUE(page.contains(QStringLiteral("#0a0f1e")));
  EXPECT_TRUE(page.contains(
      QStringLiteral("<gmp-map-3d id=\"map\" center=\"46.0207,7.7491\" range=\"3200\" tilt=\"45\" heading=\"45\" "
                     "mode=\"hybrid\" gesture-handling=\"auto\" default-ui-hidden></gmp-map-3d>")));
  // The page functions come before the loader, which calls back into them.
  const qsizetype functions = page.indexOf(QStringLiteral("function __qvlStart"));
  const qsizetype loader = page.indexOf(QStringLiteral("<script async src=\""));
  ASSERT_GE(functions, 0);
  ASSERT_GT(loader, functions);
  EXPECT_TRUE(page.contains(QStringLiteral("function __qvlFail")));
  EXPECT_TRUE(page.contains(QStringLiteral("qvl.postMessage('ready')")));
  EXPECT_TRUE(page.contains(QStringLiteral("qvl.postMessage('error')")));
  EXPECT_TRUE(page.contains(QStringLiteral("onerror=\"__qvlFail()\"")));

  // The loader address, read back the way a browser reads the attribute.
  const QRegularExpression src(QStringLiteral("<script async src=\"([^\"]*)\""));
  const QString url = src.match(page).captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  EXPECT_EQ(url, QStringLiteral("http://127.0.0.1:9/maps/api/js?loading=async&key=ab%2Bc%2Fd%3De%20f%26g'h"
                                "&libraries=maps3d&callback=__qvlStart"));
  EXPECT_EQ(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded), config.apiKey);
}

TEST(Map3DPageTest, WritesWholeNumbersAndTheDefaultPlace) {
  Map3DConfig config;  // 39, -98, 2500, no key
  const QString page = Map3DView::html(config);
  EXPECT_TRUE(page.contains(QStringLiteral("center=\"39.0,-98.0\" range=\"2500\"")));
  EXPECT_TRUE(page.contains(QStringLiteral("?loading=async&amp;key=&amp;libraries=maps3d&amp;callback=__qvlStart\"")));
}

TEST(Map3DPageTest, ReloadsOnlyForAnotherPlaceOrKey) {
  Map3DConfig a;
  a.apiKey = QStringLiteral("k");
  Map3DConfig b = a;
  b.hidden = true;
  EXPECT_TRUE(a.samePage(b));
  for (auto change : {+[](Map3DConfig& c) { c.lat += 0.001; }, +[](Map3DConfig& c) { c.lng = 7; },
                      +[](Map3DConfig& c) { c.range = 2501; }, +[](Map3DConfig& c) { c.apiKey += 'x'; }}) {
    Map3DConfig other = a;
    change(other);
    EXPECT_FALSE(a.samePage(other));
  }
}

}  // namespace
}  // namespace quorvel
