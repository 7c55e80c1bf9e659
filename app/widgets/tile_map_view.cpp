#include "app/widgets/tile_map_view.h"

#include <QApplication>
#include <QCache>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/platform/clock.h"
#include "app/utils/app_paths.h"

namespace quorvel {

namespace mercator {

namespace {
double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }
}  // namespace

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

GeoPoint unproject(QPointF worldPixel, double zoom) {
  const double size = worldSize(zoom);
  const double lng = finiteOr0(worldPixel.x()) / size * 360.0 - 180.0;
  const double n = std::numbers::pi * (1.0 - 2.0 * finiteOr0(worldPixel.y()) / size);
  const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
  return {finiteOr0(lat), finiteOr0(lng)};
}

double wrapLongitude(double lng) {
  if (!std::isfinite(lng)) return 0.0;
  double w = std::fmod(lng + 180.0, 360.0);
  if (w < 0) w += 360.0;
  // fmod of a tiny negative value can round up to exactly 360.
  if (w >= 360.0) w -= 360.0;
  return w - 180.0;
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
    const double t = (up ? std::ceil(worldPixel / kTileSize) - 1 : std::floor(worldPixel / kTileSize));
    return std::clamp(t, -4.0 * 1073741824.0, 4.0 * 1073741824.0);
  };
  TileSpan span;
  const double x0 = index(left, false);
  const double x1 = std::min(index(right, true), x0 + double(kMaxTileColumns) - 1);
  const double y0 = std::max(0.0, index(top, false));
  const double y1 = std::min(n - 1, index(bottom, true));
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
      const double dx = (x + 0.5) * kTileSize - mid.x();
      const double dy = (y + 0.5) * kTileSize - mid.y();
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

}  // namespace mercator

namespace {

using namespace std::chrono_literals;
using mercator::kTileSize;
using mercator::TileId;
using SteadyTime = std::chrono::steady_clock::time_point;

// Tiles that failed are asked for again only after this long (and only if still in view).
constexpr auto kRetryAfter = 30s;
constexpr int kMaxRedirects = 5;
constexpr qint64 kMemoryCacheKiB = 32 * 1024;  // about 128 decoded tiles
constexpr qint64 kDiskCacheBytes = 100LL * 1024 * 1024;
constexpr auto kFrame = 16ms;
constexpr auto kZoomAnimation = 200ms;
constexpr auto kZoomRest = 150ms;
// Markers may draw a little beyond their box (a soft shadow); repaints cover that much more.
constexpr double kMarkerSlack = 12.0;

// One network stack and one tile memory for all map views of the process: a view is made anew
// whenever the home layout changes, and the disk cache must have a single owner.
class TileNetwork final : public QObject {
 public:
  // The network for the current data directory; a new view asks this, so that another HOME
  // (tests) means another cache directory.
  static TileNetwork& forDataDir() {
    const QString dir = AppPaths::join(AppPaths::dataDir(), QStringLiteral("tiles"));
    if (!instance() || instance()->cacheDir_ != dir) {
      if (instance()) instance()->deleteLater();
      instance() = new TileNetwork(dir, QCoreApplication::instance());
    }
    return *instance();
  }
  // The network as it is (painting and answers ask this many times a second).
  static TileNetwork& shared() {
    if (!instance()) return forDataDir();
    return *instance();
  }

  QNetworkAccessManager* nam() { return &nam_; }
  QCache<QString, QImage>& memory() { return memory_; }

 private:
  TileNetwork(const QString& dir, QObject* parent) : QObject(parent), cacheDir_(dir), nam_(this) {
    auto* disk = new QNetworkDiskCache(&nam_);
    disk->setCacheDirectory(dir);
    disk->setMaximumCacheSize(kDiskCacheBytes);
    nam_.setCache(disk);
    memory_.setMaxCost(kMemoryCacheKiB);
  }

  static QPointer<TileNetwork>& instance() {
    static QPointer<TileNetwork> network;
    return network;
  }

