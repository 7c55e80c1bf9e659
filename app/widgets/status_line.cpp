/*
 * Keeps a status, an optional countdown and an optional fuller text in step across painting,
 * tooltip, popup and accessible texts. setParts is where they change: it stores the parts, sets
 * the joined line as text() and refreshes the rest through fullText. Painting elides status_ on
 * its own, so isElided, shownText and paintEvent each subtract countdownSlot from the contents
 * width and must stay in agreement. openPopup creates a TextPopup, which popup_ tracks until it
 * closes and deletes itself.
 */
#include "app/widgets/status_line.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>

#include "app/widgets/controls.h"
#include "app/widgets/theme.h"
#include "imaging/errors.h"

namespace quorvel {

namespace {

const QString kSeparator = QStringLiteral("  ·  ");

// The widest the countdown gets ("59:59" and the like) in this font: every digit drawn as
// the widest digit, so the slot fits any value of the same shape.
int widestForm(const QFontMetrics& fm, const QString& text) {
  int widestDigit = 0;
  QChar widest = QLatin1Char('0');
  for (char c = '0'; c <= '9'; ++c) {
    const int w = fm.horizontalAdvance(QLatin1Char(c));
    if (w > widestDigit) {
      widestDigit = w;
      widest = QLatin1Char(c);
    }
  }
  // With each digit replaced by the widest one, "11:11" and "48:59" measure the same, so a tick
  // that keeps the number of digits does not move the cut in the status.
  QString form = text;
  for (QChar& ch : form)
    if (ch.isDigit()) ch = widest;
  // One more digit of room, so "9:59" and "10:00" share the slot.
  return fm.horizontalAdvance(form) + widestDigit;
}

// The full text in a small window of its own: selectable, with a Copy button; a click
// elsewhere or Escape closes it.
class TextPopup final : public QFrame {
 public:
  TextPopup(const QString& text, QWidget* owner) : QFrame(owner, Qt::Popup) {
    setObjectName(QStringLiteral("statusPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 6, 6);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("statusPopupText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setMaximumWidth(520);
    label->setAccessibleName(QStringLiteral("Status"));
    auto* copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("statusCopy"));
    copy->setText(QStringLiteral("Copy"));
    copy->setAccessibleName(QStringLiteral("Copy status"));
    copy->setCursor(Qt::PointingHandCursor);
    // The Copy button takes this string, so the whole text is copied whatever part of the label is
    // selected.
    text_ = text;
    QObject::connect(copy, &QToolButton::clicked, this, [this] {
      QGuiApplication::clipboard()->setText(text_);
      close();
    });
    row->addWidget(label, 1);
    row->addWidget(copy, 0, Qt::AlignTop);
    label->setFocus();
  }
  // The line changed while the popup is open: it shows the new text, never the old one.
  void setText(const QString& text) {
    text_ = text;
    // Finds the label by the object name given in the constructor; the two must match or the popup
    // goes on showing the old text.
    if (auto* label = findChild<QLabel*>(QStringLiteral("statusPopupText"))) label->setText(text);
    adjustSize();
  }
  QString text() const { return text_; }

 private:
  QString text_;
};

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("statusLabel"));
  setTextFormat(Qt::PlainText);
  setFont(smallFont(font()));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

QString StatusLine::shownText() const {
  const QString shown =
      fontMetrics().elidedText(status_, Qt::ElideRight, std::max(0, contentsRect().width() - countdownSlot()));
  return countdown_ ? shown + kSeparator + *countdown_ : shown;
}

// The name holds the elided text, so it has to be redone after a resize as well as after new
// parts. An empty line is named "Status".
void StatusLine::syncAccessibleName() {
  const QString name = shownText();
  if (name != accessibleName()) setAccessibleName(name.isEmpty() ? QStringLiteral("Status") : name);
}

void StatusLine::showWholeIfCut() {
  if (!isElided() || text().isEmpty()) return;
  showTip();
}

void StatusLine::showTip() {
  // Above the line, not over it (the tip adds its own offset below the point).
  QToolTip::showText(mapToGlobal(QPoint(0, -2 * fontMetrics().height() - 20)), fullText(), this);
}

void StatusLine::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  // After the focus change has gone through: a tooltip hides at every focus event.
  if (event->reason() != Qt::MouseFocusReason)
    QTimer::singleShot(0, this, [this] {
      if (hasFocus()) showWholeIfCut();
    });
}

void StatusLine::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  showWholeIfCut();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  syncAccessibleName();
}

