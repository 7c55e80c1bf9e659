#include "app/widgets/tile_map_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/map/tile_source.h"
#include "app/platform/clock.h"

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using mercator::kTileSize;
using mercator::TileId;
using SteadyTime = std::chrono::steady_clock::time_point;

// About 60 frames a second. The motion code measures the real time between frames, so this
// interval affects smoothness but not speed.
constexpr auto kFrame = 16ms;
constexpr auto kZoomAnimation = 200ms;
constexpr auto kZoomRest = 150ms;
// Markers may draw a little beyond their box (a soft shadow); repaints cover that much more.
constexpr double kMarkerSlack = 12.0;

}  // namespace

// The class declares options_ before center_ and zoom_, so it is filled first and both can read
// from it; the parameter itself has been moved from by then.
TileMapView::TileMapView(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), center_(options_.center), zoom_(options_.zoom) {
  // std::clamp requires a lower bound that is not above the upper one, so reversed limits are
  // swapped before anything is clamped to them.
  if (options_.maxZoom < options_.minZoom) std::swap(options_.minZoom, options_.maxZoom);
  zoom_ = std::clamp(zoom_, options_.minZoom, options_.maxZoom);
  center_ = mercator::clampToWorld(center_);
  options_.maxParallelRequests = std::max(1, options_.maxParallelRequests);
  tiles_ = std::make_unique<TileSource>(TileSource::Options{options_.urlTemplate, options_.maxParallelRequests});
  connect(tiles_.get(), &TileSource::changed, this, &TileMapView::tilesChanged);
  // Without tracking, Qt sends move events only while a button is held, and hovering over markers
  // would go unnoticed.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::OpenHandCursor);
  setMinimumSize(64, 64);
  // Starts from the real level, so that the first camera move within the same level does not count
  // as a level change.
  lastTileZoom_ = tileZoom();
  zoomRest_.setSingleShot(true);
  connect(&zoomRest_, &QTimer::timeout, this, [this]() {
    tilesDirty_ = true;
    update();
  });
}

// TileSource is only forward-declared in the header, so the unique_ptr to it has to be destroyed
// here, where the type is complete.
TileMapView::~TileMapView() {
  frames_.reset();
  // The source aborts what it still waits for; this view must not hear it any more.
  disconnect(tiles_.get(), nullptr, this, nullptr);
  tiles_.reset();
}

// With limits 3 to 10, a zoom of 12 becomes 10 and cameraChanged fires; a zoom of 5 stays and
// nothing is signalled.
void TileMapView::setZoomLimits(double minZoom, double maxZoom) {
  if (maxZoom < minZoom) std::swap(minZoom, maxZoom);
  options_.minZoom = minZoom;
  options_.maxZoom = maxZoom;
  const double clamped = std::clamp(zoom_, minZoom, maxZoom);
  if (clamped != zoom_) {
    zoom_ = clamped;
    cameraMoved();
  }
}

void TileMapView::setCamera(GeoPoint center, double zoom) {
  center_ = mercator::clampToWorld(center);
  // A zoom that is not a number keeps the current one.
  if (std::isfinite(zoom)) zoom_ = std::clamp(zoom, options_.minZoom, options_.maxZoom);
  cameraMoved();
}

// At a limit the clamped target equals the current zoom and the call returns without a repaint or
// a signal. A delta that is not a number passes through the clamp and is stopped by the isfinite
// test, before it can reach the centre.
void TileMapView::zoomAround(QPointF anchor, double delta) {
  const double target = std::clamp(zoom_ + delta, options_.minZoom, options_.maxZoom);
  if (!std::isfinite(target) || target == zoom_) return;
  center_ = mercator::zoomedCenter(center_, zoom_, target, anchor - QPointF(width() / 2.0, height() / 2.0));
  zoom_ = target;
  cameraMoved();
}

QPointF TileMapView::centerWorld(double zoom) const { return mercator::project(center_, zoom); }

// Only the horizontal difference is folded, since the world repeats sideways but not vertically.
// In a world 1024 pixels wide, a point 900 to the right of the centre is placed 124 to its left,
// where its nearest copy lies.
QPointF TileMapView::toScreen(GeoPoint point) const {
  const double size = mercator::worldSize(zoom_);
  const QPointF c = centerWorld(zoom_);
  const QPointF p = mercator::project(point, zoom_);
  return {width() / 2.0 + mercator::nearestCopyOffset(p.x() - c.x(), size), height() / 2.0 + (p.y() - c.y())};
}