  QString cacheDir_;
  QNetworkAccessManager nam_;
  QCache<QString, QImage> memory_;
};

int roundedZoom(double zoom) { return int(std::lround(zoom)); }

}  // namespace

TileMapView::TileMapView(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), center_(options_.center), zoom_(options_.zoom) {
  if (options_.maxZoom < options_.minZoom) std::swap(options_.minZoom, options_.maxZoom);
  zoom_ = std::clamp(zoom_, options_.minZoom, options_.maxZoom);
  center_.lat = std::clamp(center_.lat, -mercator::kMaxLatitude, mercator::kMaxLatitude);
  center_.lng = mercator::wrapLongitude(center_.lng);
  options_.maxParallelRequests = std::max(1, options_.maxParallelRequests);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::OpenHandCursor);
  setMinimumSize(64, 64);
  lastTileZoom_ = tileZoom();
  TileNetwork::forDataDir();
  zoomRest_.setSingleShot(true);
  connect(&zoomRest_, &QTimer::timeout, this, [this]() {
    tilesDirty_ = true;
    update();
  });
}

TileMapView::~TileMapView() {
  frames_.reset();
  for (auto& reply : inFlight_) {
    if (!reply) continue;
    // Abort answers synchronously; this view must not hear it any more.
    QObject::disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }
}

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
  center_ = {std::clamp(center.lat, -mercator::kMaxLatitude, mercator::kMaxLatitude),
             mercator::wrapLongitude(center.lng)};
  // A zoom that is not a number keeps the current one.
  if (std::isfinite(zoom)) zoom_ = std::clamp(zoom, options_.minZoom, options_.maxZoom);
  cameraMoved();
}

void TileMapView::zoomAround(QPointF anchor, double delta) {
  const double target = std::clamp(zoom_ + delta, options_.minZoom, options_.maxZoom);
  if (!std::isfinite(target) || target == zoom_) return;
  // Keep the world point under the anchor fixed.
  const QPointF offset = anchor - QPointF(width() / 2.0, height() / 2.0);
  const QPointF anchorWorld = centerWorld(zoom_) + offset;
  const double factor = std::exp2(target - zoom_);
  const QPointF newCenterWorld = anchorWorld * factor - offset;
  zoom_ = target;
  const GeoPoint c = mercator::unproject(newCenterWorld, zoom_);
  center_ = {std::clamp(c.lat, -mercator::kMaxLatitude, mercator::kMaxLatitude), mercator::wrapLongitude(c.lng)};
  cameraMoved();
}

QPointF TileMapView::centerWorld(double zoom) const { return mercator::project(center_, zoom); }

QPointF TileMapView::toScreen(GeoPoint point) const {
  const double size = mercator::worldSize(zoom_);
  const QPointF c = centerWorld(zoom_);
  const QPointF p = mercator::project(point, zoom_);
  double dx = std::fmod(p.x() - c.x(), size);
  if (dx < -size / 2) dx += size;
  if (dx >= size / 2) dx -= size;
  return {width() / 2.0 + dx, height() / 2.0 + (p.y() - c.y())};
}

GeoPoint TileMapView::toGeo(QPointF position) const {
  const QPointF world = centerWorld(zoom_) + (position - QPointF(width() / 2.0, height() / 2.0));
  GeoPoint g = mercator::unproject(world, zoom_);
  g.lng = mercator::wrapLongitude(g.lng);
  return g;
}

void TileMapView::moveCenterByPixels(QPointF delta) {
  const QPointF world = centerWorld(zoom_) - delta;
  const GeoPoint c = mercator::unproject(world, zoom_);
  center_ = {std::clamp(c.lat, -mercator::kMaxLatitude, mercator::kMaxLatitude), mercator::wrapLongitude(c.lng)};
  cameraMoved();
}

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