void StatusLine::setParts(const QString& shownStatus, const std::optional<QString>& countdown,
                          const QString& shownFull) {
  // Whatever a status quotes (an address, a server's answer) is shown without its password.
  const QString status = maskSecrets(shownStatus);
  const QString full = maskSecrets(shownFull);
  QString whole = status;
  if (countdown) whole += kSeparator + *countdown;
  // Stored empty when it equals the status, so that fullText falls back to the whole line with its
  // countdown.
  const QString fullShown = full == status ? QString() : full;
  if (whole == text() && fullShown == full_) return;
  status_ = status;
  countdown_ = countdown;
  full_ = fullShown;
  // Read before setToolTip replaces it, since a visible tip is recognised as this line's own by
  // its old text.
  const QString tipBefore = toolTip();
  setText(whole);
  setToolTip(fullText());
  setAccessibleDescription(fullText());
  syncAccessibleName();
  // The popup and the tip both show fullText, so an unchanged tooltip means they are current. That
  // is the case when full_ stays the same and only the countdown has moved.
  if (toolTip() == tipBefore) return;
  // A tip or popup already open says the new line, not the old one.
  if (popup_) static_cast<TextPopup*>(popup_.data())->setText(fullText());
  if (QToolTip::isVisible() && QToolTip::text() == tipBefore) {
    // The tip is shown again only while the line is hovered or focused and the tip says more than
    // the line does; otherwise it is hidden.
    if ((underMouse() || hasFocus()) && !text().isEmpty() && (isElided() || !full_.isEmpty()))
      showTip();
    else
      QToolTip::hideText();
  }
}

int StatusLine::countdownSlot() const {
  if (!countdown_) return 0;
  return widestForm(fontMetrics(), kSeparator + *countdown_);
}

bool StatusLine::isElided() const {
  // With 300 pixels of contents and a slot of 80 the status has 220, so one of 240 is cut.
  return fontMetrics().horizontalAdvance(status_) > contentsRect().width() - countdownSlot();
}

QSize StatusLine::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(status_) + countdownSlot(), fontMetrics().height() + 4);
}

QSize StatusLine::minimumSizeHint() const { return QSize(0, fontMetrics().height() + 4); }

void StatusLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = contentsRect();
  const QFontMetrics fm = fontMetrics();
  const int slot = countdownSlot();
  const int room = std::max(0, r.width() - slot);
  const QString shown = fm.elidedText(status_, Qt::ElideRight, room);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(QRect(r.left(), r.top(), room, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
  if (countdown_) {
    // The countdown follows the shown status directly; the slot only reserves its room.
    // QRect::right() is left plus width minus 1, hence the + 1 to reach the edge.
    const int x = r.left() + fm.horizontalAdvance(shown);
    p.drawText(QRect(x, r.top(), r.right() - x + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               kSeparator + *countdown_);
  }
  if (hasFocus()) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::focusRing(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
}

QWidget* StatusLine::popup() const { return popup_; }

void StatusLine::openPopup() {
  if (text().isEmpty()) return;
  auto* popup = new TextPopup(fullText(), this);
  popup_ = popup;
  // Sized before the position is worked out, because the popup's height decides how far above the
  // line it starts.
  popup->adjustSize();
  QPoint at = mapToGlobal(QPoint(0, -popup->height() - 4));
  if (const QScreen* s = screen()) {
    const QRect avail = s->availableGeometry();
    if (popup->height() > avail.height()) popup->resize(popup->width(), avail.height());
    // std::clamp needs an upper bound no smaller than the lower, so the inner max covers a popup
    // wider than the screen. On a screen from 0 to 1919, a popup 400 wide gets at most x = 1520.
    at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - popup->width())));
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - popup->height())));
  }
  popup->move(at);
  popup->show();
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openPopup();
  QLabel::mouseReleaseEvent(event);
}

void StatusLine::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    openPopup();
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    // Copies the whole line uncut, while the popup's Copy button takes fullText, which can differ.
    QGuiApplication::clipboard()->setText(text());
    return;
  }
  QLabel::keyPressEvent(event);
}

}  // namespace quorvel