GeoPoint TileMapView::toGeo(QPointF position) const {
  const QPointF world = centerWorld(zoom_) + (position - QPointF(width() / 2.0, height() / 2.0));
  GeoPoint g = mercator::unproject(world, zoom_);
  g.lng = mercator::wrapLongitude(g.lng);
  return g;
}

// The delta is how far the picture moves, so the centre moves the other way: a drag to the right,
// or the left arrow key, takes the view west.
void TileMapView::moveCenterByPixels(QPointF delta) {
  const QPointF world = centerWorld(zoom_) - delta;
  center_ = mercator::clampToWorld(mercator::unproject(world, zoom_));
  cameraMoved();
}

// Call this after center_ and zoom_ have their new values, because the hover test and the slots of
// cameraChanged read them. The time is noted only when the whole tile level changes;
// updateWantedTiles() measures the rest period from it, so each further level crossed starts the
// wait afresh.
void TileMapView::cameraMoved() {
  const int z = tileZoom();
  if (z != lastTileZoom_) {
    lastTileZoom_ = z;
    tileZoomChangedAt_ = std::chrono::steady_clock::now();
  }
  tilesDirty_ = true;
  update();
  refreshHover();
  Q_EMIT cameraChanged();
}

// ---- Markers ---------------------------------------------------------------------------------

void TileMapView::setMarkerLayer(const MarkerLayer* layer) {
  layer_ = layer;
  update();
  refreshHover();
}

void TileMapView::updateMarker(int index) {
  if (!layer_ || index < 0 || index >= layer_->markerCount()) return;
  const QSizeF box = layer_->markerBox(index);
  const QPointF p = toScreen(layer_->markerPoint(index));
  const double size = mercator::worldSize(zoom_);
  // The nearest copy and its neighbours cover every copy a view can show at sane widths.
  for (int k = -1; k <= 1; ++k) {
    const QPointF at = p + QPointF(k * size, 0);
    const QRectF r = QRectF(at.x() - box.width() / 2, at.y() - box.height() / 2, box.width(), box.height())
                         .adjusted(-kMarkerSlack, -kMarkerSlack, kMarkerSlack, kMarkerSlack);
    if (r.intersects(rect())) update(r.toAlignedRect());
  }
}

void TileMapView::updateMarkers() { update(); }

// Walks the drawing order backwards, so the marker painted last wins where several overlap. The
// cheap box test comes first, and hitMarker() then decides the exact shape; anything drawn outside
// the box, such as a shadow, cannot be hit.
std::optional<int> TileMapView::markerAt(QPointF position) const {
  if (!layer_) return std::nullopt;
  const double size = mercator::worldSize(zoom_);
  const QList<int> order = markerOrder();
  for (auto it = order.crbegin(); it != order.crend(); ++it) {
    const int i = *it;
    const QPointF p = toScreen(layer_->markerPoint(i));
    const QPointF offset(mercator::nearestCopyOffset(position.x() - p.x(), size), position.y() - p.y());
    const QSizeF box = layer_->markerBox(i);
    if (std::abs(offset.x()) > box.width() / 2 || std::abs(offset.y()) > box.height() / 2) continue;
    if (layer_->hitMarker(i, offset)) return i;
  }
  return std::nullopt;
}

// The signal goes out only on a real change. While dragging, the drag's own cursor stays, and
// mouseReleaseEvent() picks the right one from hovered_ afterwards.
void TileMapView::setHovered(std::optional<int> index) {
  if (index == hovered_) return;
  hovered_ = index;
  if (!dragging_) setCursor(index ? Qt::PointingHandCursor : Qt::OpenHandCursor);
  Q_EMIT hoveredMarkerChanged(index.value_or(-1));
}

// The map can move under a resting pointer, so the last known position is tested again. pointer_
// is empty once the pointer has left or the view was hidden.
void TileMapView::refreshHover() {
  if (!pointer_ || !isVisible()) return;
  setHovered(markerAt(*pointer_));
}

// ---- Tiles -----------------------------------------------------------------------------------

int TileMapView::requestsInFlight() const { return tiles_->requestsInFlight(); }
int TileMapView::memoryCachedTiles() { return TileSource::memoryCachedTiles(); }
void TileMapView::clearMemoryCache() { TileSource::clearMemoryCache(); }

