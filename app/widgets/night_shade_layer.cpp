#include "app/widgets/night_shade_layer.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/map/night_shade.h"
#include "app/platform/clock.h"
#include "app/widgets/theme.h"
#include "app/widgets/tile_map_view.h"

namespace quorvel {

NightShadeLayer::NightShadeLayer(TileMapView* map, QWidget* parent) : QWidget(parent), map_(map) {
  setObjectName(QStringLiteral("nightShade"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  connect(map_, &TileMapView::cameraChanged, this, qOverload<>(&QWidget::update));
  // No timer of its own: the screen's minute tick repaints it, and the shade is worked out
  // again only when the five-minute step (a degree and a quarter of the night) has moved.
}

NightShadeLayer::~NightShadeLayer() = default;

void NightShadeLayer::paintEvent(QPaintEvent* event) {
  const long long step =
      std::chrono::duration_cast<std::chrono::minutes>(Clock::instance().now().time_since_epoch()).count() /
      kStep.count();
  if (step != sunStep_) {
    sunStep_ = step;
    sun_ = sun::subsolarPoint(WallTime(std::chrono::minutes(step * kStep.count())));
  }
  const qreal ratio = devicePixelRatioF();
  const Key key{map_->center().lat, map_->center().lng, map_->zoom(), size(), step, int(theme::scheme()), ratio};
  if (!key_ || !(*key_ == key)) {
    key_ = key;
    // Deep blue over the light map, plain black over the dark one.
    const QColor colour = theme::scheme() == theme::Scheme::dark ? QColor(0, 0, 0) : QColor(8, 18, 64);
    // The map and this layer are siblings: the offset between them.
    const QPointF offset = map_->pos() - pos();
    shade_ = nightshade::shadeImage(
        size(),
        [this, offset](QPointF p) {
          const GeoPoint g = map_->toGeo(p - offset);
          return QPointF(g.lng, g.lat);
        },
        sun_, colour);
    const QSize full(qRound(shade_.width() * nightshade::kCell * ratio),
                     qRound(shade_.height() * nightshade::kCell * ratio));
    scaled_ = shade_.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.setDevicePixelRatio(ratio);
  }
  QPainter painter(this);
  painter.setClipRegion(event->region());
  painter.drawImage(QPointF(0, 0), scaled_);
}

}  // namespace quorvel
