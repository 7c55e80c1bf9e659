#include "app/widgets/webcam_map.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/models/sun_texts.h"
#include "app/platform/clock.h"
#include "app/providers/app_state.h"
#include "app/utils/build_config.h"
#include "app/widgets/night_shade_layer.h"
#include "app/widgets/theme.h"
#include "app/widgets/webcam_tile.h"

namespace quorvel {

namespace {

// The pin of a point picked for a new place: its tip on the point, drawn in the accent.
class PickedPin final : public QWidget {
 public:
  explicit PickedPin(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pickedPin"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Picked place"));
    resize(24, 34);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF tip(width() / 2.0, height() - 1.0);
    const QPointF head(width() / 2.0, 11.0);
    QPainterPath path;
    path.moveTo(tip);
    path.lineTo(head.x() - 8.5, head.y() + 4.0);
    path.arcTo(QRectF(head.x() - 10.0, head.y() - 10.0, 20.0, 20.0), 210.0, -240.0);
    path.closeSubpath();
    p.setPen(QPen(Qt::white, 2.0));
    p.setBrush(theme::primary());
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(head, 3.5, 3.5);
  }
};

using namespace std::chrono_literals;

const QColor kSelectedFill(0xFF, 0x98, 0x00);  // orange
const QColor kHoveredFill(0x40, 0xC4, 0xFF);   // light-blue accent
const QColor kOtherFill(0x21, 0x96, 0xF3);     // blue
const QColor kOwnFill(0x8E, 0x44, 0xAD);       // purple: the user's own places
constexpr double kHoverScale = 1.3;
constexpr double kPulseAmplitude = 0.35;
// The dots animate at 20 frames a second: the pulse grows the dot by a fifth of a pixel a frame,
// smooth to the eye, and each frame is a repaint of the window, so fewer are cheaper (at 30 the
// shown window idled above 2 % of a core here). Only the dots' boxes are repainted.
constexpr auto kFrame = 50ms;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

double markerDotDiameter(const MarkerDotLook& look) { return look.isHovered && !look.isSelected ? 24.0 : 18.0; }

void paintMarkerDot(QPainter& painter, QPointF centre, const MarkerDotLook& look) {
  const bool emphasised = look.isHovered && !look.isSelected;
  const double radius = markerDotDiameter(look) / 2.0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(centre);
  painter.scale(look.scale, look.scale);
  // Shadow: black at 30 %, one pixel down, blurred (2, or 6 for a hovered dot). The blur is a
  // radial fall-off across about two standard deviations of a Gaussian of that radius.
  const double blur = emphasised ? 6.0 : 2.0;
  const double sigma = blur * 0.57735 + 0.5;
  const double outer = radius + 2.0 * sigma;
  QRadialGradient shadow(QPointF(0, 1), outer);
  shadow.setColorAt(0.0, QColor(0, 0, 0, 77));
  shadow.setColorAt(std::max(0.0, (radius - sigma) / outer), QColor(0, 0, 0, 77));
  shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(shadow);
  painter.drawEllipse(QPointF(0, 1), outer, outer);
  // The dot with its white outline (2 wide, inside the diameter).
  const QColor fill = look.isSelected ? kSelectedFill : emphasised ? kHoveredFill : look.isOwn ? kOwnFill : kOtherFill;
  if (look.hasFailed) {
    // A camera whose last try failed: a hollow ring in its colour, white-edged.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 5.0));
    painter.drawEllipse(QPointF(0, 0), radius - 2.5, radius - 2.5);
    painter.setPen(QPen(fill, 3.0));
    painter.drawEllipse(QPointF(0, 0), radius - 2.5, radius - 2.5);
  } else {
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::white, 2.0));
    painter.drawEllipse(QPointF(0, 0), radius - 1.0, radius - 1.0);
  }
  painter.restore();
}