int TileMapView::tileZoom() const { return mercator::tileZoom(zoom_, options_.minZoom, options_.maxZoom); }

// Runs from paintEvent() when tilesDirty_ is set, so several camera moves between two paints lead
// to one request list. The flag is cleared first, and the early returns leave it cleared: after a
// wait, it is zoomRest_ that sets it again.
void TileMapView::updateWantedTiles() {
  tilesDirty_ = false;
  if (width() <= 0 || height() <= 0 || options_.urlTemplate.isEmpty()) {
    tiles_->want({});
    return;
  }
  const int z = tileZoom();
  const auto now = std::chrono::steady_clock::now();
  // The first request never waits, as requestedZoom_ is still -1, and neither does a return to the
  // level last asked for. Otherwise, 40 ms after a level change the timer is set to 150 - 40 + 1 =
  // 111 ms; the extra millisecond makes up for the cast dropping fractions, so that the wait is
  // over when the timer fires.
  if (requestedZoom_ >= 0 && z != requestedZoom_ && now - tileZoomChangedAt_ < kZoomRest) {
    tiles_->want({});
    zoomRest_.start(std::chrono::duration_cast<std::chrono::milliseconds>(kZoomRest - (now - tileZoomChangedAt_)) +
                    1ms);
    return;
  }
  requestedZoom_ = z;
  tiles_->want(mercator::tilesCovering(mercator::viewWorldRect(center_, zoom_, z, size()), z));
}

// A hidden view only remembers that its list is stale; the paint after it is shown catches up.
void TileMapView::tilesChanged() {
  tilesDirty_ = true;
  if (isVisible()) update();
}

bool TileMapView::drawTile(QPainter& painter, TileId id, const QRectF& target) const {
  if (const QImage* image = tiles_->image(id)) {
    painter.drawImage(target, *image);
    return true;
  }
  // Not here yet: a part of a coarser tile, scaled up, stands in for it.
  for (int dz = 1; dz <= 4 && id.z - dz >= 0; ++dz) {
    // Each level up halves the column and row. Tile 13, 6 at level 5 lies, two levels up, in tile
    // 3, 1 at level 3; the low two bits, 1 and 2, select the source piece one quarter across and
    // two quarters down.
    const TileId parent{id.z - dz, id.x >> dz, id.y >> dz};
    if (const QImage* image = tiles_->image(parent)) {
      const double part = double(kTileSize) / (1 << dz);
      const QRectF source((id.x & ((1 << dz) - 1)) * part, (id.y & ((1 << dz) - 1)) * part, part, part);
      painter.drawImage(target, *image, source);
      return true;
    }
  }
  // Or the four finer tiles, when zooming out.
  bool any = false;
  // Bit 0 of i is the column and bit 1 the row, so i = 2 is the lower left quarter. Tile 5, 2 at
  // level 3 has 11, 5 at level 4 as its lower right child. Quarters not held stay background, and
  // one that is held is enough to return true.
  for (int i = 0; i < 4; ++i) {
    const TileId child{id.z + 1, id.x * 2 + (i & 1), id.y * 2 + (i >> 1)};
    if (const QImage* image = tiles_->image(child)) {
      const QRectF quarter(target.x() + (i & 1) * target.width() / 2, target.y() + (i >> 1) * target.height() / 2,
                           target.width() / 2, target.height() / 2);
      painter.drawImage(quarter, *image);
      any = true;
    }
  }
  return any;
}

