/*
 * Converts between coordinates and world pixels, and works out which tiles fill a view. A view
 * becomes a rectangle of pixels at an integer tile zoom, that rectangle a span of columns and
 * rows, and the span a list ordered by distance from the centre. Columns stay unwrapped until the
 * list is built, so a view across the date line remains one continuous range. Nothing is kept
 * between calls.
 */
#include "app/map/map_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {

namespace mercator {

namespace {
double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }
}  // namespace

// The clamp keeps the size finite and above zero, which unproject relies on when it divides by it.
// Zoom 3 gives 256 * 8 = 2048.
double worldSize(double zoom) { return kTileSize * std::exp2(std::clamp(finiteOr0(zoom), -8.0, 40.0)); }

QPointF project(GeoPoint point, double zoom) {
  const double lat = std::clamp(finiteOr0(point.lat), -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
  const double size = worldSize(zoom);
  // Far-off longitudes fold first, so the pixel stays a sane finite number.
  const double lng = point.lng >= -540.0 && point.lng <= 540.0 ? point.lng : wrapLongitude(point.lng);
  const double x = (lng + 180.0) / 360.0 * size;
  const double y = (1.0 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2.0 * size;
  return {x, y};
}

// Reverses project with atan(sinh(n)). Pixels outside the world are accepted: x past the size
// gives a longitude above 180, so callers needing a camera position pass the result through
// clampToWorld.
GeoPoint unproject(QPointF worldPixel, double zoom) {
  const double size = worldSize(zoom);
  const double lng = finiteOr0(worldPixel.x()) / size * 360.0 - 180.0;
  const double n = std::numbers::pi * (1.0 - 2.0 * finiteOr0(worldPixel.y()) / size);
  const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
  return {finiteOr0(lat), finiteOr0(lng)};
}

double wrapLongitude(double lng) {
  if (!std::isfinite(lng)) return 0.0;
  // fmod keeps the sign of its input, hence the correction below: -190 gives -10, then 350, and
  // returns 170.
  double w = std::fmod(lng + 180.0, 360.0);
  if (w < 0) w += 360.0;
  // fmod of a tiny negative value can round up to exactly 360.
  if (w >= 360.0) w -= 360.0;
  return w - 180.0;
}

GeoPoint clampToWorld(GeoPoint point) {
  return {std::clamp(point.lat, -kMaxLatitude, kMaxLatitude), wrapLongitude(point.lng)};
}

// With a size of 1024, a dx of 900 becomes -124: the copy to the left is closer. The size must be
// positive.
double nearestCopyOffset(double dx, double size) {
  double d = std::fmod(dx, size);
  if (d < -size / 2) d += size;
  if (d >= size / 2) d -= size;
  return d;
}

std::optional<TileSpan> tileSpan(const QRectF& worldRect, int z) {
  if (z < 0 || z > 30 || worldRect.isEmpty()) return std::nullopt;
  const double left = worldRect.left(), right = worldRect.right();
  const double top = worldRect.top(), bottom = worldRect.bottom();
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom))
    return std::nullopt;
  const double n = double(qint64(1) << z);
  // Bounds are settled in floating point before any conversion to an integer.
  auto index = [](double worldPixel, bool up) {
    // A far edge lying exactly on a tile boundary must not pull in the next tile: 512 gives index
    // 1 as a right edge but 2 as a left edge.
    const double t = (up ? std::ceil(worldPixel / kTileSize) - 1 : std::floor(worldPixel / kTileSize));
    return std::clamp(t, -4.0 * 1073741824.0, 4.0 * 1073741824.0);
  };
  TileSpan span;
  const double x0 = index(left, false);
  const double x1 = std::min(index(right, true), x0 + double(kMaxTileColumns) - 1);
  const double y0 = std::max(0.0, index(top, false));
  const double y1 = std::min(n - 1, index(bottom, true));
  // Also catches a rectangle wholly above or below the world, whose clipped rows cross over.
  if (x1 < x0 || y1 < y0) return std::nullopt;
  span.x0 = qint64(x0);
  span.x1 = qint64(x1);
  span.y0 = qint64(y0);
  span.y1 = qint64(y1);
  return span;
}

QList<TileId> tilesCovering(const QRectF& worldRect, int z) {
  QList<TileId> out;
  const std::optional<TileSpan> span = tileSpan(worldRect, z);
  if (!span) return out;
  const qint64 n = qint64(1) << z;
  const qint64 x0 = span->x0, y0 = span->y0, y1 = span->y1;
  // A view wider than the world would list the same tile more than once.
  const qint64 columns = std::min<qint64>(span->x1 - x0 + 1, n);
  const QPointF mid = worldRect.center();
  struct Entry {
    TileId id;
    double distance;
  };
  QList<Entry> entries;
  for (qint64 y = y0; y <= y1; ++y)
    for (qint64 i = 0; i < columns; ++i) {
      const qint64 x = x0 + i;
      // Distance uses the unwrapped column, so a tile past the date line is ranked by where it
      // appears in the view.
      const double dx = (x + 0.5) * kTileSize - mid.x();
      const double dy = (y + 0.5) * kTileSize - mid.y();
      // The remainder of a negative column is negative, so n is added before the second one:
      // column -1 of 4 becomes 3.
      const int wrapped = int(((x % n) + n) % n);
      entries.append({{z, wrapped, int(y)}, dx * dx + dy * dy});
    }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
  for (const Entry& e : entries) out.append(e.id);
  return out;
}

QString tileUrl(const QString& urlTemplate, TileId tile) {
  QString url = urlTemplate;
  url.replace(QLatin1String("{z}"), QString::number(tile.z));
  url.replace(QLatin1String("{x}"), QString::number(tile.x));
  url.replace(QLatin1String("{y}"), QString::number(tile.y));
  return url;
}

int tileZoom(double zoom, double minZoom, double maxZoom) {
  const int lo = std::max(0, int(std::ceil(minZoom)));
  const int hi = int(std::floor(maxZoom));
  // When no integer lies between the limits, lo wins and clamp still gets an ordered range: 3.2 to
  // 3.8 gives 4.
  return std::clamp(int(std::lround(zoom)), lo, std::max(lo, hi));
}

QRectF viewWorldRect(GeoPoint center, double zoom, int z, QSizeF viewSize) {
  // Widget pixels per world pixel: zoom 5 drawn from level 4 tiles gives 2, so an 800 pixel wide
  // view spans 400.
  const double scale = std::exp2(zoom - z);
  const QPointF c = project(center, z);
  const QPointF half(viewSize.width() / 2.0 / scale, viewSize.height() / 2.0 / scale);
  return QRectF(c - half, c + half);
}

GeoPoint zoomedCenter(GeoPoint center, double zoom, double target, QPointF anchorOffset) {
  // The world point under the anchor keeps its place on the screen.
  const QPointF anchorWorld = project(center, zoom) + anchorOffset;
  // One level in, a centre at 1000 with an anchor at +100 moves to 1100 * 2 - 100 = 2100, leaving
  // the anchor's point 100 pixels away.
  const QPointF newCenterWorld = anchorWorld * std::exp2(target - zoom) - anchorOffset;
  return clampToWorld(unproject(newCenterWorld, target));
}

}  // namespace mercator
}  // namespace quorvel