std::optional<int> nearestDotWithin(const QList<QPointF>& dots, QPointF click, double reach) {
  std::optional<int> best;
  double bestDistance = 0;
  for (int i = 0; i < dots.size(); ++i) {
    const double d = std::hypot(dots[i].x() - click.x(), dots[i].y() - click.y());
    if (d <= reach && (!best || d < bestDistance)) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<int> nearestWebcam(const QList<Webcam>& webcams, GeoPoint point) {
  if (webcams.isEmpty()) return std::nullopt;
  auto measure = [&](const Webcam& w) {
    const double dLat = point.lat - w.lat;
    const double dLng = point.lng - w.lng;
    return dLat * dLat + dLng * dLng;
  };
  int best = 0;
  double bestMeasure = measure(webcams[0]);
  for (int i = 1; i < webcams.size(); ++i) {
    const double m = measure(webcams[i]);
    if (m < bestMeasure) {
      best = i;
      bestMeasure = m;
    }
  }
  return best;
}

QString WebcamMap::tileUrlTemplate() {
  QString base = build_config::tileBaseUrl();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + QStringLiteral("/{z}/{x}/{y}.png");
}

WebcamMap::WebcamMap(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  onSelect_ = [this](int index) { state_.select(index); };
  onHover_ = [this](std::optional<int> index) { state_.setHoveredIndex(index); };

  webcams_ = state_.webcams();
  for (const Webcam& w : webcams_) failed_.append(state_.placeHealth().failed(w.uri));
  selectedIndex_ = state_.selectedIndex();
  hoveredIndex_ = state_.hoveredIndex();
  const auto now = Clock::instance().steadyNow();
  for (int i = 0; i < webcams_.size(); ++i) {
    const double s = dotLook(i).isHovered && !dotLook(i).isSelected ? kHoverScale : 1.0;
    hover_.append({s, s, now});
  }

  TileMapView::Options options;
  options.urlTemplate = tileUrlTemplate();
  const auto selected = state_.selected();
  options.center = selected ? GeoPoint{selected->lat, selected->lng} : kDefaultCenter;
  options.zoom = kInitialZoom;
  // Where the user left the map: kept there as after a move of theirs.
  if (const auto& left = state_.windowMemory().map) {
    options.center = GeoPoint{left->lat, left->lng};
    options.zoom = left->zoom;
    userMovedAt_ = Clock::instance().steadyNow();
  }
  options.minZoom = kMinZoom;
  options.maxZoom = kMaxZoom;
  // Where no tile is (yet): light grey, or a dark grey that does not glare in the dark scheme.
  options.background = theme::scheme() == theme::Scheme::dark ? kDarkBackground : kLightBackground;
  // The map's light paper glares beside the dark scheme's surfaces: dimmed there.
  if (theme::scheme() == theme::Scheme::dark) options.tileVeil = kDarkTileVeil;
  map_ = new TileMapView(options, this);
  map_->setObjectName(QStringLiteral("tileMap"));
  map_->setMarkerLayer(this);
  map_->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(map_);
  // The night lies over the tiles, under the attribution and the hovered name.
  nightShade_ = new NightShadeLayer(map_, this);

  attribution_ = new QLabel(QStringLiteral("© OpenStreetMap contributors"), this);
  attribution_->setObjectName(QStringLiteral("mapAttribution"));
  attribution_->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(255, 255, 255, 204); color: #202020; border-radius: 3px;"
                     " padding: 2px 5px; font-size: 10px; }"));
  attribution_->adjustSize();
  attribution_->raise();

  // Above the night, in the toast's colours: readable on the light grey and the dark field.
  tilesNotice_ = new QLabel(TileMapView::tilesNotice(), this);
  tilesNotice_->setObjectName(QStringLiteral("mapTilesNotice"));
  {
    const theme::Colors& c = theme::current();
    tilesNotice_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 12px;"
                                               " padding: 4px 12px; }")
                                    .arg(c.inverseSurface.name(), c.inverseOnSurface.name()));
  }
  tilesNotice_->setWordWrap(true);
  tilesNotice_->setAlignment(Qt::AlignCenter);
  tilesNotice_->hide();
  connect(map_, &TileMapView::tilesNoticeChanged, this, [this](bool shown) {
    tilesNotice_->setVisible(shown);
    placeTilesNotice();
  });

  // A marker's menu stars the place, as the list's tile does.
  connect(map_, &TileMapView::markerMenuRequested, this, [this](int index, QPoint globalPos) {
    if (index < 0 || index >= webcams_.size()) return;
    const QString uri = webcams_[index].uri;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mapMarkerMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* star = addStarAction(menu, state_.isFavourite(uri));
    connect(star, &QAction::triggered, this, [this, uri] { state_.toggleFavourite(uri); });
    menu->popup(globalPos);
  });
  connect(map_, &TileMapView::markerClicked, this, [this](int index) {
    if (pick_ && index >= 0 && index < webcams_.size()) {
      std::exchange(pick_, nullptr)(markerPoint(index));
      return;
    }
    selectFromMap(index);
  });
  connect(map_, &TileMapView::mapClicked, this, [this](GeoPoint point) {
    if (pick_) {
      std::exchange(pick_, nullptr)(point);
      return;
    }
    selectNearest(point);
  });
  connect(map_, &TileMapView::hoveredMarkerChanged, this, [this](int index) {
    showHoverName(index);
    onHover_(index < 0 ? std::nullopt : std::optional<int>(index));
  });
  connect(map_, &TileMapView::cameraChanged, this, &WebcamMap::placeHoverName);
  connect(map_, &TileMapView::cameraChanged, this, [this] {
    const GeoPoint c = map_->center();
    state_.rememberMapCamera(
        WindowMemory::MapCamera{std::clamp(c.lat, -85.0, 85.0), std::remainder(c.lng, 360.0), map_->zoom()});
  });
  connect(map_, &TileMapView::cameraChanged, this, &WebcamMap::placePickedPin);
  map_->setAccessibleName(QStringLiteral("Location map"));
  map_->setAccessibleDescription(
      QStringLiteral("Every location as a dot; click a dot or near one to choose it. Arrow keys pan, + and - zoom."));

  hoverName_ = new QLabel(this);
  hoverName_->setObjectName(QStringLiteral("mapHoverName"));
  hoverName_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hoverName_->setStyleSheet(QStringLiteral(
      "QLabel { background: rgba(20, 26, 26, 225); color: white; border-radius: 4px; padding: 2px 6px; }"));
  hoverName_->hide();
  pickedPin_ = new PickedPin(this);
  pickedPin_->hide();

  listenerId_ = state_.addListener([this] { stateChanged(); });
  if (selected) startPulse();
}

