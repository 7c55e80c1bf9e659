#pragma once
// Map maths of the 2-D map: Spherical Mercator (EPSG:3857) with 256-pixel tiles, longitude
// wrap, the tiles covering a view and the conversions between a view and the world. Pure
// functions over plain values: no widgets, no network.
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace quorvel {

struct GeoPoint {
  double lat = 0.0;
  double lng = 0.0;
  bool operator==(const GeoPoint&) const = default;
};

// "World pixels" at zoom z run from 0 to 256 * 2^z on both axes, x eastwards from longitude
// -180, y southwards from latitude +85.05.
namespace mercator {

inline constexpr int kTileSize = 256;
inline constexpr double kMaxLatitude = 85.05112877980659;

struct TileId {
  int z = 0;
  int x = 0;
  int y = 0;
  bool operator==(const TileId&) const = default;
};

// Every function here takes any input: a coordinate, zoom or world pixel that is not finite
// counts as 0, so a bad catalogue entry or a broken gesture never reaches the tile loops.
double worldSize(double zoom);
// Latitude is clamped to the projection's limits; longitude is not wrapped.
QPointF project(GeoPoint point, double zoom);
GeoPoint unproject(QPointF worldPixel, double zoom);
// Longitude folded into [-180, 180).
double wrapLongitude(double lng);
// Latitude held within the projection's limits and longitude folded: where a camera may be.
GeoPoint clampToWorld(GeoPoint point);
// A horizontal distance in world pixels folded into [-size/2, size/2): the way to the nearest
// copy of a point in a world that repeats sideways every `size` pixels.
double nearestCopyOffset(double dx, double size);
// Tile columns and rows (inclusive) that a rectangle of world pixels at zoom z touches: rows
// clipped to the world, columns not wrapped and at most kMaxTileColumns of them. None for an
// empty or non-finite rectangle or a zoom outside 0-30.
struct TileSpan {
  qint64 x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};
inline constexpr qint64 kMaxTileColumns = 4096;
std::optional<TileSpan> tileSpan(const QRectF& worldRect, int z);
// The tiles at integer zoom z that cover a rectangle of world pixels at that zoom, the nearest
// to the rectangle's centre first. Columns wrap around the world; rows outside it are left out.
QList<TileId> tilesCovering(const QRectF& worldRect, int z);
// "{z}", "{x}" and "{y}" of the template replaced.
QString tileUrl(const QString& urlTemplate, TileId tile);

// The integer zoom whose tiles a view at `zoom` draws: the nearest level within the limits
// (never below 0).
int tileZoom(double zoom, double minZoom, double maxZoom);
// The rectangle of world pixels at tile zoom `z` that a view of `viewSize` widget pixels shows
// when centred on `center` at the (fractional) `zoom`.
QRectF viewWorldRect(GeoPoint center, double zoom, int z, QSizeF viewSize);
// The centre after zooming from `zoom` to `target` so that the point `anchorOffset` widget
// pixels from the view's centre stays where it is on the screen.
GeoPoint zoomedCenter(GeoPoint center, double zoom, double target, QPointF anchorOffset);

}  // namespace mercator
}  // namespace quorvel
