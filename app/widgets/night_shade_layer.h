#pragma once
// The night over the 2-D map: a layer above the tiles, through which the pointer passes, that
// darkens where the sun is down. The shade is worked out on a coarse grid when the view moves
// and when a repaint finds the five-minute step moved on, and otherwise only scaled onto the screen.
#include <QImage>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "app/models/sun.h"

namespace quorvel {

class TileMapView;

class NightShadeLayer final : public QWidget {
 public:
  static constexpr std::chrono::minutes kStep{5};
  NightShadeLayer(TileMapView* map, QWidget* parent);
  ~NightShadeLayer() override;
  // The shade as last painted (for tests and screenshots), one pixel per grid cell.
  const QImage& shade() const { return shade_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Key {
    double lat = 0, lng = 0, zoom = 0;
    QSize size;
    long long step = 0;
    int scheme = 0;
    double pixelRatio = 1;
    bool operator==(const Key&) const = default;
  };
  TileMapView* map_;
  std::optional<Key> key_;
  QImage shade_;
  // The shade at the layer's own size, scaled once per change: the dots' pulse repaints a
  // little of this layer twenty times a second, and a scale per paint cost a few % of a core.
  QImage scaled_;
  long long sunStep_ = -1;
  sun::SubsolarPoint sun_;
};

}  // namespace quorvel