WebcamMap::~WebcamMap() {
  state_.removeListener(listenerId_);
  frames_.reset();
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  if (watchedHandle_) watchedHandle_->removeEventFilter(this);
  // The view goes after this object's members: it must neither call back nor draw with them.
  disconnect(map_, nullptr, this, nullptr);
  map_->setMarkerLayer(nullptr);
}

void WebcamMap::setOnSelect(std::function<void(int)> onSelect) {
  if (onSelect) onSelect_ = std::move(onSelect);
}

void WebcamMap::setOnHover(std::function<void(std::optional<int>)> onHover) {
  if (onHover) onHover_ = std::move(onHover);
}

void WebcamMap::pickNextClick(std::function<void(GeoPoint)> pick) { pick_ = std::move(pick); }

void WebcamMap::showPickedPoint(std::optional<GeoPoint> point) {
  picked_ = point;
  pickedPin_->setVisible(picked_.has_value());
  placePickedPin();
}

void WebcamMap::placePickedPin() {
  if (!picked_) return;
  const QPoint at = map_->mapTo(this, map_->toScreen(*picked_).toPoint());
  pickedPin_->move(at.x() - pickedPin_->width() / 2, at.y() - pickedPin_->height());
  pickedPin_->raise();
}

void WebcamMap::selectNearest(GeoPoint point) {
  // Only a dot near the click: the nearest place could be on another continent.
  QList<QPointF> dots;
  for (const Webcam& w : webcams_) dots.append(map_->toScreen(GeoPoint{w.lat, w.lng}));
  if (auto index = nearestDotWithin(dots, map_->toScreen(point), kClickReach)) selectFromMap(*index);
}

