/*
 * Draws a two-line title button with an arrow that follows the text. The setters ignore unchanged
 * values, store new ones and ask for a repaint; paintEvent then lays everything out afresh from
 * the stored texts and the current size. A click does not turn the arrow: the owner reports the
 * open state through setOpen.
 */
#include "app/widgets/compact_title.h"

#include <QPainter>
#include <algorithm>

#include "app/widgets/controls.h"
#include "app/widgets/icons.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {
const QString kAppName = QStringLiteral("Quorvel Wallpaper");
}

CompactTitle::CompactTitle(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("compactTitle"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(80);
}

void CompactTitle::setSubtitle(const QString& text) {
  if (text == subtitle_) return;
  subtitle_ = text;
  setToolTip(text);
  // Both text setters build the whole name from both texts, so they can be called in either order.
  // The tooltip keeps the full location, which the drawn line may cut.
  setAccessibleName(QStringLiteral("Locations: ") + text + (sun_.isEmpty() ? QString() : QStringLiteral(", ") + sun_));
  update();
}

void CompactTitle::setSunText(const QString& text) {
  if (text == sun_) return;
  sun_ = text;
  setAccessibleName(QStringLiteral("Locations: ") + subtitle_ +
                    (sun_.isEmpty() ? QString() : QStringLiteral(", ") + sun_));
  update();
}

void CompactTitle::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  update();
}

QSize CompactTitle::sizeHint() const {
  const QFontMetrics title(titleFont());
  const QFontMetrics sub(smallFont(font()));
  // Only the app's name counts towards the width, so a long location is cut instead of widening
  // the bar. The extra 10 leaves 5 px above and below the two lines.
  return QSize(title.horizontalAdvance(kAppName) + 48, title.height() + sub.height() + 10);
}

QFont CompactTitle::titleFont() const {
  QFont f = font();
  // Scales the point size, so the widget's font has to be set in points: 10 pt gives 12.5 pt.
  f.setPointSizeF(font().pointSizeF() * 1.25);
  f.setWeight(QFont::DemiBold);
  return f;
}

void CompactTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || hasFocus()) {
    p.setPen(hasFocus() ? QPen(theme::focusRing(), 2) : Qt::NoPen);
    p.setBrush(theme::withAlpha(theme::onSurface(), 0.06));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }
  const QFont tf = titleFont();
  const QFont sf = smallFont(font());
  const QFontMetrics tm(tf), sm(sf);
  const int arrow = 24;
  // Room is kept for the arrow whatever the text: at a width of 200 the lines get 164.
  const int textWidth = width() - 8 - arrow - 4;
  const int top = (height() - tm.height() - sm.height()) / 2;
  p.setFont(tf);
  p.setPen(theme::onSurface());
  p.drawText(QRect(8, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(kAppName, Qt::ElideRight, textWidth));
  p.setFont(sf);
  p.setPen(theme::primary());
  const QString shown = sun_.isEmpty() ? subtitle_ : subtitle_ + QStringLiteral(" — ") + sun_;
  p.drawText(QRect(8, top + tm.height(), textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             sm.elidedText(shown, Qt::ElideRight, textWidth));
  // The arrow sits right after the wider line, measured uncut and then capped. At a width of 200
  // the cap puts it at 174 to 198, still inside the button.
  const int titleWidth = std::min(textWidth, std::max(tm.horizontalAdvance(kAppName), sm.horizontalAdvance(shown)));
  icons::icon(open_ ? icons::Glyph::arrowDropUp : icons::Glyph::arrowDropDown)
      .paint(&p, QRect(8 + titleWidth + 2, (height() - arrow) / 2, arrow, arrow));
}

}  // namespace quorvel
