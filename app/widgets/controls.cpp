/*
 * Makes the small font, the divider lines and the icon buttons that other widgets share; what it
 * creates belongs to the given parent.
 */
#include "app/widgets/controls.h"

#include <QToolButton>
#include <QWidget>

#include "app/widgets/theme.h"

namespace quorvel {

QFont smallFont(const QFont& base) {
  QFont f = base;
  // Takes 10 pt to 9 pt. The base needs a size in points, as a font set in pixels reports -1 here.
  f.setPointSizeF(base.pointSizeF() * 0.9);
  return f;
}

QWidget* divider(Qt::Orientation orientation, QWidget* parent) {
  auto* line = new QWidget(parent);
  // A plain QWidget does not paint its own background without this, and the line would be
  // invisible.
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, theme::outlineVariant());
  line->setPalette(p);
  if (orientation == Qt::Horizontal)
    line->setFixedHeight(1);
  else
    line->setFixedWidth(1);
  return line;
}

QToolButton* iconButton(icons::Glyph glyph, const QString& tooltip, const QString& name, QWidget* parent, int side,
                        int iconSide) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(icons::icon(glyph));
  b->setIconSize(QSize(iconSide, iconSide));
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  b->setAutoRaise(true);
  b->setFixedSize(side, side);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

}  // namespace quorvel