void TileMapView::paintEvent(QPaintEvent* event) {
  if (tilesDirty_) updateWantedTiles();
  QPainter painter(this);
  // WA_OpaquePaintEvent tells Qt not to erase the widget, so the whole exposed area has to be
  // filled here before tiles, which may be absent, are drawn.
  painter.fillRect(event->rect(), options_.background);
  const int z = tileZoom();
  // Tiles exist at whole levels only; the rest of the zoom is made up by scaling. At zoom 5.5
  // drawn from level 5, each tile is enlarged about 1.41 times. Smoothing is switched on only when
  // there is such scaling.
  const double scale = std::exp2(zoom_ - z);
  if (scale != 1.0) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF worldRect = mercator::viewWorldRect(center_, zoom_, z, size());
  const QPointF origin = worldRect.topLeft();
  const qint64 n = qint64(1) << z;
  const mercator::TileSpan span = mercator::tileSpan(worldRect, z).value_or(mercator::TileSpan{});
  const QRect clip = event->rect();
  bool anyTile = false;
  for (qint64 y = span.y0; y <= span.y1; ++y)
    for (qint64 x = span.x0; x <= span.x1; ++x) {
      // Edges rounded one by one, so neighbouring tiles meet without a seam.
      const QPoint topLeft(int(std::lround((x * kTileSize - origin.x()) * scale)),
                           int(std::lround((y * kTileSize - origin.y()) * scale)));
      const QPoint bottomRight(int(std::lround(((x + 1) * kTileSize - origin.x()) * scale)),
                               int(std::lround(((y + 1) * kTileSize - origin.y()) * scale)));
      // QRect takes its second corner as the last pixel inside, hence the step back by one; the
      // QRectF used for drawing takes the edge itself.
      const QRect target(topLeft, bottomRight - QPoint(1, 1));
      if (!target.intersects(clip)) continue;
      // Columns run past the edge of the world, and C++ keeps the sign in a remainder, so n is
      // added before the second one: with n = 8, column -1 becomes 7 and column 8 becomes 0.
      const bool drawn = drawTile(painter, {z, int(((x % n) + n) % n), int(y)}, QRectF(topLeft, bottomRight));
      anyTile = anyTile || drawn;
      if (drawn && options_.tileVeil.alpha() > 0) painter.fillRect(QRectF(topLeft, bottomRight), options_.tileVeil);
    }
  // An empty field says why, once, rather than nothing (its owner shows the words).
  if (const bool notice = !anyTile && tiles_->failing(); notice != tilesNoticeShown_) {
    tilesNoticeShown_ = notice;
    Q_EMIT tilesNoticeChanged(notice);
  }

  if (!layer_) return;
  painter.setRenderHint(QPainter::Antialiasing);
  const double size = mercator::worldSize(zoom_);
  for (int i : markerOrder()) {
    const QSizeF box = layer_->markerBox(i);
    const QPointF p = toScreen(layer_->markerPoint(i));
    // Every copy of the world in view shows the marker.
    const double reach = box.width() / 2 + kMarkerSlack;
    // With a world 512 wide, a view 1200 wide, p.x() = 100 and a reach of 30, kMin is floor(-130 /
    // 512) + 1 = 0 and kMax is floor(1130 / 512) = 2, giving copies at 100, 612 and 1124.
    const int kMin = int(std::floor((-reach - p.x()) / size)) + 1;
    const int kMax = int(std::floor((width() + reach - p.x()) / size));
    for (int k = std::min(kMin, 0); k <= std::max(kMax, 0); ++k) {
      const QPointF at = p + QPointF(k * size, 0);
      const QRectF r = QRectF(at.x() - box.width() / 2, at.y() - box.height() / 2, box.width(), box.height())
                           .adjusted(-kMarkerSlack, -kMarkerSlack, kMarkerSlack, kMarkerSlack);
      if (!r.intersects(QRectF(clip))) continue;
      // The layer may change pen, transform or clip freely; restoring keeps that from leaking into
      // the next marker or the focus ring.
      painter.save();
      layer_->paintMarker(painter, i, at);
      painter.restore();
    }
  }
  paintFocusRing(painter);
}

void TileMapView::paintFocusRing(QPainter& painter) const {
  if (!hasFocus()) return;
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  // A pen 2 wide straddles its line, so the rectangle is drawn 1 pixel in to keep the ring whole
  // inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void TileMapView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TileMapView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TileMapView::keyPressEvent(QKeyEvent* event) {
  const QPointF centre(width() / 2.0, height() / 2.0);
  switch (event->key()) {
    case Qt::Key_Left:
      moveCenterByPixels(QPointF(kKeyPan, 0));
      break;
    case Qt::Key_Right:
      moveCenterByPixels(QPointF(-kKeyPan, 0));
      break;
    case Qt::Key_Up:
      moveCenterByPixels(QPointF(0, kKeyPan));
      break;
    case Qt::Key_Down:
      moveCenterByPixels(QPointF(0, -kKeyPan));
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      zoomAround(centre, 1.0);
      break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      zoomAround(centre, -1.0);
      break;
    default:
      // Unused keys go on to the base class and leave a running fling or zoom alone, since this
      // returns before stopMotion().
      return QWidget::keyPressEvent(event);
  }
  stopMotion();
  event->accept();
}