void WebcamMap::selectFromMap(int index) {
  // A place picked on the map is in sight already: the map stays where the user has it.
  pickingOnMap_ = true;
  onSelect_(index);
  pickingOnMap_ = false;
}

void WebcamMap::followSelection() {
  if (selectedIndex_ < 0 || selectedIndex_ >= webcams_.size() || pickingOnMap_) return;
  if (userMovedAt_ && Clock::instance().steadyNow() - *userMovedAt_ < kUserMoveHold) return;
  const Webcam& w = webcams_[selectedIndex_];
  map_->setCamera(GeoPoint{w.lat, w.lng}, map_->zoom());
}

// ---- State ----------------------------------------------------------------------------------------

void WebcamMap::stateChanged() {
  const bool catalogueChanged = state_.webcams() != webcams_;
  const int oldSelected = selectedIndex_;
  const auto oldHovered = hoveredIndex_;
  const auto now = Clock::instance().steadyNow();

  // Scales of the dots as they are now, before the inputs change.
  QList<double> current;
  for (int i = 0; i < hover_.size(); ++i) current.append(hoverScale(i));

  webcams_ = state_.webcams();
  QList<bool> failed;
  for (const Webcam& w : webcams_) failed.append(state_.placeHealth().failed(w.uri));
  const bool healthChanged = failed != failed_;
  failed_ = std::move(failed);
  if (healthChanged && !catalogueChanged) map_->updateMarkers();
  selectedIndex_ = state_.selectedIndex();
  hoveredIndex_ = state_.hoveredIndex();

  QList<HoverAnimation> next;
  for (int i = 0; i < webcams_.size(); ++i) {
    const MarkerDotLook look = dotLook(i);
    const double target = look.isHovered && !look.isSelected ? kHoverScale : 1.0;
    const double from = i < current.size() ? current[i] : target;
    if (i < hover_.size() && hover_[i].to == target)
      next.append(hover_[i]);
    else
      next.append({from, target, now});
  }
  hover_ = std::move(next);

  const bool hasSelection = selectedIndex_ >= 0 && selectedIndex_ < webcams_.size();
  if (selectedIndex_ != oldSelected || catalogueChanged) {
    stopPulse();
    if (hasSelection) startPulse();
  }

  if (selectedIndex_ != oldSelected || catalogueChanged) followSelection();
  if (catalogueChanged) {
    map_->updateMarkers();
  } else {
    for (int i : {oldSelected, selectedIndex_, oldHovered.value_or(-1), hoveredIndex_.value_or(-1)})
      if (i >= 0) map_->updateMarker(i);
  }
  updateFrames();
}

MarkerDotLook WebcamMap::dotLook(int index) const {
  MarkerDotLook look;
  look.isSelected = index == selectedIndex_;
  look.isHovered = hoveredIndex_ && *hoveredIndex_ == index;
  if (index >= 0 && index < webcams_.size()) {
    look.isOwn = webcams_[index].own;
    look.hasFailed = state_.placeHealth().failed(webcams_[index].uri);
  }
  if (index >= 0 && index < hover_.size()) look.scale = hoverScale(index);
  if (look.isSelected) look.scale *= 1.0 + kPulseAmplitude * pulse();
  return look;
}

double WebcamMap::hoverScale(int index) const {
  const HoverAnimation& a = hover_[index];
  const double t = std::min(1.0, seconds(Clock::instance().steadyNow() - a.start) / seconds(kHoverAnimation));
  return a.from + (a.to - a.from) * std::max(0.0, t);
}

// ---- Pulse ------------------------------------------------------------------------------------------