std::optional<int> TileMapView::markerAt(QPointF position) const {
  if (!layer_) return std::nullopt;
  const double size = mercator::worldSize(zoom_);
  const QList<int> order = markerOrder();
  for (auto it = order.crbegin(); it != order.crend(); ++it) {
    const int i = *it;
    const QPointF p = toScreen(layer_->markerPoint(i));
    double dx = std::fmod(position.x() - p.x(), size);
    if (dx < -size / 2) dx += size;
    if (dx >= size / 2) dx -= size;
    const QPointF offset(dx, position.y() - p.y());
    const QSizeF box = layer_->markerBox(i);
    if (std::abs(offset.x()) > box.width() / 2 || std::abs(offset.y()) > box.height() / 2) continue;
    if (layer_->hitMarker(i, offset)) return i;
  }
  return std::nullopt;
}

void TileMapView::setHovered(std::optional<int> index) {
  if (index == hovered_) return;
  hovered_ = index;
  if (!dragging_) setCursor(index ? Qt::PointingHandCursor : Qt::OpenHandCursor);
  Q_EMIT hoveredMarkerChanged(index.value_or(-1));
}

void TileMapView::refreshHover() {
  if (!pointer_ || !isVisible()) return;
  setHovered(markerAt(*pointer_));
}

// ---- Tiles -----------------------------------------------------------------------------------

int TileMapView::memoryCachedTiles() { return TileNetwork::forDataDir().memory().count(); }
void TileMapView::clearMemoryCache() { TileNetwork::forDataDir().memory().clear(); }

int TileMapView::tileZoom() const {
  const int lo = int(std::ceil(options_.minZoom));
  const int hi = int(std::floor(options_.maxZoom));
  return std::clamp(roundedZoom(zoom_), std::max(0, lo), std::max(std::max(0, lo), hi));
}

void TileMapView::updateWantedTiles() {
  tilesDirty_ = false;
  wanted_.clear();

  if (width() <= 0 || height() <= 0 || options_.urlTemplate.isEmpty()) return;
  const int z = tileZoom();
  const auto now = std::chrono::steady_clock::now();
  if (requestedZoom_ >= 0 && z != requestedZoom_ && now - tileZoomChangedAt_ < kZoomRest) {
    zoomRest_.start(std::chrono::duration_cast<std::chrono::milliseconds>(kZoomRest - (now - tileZoomChangedAt_)) +
                    1ms);
    return;
  }
  requestedZoom_ = z;
  const auto held = Clock::instance().steadyNow();
  if (failedAt_.size() > 256) {
    for (auto it = failedAt_.begin(); it != failedAt_.end();) {
      if (held - it.value() >= kRetryAfter)
        it = failedAt_.erase(it);
      else
        ++it;
    }
  }
  const double scale = std::exp2(zoom_ - z);
  const QPointF c = centerWorld(z);
  const QPointF half(width() / 2.0 / scale, height() / 2.0 / scale);
  auto& memory = TileNetwork::shared().memory();
  for (const TileId& id : mercator::tilesCovering(QRectF(c - half, c + half), z)) {
    const QString url = mercator::tileUrl(options_.urlTemplate, id);
    if (memory.contains(url) || inFlight_.contains(url)) continue;
    auto failed = failedAt_.constFind(url);
    if (failed != failedAt_.constEnd() && held - failed.value() < kRetryAfter) continue;
    wanted_.append({id, url});
  }
  pumpRequests();
}

void TileMapView::pumpRequests() {
  for (auto it = inFlight_.begin(); it != inFlight_.end();) {
    if (!it.value())
      it = inFlight_.erase(it);
    else
      ++it;
  }
  auto& memory = TileNetwork::shared().memory();
  while (inFlight_.size() < options_.maxParallelRequests && !wanted_.isEmpty()) {
    const PendingTile tile = wanted_.takeFirst();
    // The list may be older than the last answers.
    if (inFlight_.contains(tile.url) || memory.contains(tile.url)) continue;
    request(tile, tile.url, 0);
  }
}

