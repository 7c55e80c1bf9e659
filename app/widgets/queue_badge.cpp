/*
 * Shows a number in a rounded badge whose width follows the text; setNumber does the measuring and
 * paintEvent only draws the stored number.
 */
#include "app/widgets/queue_badge.h"

#include <QPainter>
#include <algorithm>

#include "app/widgets/theme.h"

namespace quorvel {

QueueBadge::QueueBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("queueBadge"));
  setFixedHeight(16);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QueueBadge::setNumber(int n) {
  if (n == number_) return;
  number_ = n;
  const QString text = QString::number(n);
  QFont f = font();
  f.setPointSizeF(7.5);
  f.setWeight(QFont::Bold);
  setFont(f);
  // Never narrower than the fixed height of 16, so with the corner radius of 8 a short number sits
  // in a full circle and a longer one in a pill.
  setFixedWidth(std::max(16, QFontMetrics(f).horizontalAdvance(text) + 8));
  setToolTip(QStringLiteral("Queue position ") + text);
  setAccessibleName(toolTip());
  update();
}

void QueueBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme::queueBadge());
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
}

}  // namespace quorvel