double WebcamMap::pulse() const {
  if (!pulsing_) return 0.0;
  // Up from pulseFrom_ to 1 and down to 0 at constant speed, one half-cycle per 2 s.
  const double travelled = pulseFrom_ + seconds(Clock::instance().steadyNow() - pulseStart_) / seconds(kPulseHalfCycle);
  const double phase = std::fmod(travelled, 2.0);
  return phase <= 1.0 ? phase : 2.0 - phase;
}

void WebcamMap::startPulse() {
  pulseFrom_ = pulse();
  pulseStart_ = Clock::instance().steadyNow();
  pulsing_ = true;
  updateFrames();
}

void WebcamMap::stopPulse() {
  pulsing_ = false;
  pulseFrom_ = 0.0;
  updateFrames();
}

// Someone could see the dots: the map is shown and its window is neither minimised nor
// reported by the window system as out of view (unmapped, or fully covered where the system
// tells).
bool WebcamMap::inSight() const {
  if (!isVisible()) return false;
  const QWidget* top = window();
  if (top->isMinimized()) return false;
  const QWindow* handle = top->windowHandle();
  return !handle || handle->isExposed();
}

// Follows the window the map sits in (it changes when the map is moved to another layout),
// to hear when it is minimised, restored, covered or uncovered.
void WebcamMap::watchWindow() {
  QWidget* top = window();
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
  }
  QWindow* handle = top->windowHandle();
  if (handle != watchedHandle_) {
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
    watchedHandle_ = handle;
    if (handle) handle->installEventFilter(this);
  }
}

bool WebcamMap::eventFilter(QObject* watched, QEvent* event) {
  if (watched == map_) {
    // The user's own moves: a drag, the wheel, the keys that pan and zoom.
    const QEvent::Type t = event->type();
    const bool drag = t == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
    bool keyMove = false;
    if (t == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      keyMove = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
                key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Equal;
    }
    if (drag || keyMove || t == QEvent::Wheel) userMovedAt_ = Clock::instance().steadyNow();
  }
  if ((watched == watchedWindow_ && event->type() == QEvent::WindowStateChange) ||
      (watched == watchedHandle_ && event->type() == QEvent::Expose))
    updateFrames();
  return QWidget::eventFilter(watched, event);
}

// The frame timer runs only while a dot moves and someone could see it.
void WebcamMap::updateFrames() {
  bool animating = pulsing_;
  const auto now = Clock::instance().steadyNow();
  for (const HoverAnimation& a : hover_)
    if (a.from != a.to && now - a.start < kHoverAnimation) animating = true;
  if (animating && inSight()) {
    if (!frames_) frames_ = Clock::instance().periodic(kFrame, [this]() { frame(); });
  } else {
    frames_.reset();
  }
}

void WebcamMap::frame() {
  const auto now = Clock::instance().steadyNow();
  if (pulsing_) {
    map_->updateMarker(selectedIndex_);
    // Done at the end of a whole pulse, where the dot is at rest.
    if (pulseFrom_ + seconds(now - pulseStart_) / seconds(kPulseHalfCycle) >= kPulseHalfCycles) {
      pulsing_ = false;
      pulseFrom_ = 0.0;
    }
  }
  bool hoverRunning = false;
  for (int i = 0; i < hover_.size(); ++i) {
    const HoverAnimation& a = hover_[i];
    if (a.from == a.to) continue;
    // One frame past the end paints the final scale.
    if (now - a.start < kHoverAnimation + kFrame) {
      map_->updateMarker(i);
      hoverRunning = hoverRunning || now - a.start < kHoverAnimation;
    }
  }
  if (!pulsing_ && !hoverRunning) frames_.reset();
}

void WebcamMap::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
  // In view again: the chosen dot shows itself once more.
  if (!pulsing_ && selectedIndex_ >= 0 && selectedIndex_ < webcams_.size()) startPulse();
  updateFrames();
}

void WebcamMap::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frames_.reset();
}

void WebcamMap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePickedPin();
  nightShade_->setGeometry(rect());
  attribution_->adjustSize();
  attribution_->move(8, height() - 8 - attribution_->height());
  attribution_->raise();
  placeTilesNotice();
}

