/*
 * Lays out and paints a clickable line with a wrapped reason at the left and an action with a
 * chevron at the right. setNote stores the texts and asks for a new layout; heightForWidth and
 * paintEvent then both wrap the reason at reasonWidth, so the height asked for matches the lines
 * drawn. reasonWidth in turn depends on actionWidth and actionAt, so the choice between the long
 * and the short action also moves the point where the reason wraps.
 */
#include "app/widgets/shown_note.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/widgets/icons.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {

constexpr int kPadding = 12;
constexpr int kGap = 12;
constexpr int kChevron = 18;
constexpr int kMaxLines = 2;
constexpr int kVerticalPadding = 6;

// `text` in lines of at most `width`, broken between words; past `maxLines` the last line is
// cut with "…".
QStringList wrapped(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // The last line allowed takes all the remaining text, not just what the layout put on it, so
    // elidedText can tell that there is more. With maxLines 2 this happens once lines holds one
    // entry; a rest that fits comes back uncut.
    if (lines.size() == maxLines - 1) {
      lines.append(QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

}  // namespace

ShownNote::ShownNote(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("shownNote"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Needed because a first setNote with three empty strings equals the stored values and returns
  // before setVisible.
  hide();
}

void ShownNote::setNote(const QString& reason, const QString& action, const QString& shortAction) {
  if (reason == reason_ && action == action_ && shortAction == shortAction_) return;
  reason_ = reason;
  action_ = action;
  shortAction_ = shortAction;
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

namespace {
// (Rounded up: a cut is measured in fractions of a pixel.)
int advance(const QFont& font, const QString& text) {
  // A width of 80.2 becomes 82, so eliding the same text to this width does not cut it over a
  // rounding difference.
  return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}
}  // namespace

QString ShownNote::actionAt(int width) const {
  // The reason has the room: an action that would take more than a third of it gives way.
  return advance(actionFont(), action_) <= width / 3 - kChevron ? action_ : shortAction_;
}

QString ShownNote::shownAction() const { return actionAt(width()); }

// At a width of 420 the action may take 420 / 3 - 18 = 122 pixels. actionAt does not measure the
// short action, so this cap is what holds it to that room.
int ShownNote::actionWidth(int width) const {
  return std::min(advance(actionFont(), actionAt(width)), std::max(0, width / 3 - kChevron));
}

int ShownNote::reasonWidth(int width) const {
  // With a width of 420 and an action of 100 this leaves 420 - 24 - 12 - 100 - 18 = 266. A very
  // narrow line gives 0, for which wrapped returns no lines.
  return std::max(0, width - 2 * kPadding - kGap - actionWidth(width) - kChevron);
}

QSize ShownNote::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(reason_) + kGap + QFontMetrics(actionFont()).horizontalAdvance(action_) +
                   2 * kPadding + kChevron,
               heightForWidth(width()));
}

QSize ShownNote::minimumSizeHint() const { return QSize(0, heightForWidth(width())); }

bool ShownNote::hasHeightForWidth() const { return true; }

int ShownNote::heightForWidth(int width) const {
  // An empty reason or no room still counts as one line. With a line spacing of 16, one line gives
  // 28 and two give 44.
  const int lines = int(std::max<qsizetype>(1, wrapped(reason_, font(), reasonWidth(width), kMaxLines).size()));
  return int(lines) * QFontMetrics(font()).lineSpacing() + 2 * kVerticalPadding;
}

void ShownNote::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // A narrower line may need a second one for the reason, a wider one no longer does.
  if (heightForWidth(width()) != height()) updateGeometry();
}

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
  const QStringList lines = wrapped(reason_, font(), reasonWidth(width()), kMaxLines);
  p.setFont(font());
  p.setPen(theme::onSecondaryContainer());
  const int top = (height() - int(lines.size()) * fm.lineSpacing()) / 2;
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(QRect(kPadding, top + i * fm.lineSpacing(), reasonWidth(width()), fm.lineSpacing()),
               Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  const int right = width() - kPadding;
  const QString action = am.elidedText(actionAt(width()), Qt::ElideRight, actionWidth(width()));
  // Placed from the width of the text as drawn, so the action ends at the chevron even when it is
  // narrower than its slot.
  const int actionLeft = right - kChevron - am.horizontalAdvance(action);
  p.setFont(actionFont());
  p.setPen(theme::primary());
  p.drawText(QRect(actionLeft, 0, right - kChevron - actionLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, action);
  icons::icon(icons::Glyph::chevronRight, theme::primary())
      .paint(&p, QRect(right - kChevron, (height() - kChevron) / 2, kChevron, kChevron));
}

}  // namespace quorvel