void TileMapView::request(const PendingTile& tile, const QString& url, int hops) {
  QNetworkRequest req{QUrl(url)};
  req.setHeader(QNetworkRequest::UserAgentHeader, options_.userAgent);
  // Redirects are followed here: Qt's own following repeats requests on one connection.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Use the disk copy while the server's cache headers say it is fresh, revalidate after.
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
  req.setTransferTimeout(30000);
  QNetworkReply* reply = TileNetwork::shared().nam()->get(req);

  inFlight_.insert(tile.url, reply);
  connect(reply, &QNetworkReply::finished, this, [this, reply, tile, hops]() { tileArrived(reply, tile, hops); });
}

void TileMapView::tileArrived(QNetworkReply* reply, PendingTile tile, int hops) {
  reply->deleteLater();
  inFlight_.remove(tile.url);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  bool ok = false;
  if (status >= 300 && status < 400 && location.isValid() && hops < kMaxRedirects) {
    request(tile, reply->url().resolved(location).toString(), hops + 1);
    return;
  }
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
    QImage image;
    if (image.loadFromData(reply->readAll())) {
      image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const int cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
      TileNetwork::shared().memory().insert(tile.url, new QImage(std::move(image)), cost);
      // The server answers again: what failed before (a blip at start) is asked for at once.
      failedAt_.clear();
      retry_.reset();
      ok = true;
    }
  }
  if (!ok) {
    failedAt_.insert(tile.url, Clock::instance().steadyNow());
    scheduleRetry();
  }
  tilesDirty_ = true;
  if (isVisible()) update();
  pumpRequests();
}

void TileMapView::scheduleRetry() {
  if (retry_) return;
  retry_ = Clock::instance().singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kRetryAfter), [this]() {
    retry_.reset();
    tilesDirty_ = true;
    if (isVisible()) update();
  });
}

