#pragma once
// A slippy map over raster tiles in Spherical Mercator (EPSG:3857): our own widget, since Qt 6
// on the target systems has no tile-map component. It fetches only the tiles in view, a few
// at a time, keeps recent tiles in a bounded memory cache and lets Qt's disk cache keep the
// rest as long as the tile server's cache headers allow. Markers at geographic points are
// drawn by a layer the owner supplies. The world repeats sideways; there is no panning limit.
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace quorvel {

class Timer;

struct GeoPoint {
  double lat = 0.0;
  double lng = 0.0;
  bool operator==(const GeoPoint&) const = default;
};

// Tile maths of Spherical Mercator with 256-pixel tiles. "World pixels" at zoom z run from 0 to
// 256 * 2^z on both axes, x eastwards from longitude -180, y southwards from latitude +85.05.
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

}  // namespace mercator

// What the map draws on top of its tiles: one box per marker, centred on its point.
class MarkerLayer {
 public:
  virtual ~MarkerLayer() = default;
  virtual int markerCount() const = 0;
  virtual GeoPoint markerPoint(int index) const = 0;
  virtual QSizeF markerBox(int index) const = 0;
  // Paints marker `index` with its box centred on `centre` (widget coordinates).
  virtual void paintMarker(QPainter& painter, int index, QPointF centre) const = 0;
  // Whether a pointer at `offset` from the marker's centre is on the marker.
  virtual bool hitMarker(int index, QPointF offset) const = 0;
  // The marker drawn above all others (and found first under the pointer), or -1.
  virtual int topMarker() const { return -1; }
};

class TileMapView : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString urlTemplate;  // e.g. "https://tile.example/{z}/{x}/{y}.png"
    QByteArray userAgent;
    GeoPoint center;
    double zoom = 2.0;
    double minZoom = 0.0;
    double maxZoom = 19.0;
    QColor background = QColor(224, 224, 224);
    int maxParallelRequests = 4;
  };

  explicit TileMapView(Options options, QWidget* parent = nullptr);
  ~TileMapView() override;

  GeoPoint center() const { return center_; }
  double zoom() const { return zoom_; }
  double minZoom() const { return options_.minZoom; }
  double maxZoom() const { return options_.maxZoom; }
  // Changes only the limits (a zoom outside them is pulled inside); the camera stays.
  void setZoomLimits(double minZoom, double maxZoom);
  // Moves the camera (zoom kept within the limits).
  void setCamera(GeoPoint center, double zoom);
  // Zooms by `delta` levels keeping the geographic point under `anchor` where it is.
  void zoomAround(QPointF anchor, double delta);

  // Widget position of a geographic point, in the copy of the world nearest the view's centre.
  QPointF toScreen(GeoPoint point) const;
  // Geographic point under a widget position; longitude folded into [-180, 180).
  GeoPoint toGeo(QPointF position) const;

  // The layer is not owned; it must outlive the view or be replaced first.
  void setMarkerLayer(const MarkerLayer* layer);
  // Repaints marker `index` (all its copies) after its looks changed.
  void updateMarker(int index);
  // Repaints everything the layer draws.
  void updateMarkers();
  // The top-most marker under a widget position, or none.
  std::optional<int> markerAt(QPointF position) const;

  // How far an arrow key pans, in pixels.
  static constexpr int kKeyPan = 64;

  // Tile requests this view has sent and not yet seen answered.
  int requestsInFlight() const { return inFlight_.size(); }
  // Tiles held in memory by all views of the process (they share one cache).
  static int memoryCachedTiles();
  // Drops the tiles held in memory (tests; a low-memory hint).
  static void clearMemoryCache();

 Q_SIGNALS:
  // A click (press and release without a drag) that was not on a marker.
  void mapClicked(quorvel::GeoPoint point);
  void markerClicked(int index);
  // The marker under the pointer changed; -1 when there is none.
  void hoveredMarkerChanged(int index);
  void cameraChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  // Arrows pan, + and - zoom by a level around the centre.
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct PendingTile {
    mercator::TileId id;
    QString url;
  };
  struct Sample {
    QPointF position;
    std::chrono::steady_clock::time_point at;
  };

  int tileZoom() const;
  QPointF centerWorld(double zoom) const;
  void moveCenterByPixels(QPointF delta);
  void cameraMoved();
  void updateWantedTiles();
  void pumpRequests();
  void request(const PendingTile& tile, const QString& url, int hops);
  void tileArrived(QNetworkReply* reply, PendingTile tile, int hops);
  bool drawTile(QPainter& painter, mercator::TileId id, const QRectF& target) const;
  void setHovered(std::optional<int> index);
  void refreshHover();
  void startFrames();
  void stopFramesIfIdle();
  void frame();
  void stopMotion();
  void scheduleRetry();
  void paintFocusRing(QPainter& painter) const;
  // The markers in drawing order: the layer's top marker last.
  QList<int> markerOrder() const;

  Options options_;
  GeoPoint center_;
  double zoom_;
  const MarkerLayer* layer_ = nullptr;

  // Tiles: wanted (in view, not in memory, in order), in flight, recently failed.
  QList<PendingTile> wanted_;
  QHash<QString, QPointer<QNetworkReply>> inFlight_;
  QHash<QString, std::chrono::steady_clock::time_point> failedAt_;  // on the injected clock
  std::unique_ptr<Timer> retry_;  // asks again for failed tiles once their hold is over
  bool tilesDirty_ = true;
  // Tiles of a new zoom level are asked for only once the zoom has rested a moment, so a
  // quick run of wheel steps does not fetch every level it passes.
  int requestedZoom_ = -1;
  int lastTileZoom_ = -1;
  std::chrono::steady_clock::time_point tileZoomChangedAt_;
  QTimer zoomRest_;

  // Pointer.
  std::optional<int> hovered_;
  std::optional<QPointF> pointer_;
  bool pressed_ = false;
  bool dragging_ = false;
  bool doubleTapZoom_ = false;
  QPointF pressPosition_;
  QPointF lastPosition_;
  double dragZoomStart_ = 0.0;
  QList<Sample> samples_;
  // A click on the map waits for the double-click interval: a double click zooms and must not
  // also pick a location.
  std::unique_ptr<Timer> pendingClick_;

  // Motion after the pointer lets go: a fling, or an animated zoom.
  std::unique_ptr<Timer> frames_;
  QPointF flingVelocity_;  // pixels per second
  struct ZoomAnimation {
    double from = 0.0;
    double to = 0.0;
    QPointF anchor;
    std::chrono::steady_clock::time_point start;
  };
  std::optional<ZoomAnimation> zoomAnimation_;
  std::chrono::steady_clock::time_point lastFrame_;
};

}  // namespace quorvel