void WebcamMap::placeTilesNotice() {
  // Wrapped where the map is narrow; above the attribution, clear of the compact layout's
  // floating tab in the top corner.
  const int room = std::max(0, width() - 16);
  const int natural = tilesNotice_->fontMetrics().horizontalAdvance(tilesNotice_->text()) + 2 * 12 + 2;
  const int w = std::min(natural, room);
  tilesNotice_->resize(w, tilesNotice_->heightForWidth(w));
  tilesNotice_->move((width() - w) / 2, attribution_->y() - 6 - tilesNotice_->height());
  tilesNotice_->raise();
}

// ---- Marker layer ------------------------------------------------------------------------------------

int WebcamMap::markerCount() const { return webcams_.size(); }

GeoPoint WebcamMap::markerPoint(int index) const { return {webcams_[index].lat, webcams_[index].lng}; }

QSizeF WebcamMap::markerBox(int) const { return {kMarkerBox, kMarkerBox}; }

void WebcamMap::paintMarker(QPainter& painter, int index, QPointF centre) const {
  paintMarkerDot(painter, centre, dotLook(index));
}

int WebcamMap::topMarker() const {
  return selectedIndex_ >= 0 && selectedIndex_ < webcams_.size() ? selectedIndex_ : -1;
}

void WebcamMap::showHoverName(int index) {
  hoverNameIndex_ = index >= 0 && index < webcams_.size() ? index : -1;
  if (hoverNameIndex_ < 0) {
    hoverName_->hide();
    return;
  }
  // The hover card names the place, with its star when it is a favourite, and its sun.
  const Webcam& hovered = webcams_[hoverNameIndex_];
  const QString name = state_.isFavourite(hovered.uri) ? QStringLiteral("★ ") + hovered.label() : hovered.label();
  const QString sunText = SunTexts::instance().detailFor(hovered);
  hoverName_->setText(name + (sunText.isEmpty() ? QString() : QLatin1Char('\n') + sunText));
  hoverName_->adjustSize();
  placeHoverName();
  hoverName_->show();
  hoverName_->raise();
}

void WebcamMap::placeHoverName() {
  if (hoverNameIndex_ < 0 || hoverNameIndex_ >= webcams_.size()) return;
  const QPointF dot = map_->mapTo(this, map_->toScreen(markerPoint(hoverNameIndex_)).toPoint());
  const QSize s = hoverName_->size();
  int x = int(dot.x()) - s.width() / 2;
  int y = int(dot.y()) - int(kMarkerBox / 2) - s.height();
  if (y < 2) y = int(dot.y()) + int(kMarkerBox / 2);  // no room above: below the dot
  x = std::clamp(x, 2, std::max(2, width() - s.width() - 2));
  hoverName_->move(x, y);
}

bool WebcamMap::hitMarker(int index, QPointF offset) const {
  const MarkerDotLook look = dotLook(index);
  const double radius = markerDotDiameter(look) * look.scale / 2.0;
  return std::hypot(offset.x(), offset.y()) <= radius;
}

QList<int> WebcamMap::indicesInView(int most) const {
  QList<int> out;
  if (!inSight() || most <= 0) return out;
  const QRectF view = map_->rect();
  const QPointF middle = view.center();
  std::vector<std::pair<double, int>> inView;
  for (int i = 0; i < webcams_.size(); ++i) {
    const QPointF p = map_->toScreen(GeoPoint{webcams_[i].lat, webcams_[i].lng});
    if (!view.contains(p)) continue;
    const QPointF d = p - middle;
    inView.emplace_back(d.x() * d.x() + d.y() * d.y(), i);
  }
  const auto cut = inView.begin() + std::min<std::ptrdiff_t>(most, std::ssize(inView));
  std::partial_sort(inView.begin(), cut, inView.end());
  for (auto it = inView.begin(); it != cut; ++it) out.append(it->second);
  return out;
}

}  // namespace quorvel
