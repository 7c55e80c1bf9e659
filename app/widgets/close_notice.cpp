/*
 * Shows a framed note in the middle of its parent and holds back the caller's next step until the
 * note is dismissed. ask stores the callback and the widget that had the focus, then places and
 * shows the note. The button and Escape both lead to dismiss, which hands the focus back and then
 * runs the callback.
 */
#include "app/widgets/close_notice.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/theme.h"

namespace quorvel {

const QString CloseNotice::kText = QStringLiteral(
    "Quorvel Wallpaper keeps your desktop fresh in the background. Start it again to open this window; Ctrl+Q "
    "quits.");

CloseNotice::CloseNotice(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("closeNotice"));
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::StrongFocus);
  const theme::Colors& c = theme::current();
  setStyleSheet(QStringLiteral("QFrame#closeNotice { background: %1; border-radius: 10px; }"
                               "QFrame#closeNotice QLabel { color: %2; background: transparent; }")
                    .arg(c.inverseSurface.name(), c.inverseOnSurface.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(12);
  auto* text = new QLabel(kText, this);
  text->setObjectName(QStringLiteral("closeNoticeText"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  auto* ok = new QPushButton(QStringLiteral("Minimise"), this);
  ok->setObjectName(QStringLiteral("closeNoticeOk"));
  // Lets Return press the focused button; outside a QDialog a push button does not get this by
  // itself.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CloseNotice::dismiss);
  column->addWidget(text);
  column->addWidget(ok, 0, Qt::AlignRight);
  setAccessibleName(QStringLiteral("The app keeps running"));
  hide();
}

void CloseNotice::ask(std::function<void()> onDone) {
  onDone_ = std::move(onDone);
  // If ask is called again while the note's button has the focus, the widget remembered first is
  // kept; the callback is replaced.
  if (QWidget* had = window()->focusWidget(); had && !isAncestorOf(had)) focusBefore_ = had;
  place();
  show();
  raise();
  if (auto* ok = findChild<QPushButton*>(QStringLiteral("closeNoticeOk"))) ok->setFocus();
}

void CloseNotice::dismiss() {
  hide();
  if (auto before = std::exchange(focusBefore_, nullptr); before && before->isVisible())
    before->setFocus(Qt::OtherFocusReason);
  // Emptied before the call, so a repeated dismiss runs nothing and the callback may itself call
  // ask.
  if (auto done = std::exchange(onDone_, nullptr)) done();
}

void CloseNotice::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QFrame::keyPressEvent(event);
}

void CloseNotice::place() {
  if (!parentWidget()) return;
  // Fits the smallest window (450 wide) with room around it.
  const int width = std::min(420, parentWidget()->width() - 32);
  // The wrapped text makes the height depend on the width: a parent 450 wide gives 418, with 16
  // left on either side.
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry((parentWidget()->width() - width) / 2, (parentWidget()->height() - height) / 2, width, height);
}

}  // namespace quorvel
