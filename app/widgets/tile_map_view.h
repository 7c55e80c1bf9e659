#pragma once
// A slippy map over raster tiles in Spherical Mercator (EPSG:3857): our own widget, since Qt 6
// on the target systems has no tile-map component. The view paints and handles input; it tells
// its tile source which tiles are in view and draws what the source holds. Markers at
// geographic points are drawn by a layer the owner supplies. The world repeats sideways; there
// is no panning limit.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "app/map/map_math.h"

namespace quorvel {

class Timer;
class TileSource;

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
    GeoPoint center;
    double zoom = 2.0;
    double minZoom = 0.0;
    double maxZoom = 19.0;
    QColor background = QColor(224, 224, 224);
    // Laid over every tile drawn (the dark scheme dims the bright map with it); none by default.
    QColor tileVeil = Qt::transparent;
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

  // What an empty map says when its tiles could not be fetched, and whether it should say it
  // now (no tile in view and the tiles failing).
  static QString tilesNotice() { return QStringLiteral("Map tiles could not be loaded (no network?)"); }
  bool showsTilesNotice() const { return tilesNoticeShown_; }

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
  int requestsInFlight() const;
  // Tiles held in memory by all views of the process (they share one cache).
  static int memoryCachedTiles();
  // Drops the tiles held in memory (tests; a low-memory hint).
  static void clearMemoryCache();

 Q_SIGNALS:
  void tilesNoticeChanged(bool shown);
  // A click (press and release without a drag) that was not on a marker.
  void mapClicked(quorvel::GeoPoint point);
  void markerClicked(int index);
  // The context menu asked for on a marker (right click, or the keyboard's menu key for the
  // top marker), to open at `globalPos`.
  void markerMenuRequested(int index, QPoint globalPos);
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
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  // Arrows pan, + and - zoom by a level around the centre.
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Sample {
    QPointF position;
    std::chrono::steady_clock::time_point at;
  };

  int tileZoom() const;
  QPointF centerWorld(double zoom) const;
  void moveCenterByPixels(QPointF delta);
  void cameraMoved();
  void updateWantedTiles();
  void tilesChanged();
  bool drawTile(QPainter& painter, mercator::TileId id, const QRectF& target) const;
  void setHovered(std::optional<int> index);
  void refreshHover();
  void startFrames();
  void stopFramesIfIdle();
  void frame();
  void stopMotion();
  void paintFocusRing(QPainter& painter) const;
  // The markers in drawing order: the layer's top marker last.
  QList<int> markerOrder() const;

  Options options_;
  GeoPoint center_;
  double zoom_;
  const MarkerLayer* layer_ = nullptr;

  std::unique_ptr<TileSource> tiles_;
  // The tiles in view must be told to the source again (camera, size or the source changed).
  bool tilesDirty_ = true;
  bool tilesNoticeShown_ = false;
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
