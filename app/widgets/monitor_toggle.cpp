/*
 * Draws a small numbered chip whose checked state comes only from setInputs, since clicks leave it
 * alone. paintEvent reads that state to choose between a filled and an outlined shape.
 */
#include "app/widgets/monitor_toggle.h"

#include <QPainter>
#include <cmath>

#include "app/widgets/theme.h"

namespace quorvel {

MonitorToggle::MonitorToggle(int number, QWidget* parent) : QAbstractButton(parent), number_(number) {
  setObjectName(QStringLiteral("monitorChip") + QString::number(number));
  setText(QString::number(number));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setCheckable(true);
  setFixedSize(36, 30);
}

void MonitorToggle::setInputs(QSizeF size, bool selected) {
  // The fraction is dropped, not rounded: chip 2 with a size of 1706.67 by 960 reads "Monitor 2
  // (1706x960)".
  const QString tip = QStringLiteral("Monitor %1 (%2x%3)")
                          .arg(number_)
                          .arg(static_cast<long long>(std::trunc(size.width())))
                          .arg(static_cast<long long>(std::trunc(size.height())));
  if (tip != toolTip()) {
    setToolTip(tip);
    setAccessibleName(tip);
  }
  if (selected != isChecked()) setChecked(selected);
}

void MonitorToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the one-pixel outline on whole pixels, so it stays crisp; in the
  // 36x30 chip the shape is 35x25.
  const QRectF r = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::secondaryContainer());
  } else {
    p.setPen(QPen(theme::outline(), 1));
    p.setBrush(Qt::NoBrush);
  }
  p.drawRoundedRect(r, 8, 8);
  // The hover and focus tint goes over the fill but before the number, which stays undimmed.
  if (underMouse() || hasFocus()) {
    p.setPen(hasFocus() ? QPen(theme::focusRing(), 2) : Qt::NoPen);
    p.setBrush(theme::withAlpha(theme::onSurface(), 0.08));
    p.drawRoundedRect(r, 8, 8);
  }
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(isChecked() ? theme::onSecondaryContainer() : theme::onSurfaceVariant());
  p.drawText(r, Qt::AlignCenter, text());
}

}  // namespace quorvel
