#pragma once
// The night on the 2-D map: how dark each point is from where the sun stands overhead, and a
// coarse image of that darkness over a view, to be scaled smoothly onto the tiles.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <functional>

#include "app/models/sun.h"

namespace quorvel::nightshade {

// The darkest the map gets, in full night.
inline constexpr double kMaxAlpha = 0.45;
// One image cell covers this many widget pixels on each side.
inline constexpr int kCell = 8;

// The sun's elevation (degrees, no refraction) at a point, from the subsolar point.
double sunElevation(sun::SubsolarPoint sun, double lat, double lng);

// 0 while the sun is up, rising through civil twilight to most of the darkness at -6 degrees
// (where the app's night begins) and to all of it at -12.
double shadeAlpha(double elevationDeg);

// The shade over a widget of `size`, one pixel per kCell x kCell block (premultiplied ARGB).
// `geoAt` gives the (longitude, latitude) under a widget position, or a non-finite point where
// the view shows no world (above and below the map).
QImage shadeImage(QSize size, const std::function<QPointF(QPointF)>& geoAt, sun::SubsolarPoint sun, QColor colour);

}  // namespace quorvel::nightshade
