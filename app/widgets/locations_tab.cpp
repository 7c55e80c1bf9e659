/*
 * Paints a button as a pin, a label and a chevron, placed from left to right by a running x.
 * sizeHint() and paintEvent() each spell out the same widths, so a change of padding or icon size
 * belongs in both.
 */
#include "app/widgets/locations_tab.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/icons.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {

// Runs clockwise from the top left. The left corners stay square; each right one is a curve whose
// control point is the corner itself.
QPainterPath tabPath(const QRectF& r) {
  const double rad = 14;
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - rad, r.top());
  path.quadTo(r.right(), r.top(), r.right(), r.top() + rad);
  path.lineTo(r.right(), r.bottom() - rad);
  path.quadTo(r.right(), r.bottom(), r.right() - rad, r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  return path;
}

}  // namespace

LocationsTab::LocationsTab(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("locationsTab"));
  setText(QStringLiteral("Locations"));
  setAccessibleName(QStringLiteral("Locations"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  resize(sizeHint());
}

QSize LocationsTab::sizeHint() const {
  const QFontMetrics fm(labelFont());
  // Padding, pin, gap, label, gap, chevron, padding and room for the shadow: a label 60 wide gives
  // 132.
  return QSize(12 + 18 + 6 + fm.horizontalAdvance(text()) + 4 + 18 + 10 + 4, 40 + 4);
}

// Measuring and drawing both use this font; with different ones the text could be cut off.
QFont LocationsTab::labelFont() const {
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  return f;
}

void LocationsTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(0, 0, -4, -4);
  // A soft shadow below and to the right, then the tab with rounded right-hand corners.
  for (int i = 3; i >= 1; --i) {
    // Three faint copies overlap, so the shadow is darkest next to the body. The furthest is moved
    // by 2.1 and 3, within the 4 units kept free.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 14));
    p.drawPath(tabPath(body.translated(i * 0.7, i)));
  }
  p.setBrush(underMouse() ? theme::surfaceContainer() : theme::surface());
  p.setPen(hasFocus() ? QPen(theme::focusRing(), 2) : QPen(theme::outlineVariant(), 1));
  p.drawPath(tabPath(body));
  int x = 12;
  const int cy = static_cast<int>(body.center().y());
  icons::icon(icons::Glyph::locationPin, theme::primary()).paint(&p, QRect(x, cy - 9, 18, 18));
  x += 18 + 6;
  p.setFont(labelFont());
  p.setPen(theme::onSurface());
  const int tw = QFontMetrics(labelFont()).horizontalAdvance(text());
  p.drawText(QRect(x, 0, tw + 2, static_cast<int>(body.height())), Qt::AlignVCenter | Qt::AlignLeft, text());
  x += tw + 4;
  icons::icon(icons::Glyph::chevronRight).paint(&p, QRect(x, cy - 9, 18, 18));
}

}  // namespace quorvel
