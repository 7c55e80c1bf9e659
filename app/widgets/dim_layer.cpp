/*
 * Paints a translucent black sheet with a shadow that fades out over the 10 units right of
 * shadowAt, and turns a left-button release inside it into a call of onTap.
 */
#include "app/widgets/dim_layer.h"

#include <QMouseEvent>
#include <QPainter>

namespace quorvel {

DimLayer::DimLayer(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("dimLayer")); }

void DimLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 102));
  QLinearGradient g(shadowAt, 0, shadowAt + 10, 0);
  g.setColorAt(0, QColor(0, 0, 0, 60));
  g.setColorAt(1, QColor(0, 0, 0, 0));
  p.fillRect(QRect(shadowAt, 0, 10, height()), g);
}

// Accepting the press makes this widget the mouse grabber, so the matching release arrives here.
void DimLayer::mousePressEvent(QMouseEvent* e) { e->accept(); }

void DimLayer::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap();
}

}  // namespace quorvel
