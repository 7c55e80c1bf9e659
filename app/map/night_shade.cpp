/*
 * Turns the sun's overhead position into a coarse image of darkness. Each cell's centre is mapped
 * to a place on the globe, the sun's elevation there becomes an opacity, and the given colour is
 * stored with it.
 */
#include "app/map/night_shade.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::nightshade {

double sunElevation(sun::SubsolarPoint s, double lat, double lng) {
  const double rad = std::numbers::pi / 180.0;
  const double sinH = std::sin(lat * rad) * std::sin(s.lat * rad) +
                      std::cos(lat * rad) * std::cos(s.lat * rad) * std::cos((lng - s.lng) * rad);
  // Rounding can push the sine just past 1, where asin would return NaN.
  return std::asin(std::clamp(sinH, -1.0, 1.0)) / rad;
}

double shadeAlpha(double h) {
  if (!std::isfinite(h)) return 0;
  if (h >= sun::kRiseSetHorizon) return 0;
  if (h >= sun::kNightHorizon)
    return kMaxAlpha * 0.7 * (sun::kRiseSetHorizon - h) / (sun::kRiseSetHorizon - sun::kNightHorizon);
  // Both ramps meet at 0.7 of the maximum, so no edge shows; at -9 degrees the factor is 0.85.
  if (h >= -12.0) return kMaxAlpha * (0.7 + 0.3 * (sun::kNightHorizon - h) / 6.0);
  return kMaxAlpha;
}

QImage shadeImage(QSize size, const std::function<QPointF(QPointF)>& geoAt, sun::SubsolarPoint s, QColor colour) {
  // Rounds up so a partial cell at the edge is covered: 1100 pixels need 138 cells. An empty size
  // still yields one.
  const int w = std::max(1, (size.width() + kCell - 1) / kCell);
  const int h = std::max(1, (size.height() + kCell - 1) / kCell);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // The cell's centre.
      const QPointF geo = geoAt(QPointF((x + 0.5) * kCell, (y + 0.5) * kCell));
      double a = 0;
      if (std::isfinite(geo.x()) && std::isfinite(geo.y())) a = shadeAlpha(sunElevation(s, geo.y(), geo.x()));
      const int alpha = int(std::lround(a * 255));
      row[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), alpha));
    }
  }
  return image;
}

}  // namespace quorvel::nightshade
