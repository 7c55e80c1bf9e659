#include "app/widgets/shown_note.h"

#include <QPainter>

#include "app/widgets/icons.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {
constexpr int kPadding = 12;
constexpr int kGap = 12;
}  // namespace

ShownNote::ShownNote(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("shownNote"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  hide();
}

void ShownNote::setNote(const QString& reason, const QString& action) {
  if (reason == reason_ && action == action_) return;
  reason_ = reason;
  action_ = action;
  setText(reason);
  setToolTip(reason + QStringLiteral("\n") + action);
  setAccessibleName(reason);
  setAccessibleDescription(action);
  setVisible(!reason.isEmpty());
  updateGeometry();
  update();
}

QFont ShownNote::actionFont() const {
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  return f;
}

QSize ShownNote::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(
      fm.horizontalAdvance(reason_) + kGap + QFontMetrics(actionFont()).horizontalAdvance(action_) + 2 * kPadding + 18,
      fm.height() + 12);
}

QSize ShownNote::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ShownNote::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), underMouse() ? theme::surfaceContainer() : theme::secondaryContainer());
  if (hasFocus()) {
    p.setPen(QPen(theme::focusRing(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  const QFontMetrics fm(font());
  const QFontMetrics am(actionFont());
  const int right = width() - kPadding;
  // The action keeps its words; the reason gives way (the tooltip has it whole).
  const int chevron = 18;
  const int actionWidth = std::min(am.horizontalAdvance(action_), std::max(0, width() / 2 - chevron));
  const QString action = am.elidedText(action_, Qt::ElideRight, actionWidth);
  const int actionLeft = right - chevron - am.horizontalAdvance(action);
  const QRect line(kPadding, 0, std::max(0, actionLeft - kGap - kPadding), height());
  p.setFont(font());
  p.setPen(theme::onSecondaryContainer());
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(reason_, Qt::ElideRight, line.width()));
  p.setFont(actionFont());
  p.setPen(theme::primary());
  p.drawText(QRect(actionLeft, 0, right - chevron - actionLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, action);
  icons::icon(icons::Glyph::chevronRight, theme::primary())
      .paint(&p, QRect(right - chevron, (height() - chevron) / 2, chevron, chevron));
}

}  // namespace quorvel