bool TileMapView::drawTile(QPainter& painter, TileId id, const QRectF& target) const {
  auto& memory = TileNetwork::shared().memory();
  if (const QImage* image = memory.object(mercator::tileUrl(options_.urlTemplate, id))) {
    painter.drawImage(target, *image);
    return true;
  }
  // Not here yet: a part of a coarser tile, scaled up, stands in for it.
  for (int dz = 1; dz <= 4 && id.z - dz >= 0; ++dz) {
    const TileId parent{id.z - dz, id.x >> dz, id.y >> dz};
    if (const QImage* image = memory.object(mercator::tileUrl(options_.urlTemplate, parent))) {
      const double part = double(kTileSize) / (1 << dz);
      const QRectF source((id.x & ((1 << dz) - 1)) * part, (id.y & ((1 << dz) - 1)) * part, part, part);
      painter.drawImage(target, *image, source);
      return true;
    }
  }
  // Or the four finer tiles, when zooming out.
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const TileId child{id.z + 1, id.x * 2 + (i & 1), id.y * 2 + (i >> 1)};
    if (const QImage* image = memory.object(mercator::tileUrl(options_.urlTemplate, child))) {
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
  painter.fillRect(event->rect(), options_.background);
  const int z = tileZoom();
  const double scale = std::exp2(zoom_ - z);
  if (scale != 1.0) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF c = centerWorld(z);
  const QPointF origin = c - QPointF(width() / 2.0 / scale, height() / 2.0 / scale);
  const QRectF worldRect(origin, QSizeF(width() / scale, height() / scale));
  const qint64 n = qint64(1) << z;
  const mercator::TileSpan span = mercator::tileSpan(worldRect, z).value_or(mercator::TileSpan{});
  const QRect clip = event->rect();
  for (qint64 y = span.y0; y <= span.y1; ++y)
    for (qint64 x = span.x0; x <= span.x1; ++x) {
      // Edges rounded one by one, so neighbouring tiles meet without a seam.
      const QPoint topLeft(int(std::lround((x * kTileSize - origin.x()) * scale)),
                           int(std::lround((y * kTileSize - origin.y()) * scale)));
      const QPoint bottomRight(int(std::lround(((x + 1) * kTileSize - origin.x()) * scale)),
                               int(std::lround(((y + 1) * kTileSize - origin.y()) * scale)));
      const QRect target(topLeft, bottomRight - QPoint(1, 1));
      if (!target.intersects(clip)) continue;
      drawTile(painter, {z, int(((x % n) + n) % n), int(y)}, QRectF(topLeft, bottomRight));
    }

  if (!layer_) return;
  painter.setRenderHint(QPainter::Antialiasing);
  const double size = mercator::worldSize(zoom_);
  for (int i : markerOrder()) {
    const QSizeF box = layer_->markerBox(i);
    const QPointF p = toScreen(layer_->markerPoint(i));
    // Every copy of the world in view shows the marker.
    const double reach = box.width() / 2 + kMarkerSlack;
    const int kMin = int(std::floor((-reach - p.x()) / size)) + 1;
    const int kMax = int(std::floor((width() + reach - p.x()) / size));
    for (int k = std::min(kMin, 0); k <= std::max(kMax, 0); ++k) {
      const QPointF at = p + QPointF(k * size, 0);
      const QRectF r = QRectF(at.x() - box.width() / 2, at.y() - box.height() / 2, box.width(), box.height())
                           .adjusted(-kMarkerSlack, -kMarkerSlack, kMarkerSlack, kMarkerSlack);
      if (!r.intersects(QRectF(clip))) continue;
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
  if (!failedAt_.isEmpty()) scheduleRetry();
}

void TileMapView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopMotion();
  // Nothing waits on a clock while nobody looks.
  pendingClick_.reset();
  retry_.reset();
  pressed_ = dragging_ = doubleTapZoom_ = false;
  pointer_.reset();
  setHovered(std::nullopt);
  // Tiles not yet asked for are not wanted while nobody looks.
  wanted_.clear();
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
  if (!dragging_) return;
  if (doubleTapZoom_) {
    // Down zooms in, up zooms out: one level per 100 pixels.
    const double target = dragZoomStart_ + (pos.y() - pressPosition_.y()) / 100.0;
    zoomAround(pressPosition_, target - zoom_);
  } else {
    moveCenterByPixels(pos - lastPosition_);
    const auto now = std::chrono::steady_clock::now();
    samples_.append({pos, now});
    while (samples_.size() > 2 && now - samples_.first().at > 100ms) samples_.removeFirst();
  }
  lastPosition_ = pos;
}

void TileMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  const QPointF pos = event->position();
  const bool wasDragging = dragging_;
  const bool wasDoubleTap = doubleTapZoom_;
  pressed_ = dragging_ = doubleTapZoom_ = false;
  setCursor(hovered_ ? Qt::PointingHandCursor : Qt::OpenHandCursor);
  if (!wasDragging) {
    if (wasDoubleTap) {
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

void TileMapView::frame() {
  const auto now = Clock::instance().steadyNow();
  const double dt = std::chrono::duration<double>(now - lastFrame_).count();
  lastFrame_ = now;
  if (zoomAnimation_) {
    const double t = std::min(1.0, std::chrono::duration<double>(now - zoomAnimation_->start) /
                                       std::chrono::duration<double>(kZoomAnimation));
    const double eased = 1.0 - (1.0 - t) * (1.0 - t);
    const double target = zoomAnimation_->from + (zoomAnimation_->to - zoomAnimation_->from) * eased;
    const QPointF anchor = zoomAnimation_->anchor;
    if (t >= 1.0) zoomAnimation_.reset();
    zoomAround(anchor, target - zoom_);
  }
  if (!flingVelocity_.isNull() && dt > 0) {
    moveCenterByPixels(flingVelocity_ * dt);
    // Slows to a stop within about a second.
    flingVelocity_ *= std::exp(-4.0 * dt);
    if (std::hypot(flingVelocity_.x(), flingVelocity_.y()) < 20.0) flingVelocity_ = {};
  }
  stopFramesIfIdle();
}

}  // namespace quorvel