QList<int> TileMapView::markerOrder() const {
  QList<int> order;
  if (!layer_) return order;
  const int n = layer_->markerCount();
  const int top = layer_->topMarker();
  order.reserve(n);
  // With four markers and top 2 the order is 0, 1, 3, 2. A top of -1 or one beyond the count
  // matches nothing here and is not appended below, so the plain order remains.
  for (int i = 0; i < n; ++i)
    if (i != top) order.append(i);
  if (top >= 0 && top < n) order.append(top);
  return order;
}

void TileMapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tilesDirty_ = true;
}

void TileMapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tilesDirty_ = true;
  tiles_->resume();
}

void TileMapView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopMotion();
  // Nothing waits on a clock while nobody looks.
  pendingClick_.reset();
  tiles_->pause();
  pressed_ = dragging_ = doubleTapZoom_ = false;
  pointer_.reset();
  setHovered(std::nullopt);
  tilesDirty_ = true;
}

// ---- Pointer and gestures ----------------------------------------------------------------------

void TileMapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  stopMotion();
  pressed_ = true;
  dragging_ = false;
  doubleTapZoom_ = false;
  pressPosition_ = lastPosition_ = event->position();
  samples_ = {{event->position(), std::chrono::steady_clock::now()}};
}

// Qt sends this in place of the second press, so it has to set up the press state itself. No
// samples are started, because a drag that zooms never ends in a fling.
void TileMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // The second press of a double click: released in place it zooms in one level; dragged,
  // it zooms continuously. The first click's pick is dropped.
  pendingClick_.reset();
  stopMotion();
  pressed_ = true;
  dragging_ = false;
  doubleTapZoom_ = true;
  dragZoomStart_ = zoom_;
  pressPosition_ = lastPosition_ = event->position();
}

void TileMapView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  pointer_ = pos;
  if (!pressed_) {
    setHovered(markerAt(pos));
    return;
  }
  if (!dragging_ && (pos - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
    dragging_ = true;
    setCursor(doubleTapZoom_ ? Qt::SizeVerCursor : Qt::ClosedHandCursor);
  }
  // Returning before lastPosition_ is updated keeps it at the press. The first pan step then
  // covers the whole distance moved so far, and the ground point that was pressed stays under the
  // pointer.
  if (!dragging_) return;
  if (doubleTapZoom_) {
    // Down zooms in, up zooms out: one level per 100 pixels.
    const double target = dragZoomStart_ + (pos.y() - pressPosition_.y()) / 100.0;
    // The target is worked out from the start of the drag rather than step by step: from zoom 5,
    // being 150 pixels down means 6.5 however the pointer got there. With a limit of 6, the zoom
    // holds until the pointer is back within 100 pixels.
    zoomAround(pressPosition_, target - zoom_);
  } else {
    moveCenterByPixels(pos - lastPosition_);
    const auto now = std::chrono::steady_clock::now();
    samples_.append({pos, now});
    while (samples_.size() > 2 && now - samples_.first().at > 100ms) samples_.removeFirst();
  }
  lastPosition_ = pos;
}

void TileMapView::contextMenuEvent(QContextMenuEvent* event) {
  std::optional<int> marker;
  QPoint at = event->pos();
  if (event->reason() == QContextMenuEvent::Mouse) {
    marker = markerAt(event->pos());
  } else if (layer_ && layer_->topMarker() >= 0) {
    marker = layer_->topMarker();
    at = toScreen(layer_->markerPoint(*marker)).toPoint();
  }
  if (!marker) return QWidget::contextMenuEvent(event);
  Q_EMIT markerMenuRequested(*marker, mapToGlobal(at));
}

void TileMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  const QPointF pos = event->position();
  const bool wasDragging = dragging_;
  const bool wasDoubleTap = doubleTapZoom_;
  // The flags are cleared before any signal goes out, so slots find the view at rest; the copies
  // above still tell which gesture ended.
  pressed_ = dragging_ = doubleTapZoom_ = false;
  setCursor(hovered_ ? Qt::PointingHandCursor : Qt::OpenHandCursor);
  if (!wasDragging) {
    if (wasDoubleTap) {
      // Double clicks land on whole levels: 5.4 goes to 6 and 5.6 to 7. The start time has to come
      // from Clock, as frame() compares it with that clock.
      const double target = std::clamp(std::round(zoom_) + 1.0, options_.minZoom, options_.maxZoom);
      if (target != zoom_) {
        zoomAnimation_ = ZoomAnimation{zoom_, target, pos, Clock::instance().steadyNow()};
        startFrames();
      }
      return;
    }
    if (auto marker = markerAt(pos)) {
      Q_EMIT markerClicked(*marker);
    } else {
      // The place is fixed now, because the camera may move before the double-click interval has
      // passed. Marker clicks are reported at once and do not wait.
      const GeoPoint point = toGeo(pos);
      pendingClick_ =
          Clock::instance().singleShot(std::chrono::milliseconds(QApplication::doubleClickInterval()), [this, point]() {
            pendingClick_.reset();
            Q_EMIT mapClicked(point);
          });
    }
    return;
  }
  if (wasDoubleTap) return;
  // Fling with the speed of the last tenth of a second of the drag.
  const auto now = std::chrono::steady_clock::now();
  samples_.append({pos, now});
  while (samples_.size() > 2 && now - samples_.first().at > 100ms) samples_.removeFirst();
  const double seconds = std::chrono::duration<double>(samples_.last().at - samples_.first().at).count();
  // Too short a span would give wild speeds. Two samples are always kept, so the first can be old
  // when the pointer paused, and then there is no fling. Moving 60 pixels in 100 ms gives 600
  // pixels a second and flings; 15 pixels gives 150 and does not.
  if (seconds > 0.005 && now - samples_.first().at < 200ms) {
    const QPointF velocity = (samples_.last().position - samples_.first().position) / seconds;
    if (std::hypot(velocity.x(), velocity.y()) > 200.0) {
      flingVelocity_ = velocity;
      startFrames();
    }
  }
  samples_.clear();
}

void TileMapView::wheelEvent(QWheelEvent* event) {
  const int angle = event->angleDelta().y();
  if (angle == 0) return QWidget::wheelEvent(event);
  stopMotion();
  // Half a level per notch of a mouse wheel; touchpads send smaller steps.
  zoomAround(event->position(), angle / 120.0 * 0.5);
  event->accept();
}

void TileMapView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointer_.reset();
  if (!pressed_) setHovered(std::nullopt);
}

bool TileMapView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      // Pinch on a touchpad: the value is the change of scale since the last event.
      zoomAround(gesture->position(), std::log2(std::max(0.01, 1.0 + gesture->value())));
      return true;
    }
  }
  return QWidget::event(event);
}

// ---- Motion ---------------------------------------------------------------------------------------

void TileMapView::startFrames() {
  // Resetting the frame time keeps the first step from including the time before the motion began.
  // A timer already running is kept.
  lastFrame_ = Clock::instance().steadyNow();
  if (!frames_) frames_ = Clock::instance().periodic(kFrame, [this]() { frame(); });
}

void TileMapView::stopMotion() {
  flingVelocity_ = {};
  zoomAnimation_.reset();
  frames_.reset();
}

void TileMapView::stopFramesIfIdle() {
  if (!zoomAnimation_ && flingVelocity_.isNull()) frames_.reset();
}

// Zoom progress depends on the time since its start, the fling on the time since the last frame.
// Halfway through, t = 0.5 eases to 0.75, so a zoom from 5 to 6 stands at 5.75.
void TileMapView::frame() {
  const auto now = Clock::instance().steadyNow();
  const double dt = std::chrono::duration<double>(now - lastFrame_).count();
  lastFrame_ = now;
  if (zoomAnimation_) {
    const double t = std::min(1.0, std::chrono::duration<double>(now - zoomAnimation_->start) /
                                       std::chrono::duration<double>(kZoomAnimation));
    const double eased = 1.0 - (1.0 - t) * (1.0 - t);
    const double target = zoomAnimation_->from + (zoomAnimation_->to - zoomAnimation_->from) * eased;
    // Copied out because the reset on the next line destroys the animation that holds it.
    const QPointF anchor = zoomAnimation_->anchor;
    if (t >= 1.0) zoomAnimation_.reset();
    zoomAround(anchor, target - zoom_);
  }
  // The decay uses dt, so it is the same at any frame rate. A fling of 1000 pixels a second falls
  // below 20 after about 0.98 s and is set to zero, which lets the timer go.
  if (!flingVelocity_.isNull() && dt > 0) {
    moveCenterByPixels(flingVelocity_ * dt);
    // Slows to a stop within about a second.
    flingVelocity_ *= std::exp(-4.0 * dt);
    if (std::hypot(flingVelocity_.x(), flingVelocity_.y()) < 20.0) flingVelocity_ = {};
  }
  stopFramesIfIdle();
}

}  // namespace quorvel
