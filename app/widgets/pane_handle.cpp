/*
 * Keeps a neighbouring pane at a fixed width and lets a drag or the arrow keys change it. The wish
 * is held in chosen_, and apply() works out the width to show from it and the parent's width. It
 * runs again whenever the parent is resized, so a pane cut short by a narrow window grows back
 * when the window widens. Only a finished drag or a key press calls onChosen; setChosenWidth stays
 * silent.
 */
#include "app/widgets/pane_handle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "app/widgets/theme.h"

namespace quorvel {

PaneHandle::PaneHandle(QWidget* pane, int width, QWidget* parent)
    : QWidget(parent), pane_(pane), chosen_(std::clamp(width, kMinimumWidth, kMaximumWidth)) {
  setObjectName(QStringLiteral("listHandle"));
  // Wider than the line it draws, so it is easy to catch.
  setFixedWidth(7);
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QStringLiteral("Width of the locations list"));
  setAccessibleDescription(QStringLiteral("Drag, or press Left and Right, to widen or narrow the list"));
  setToolTip(QStringLiteral("Drag to widen or narrow the list"));
  if (parent) parent->installEventFilter(this);
  apply();
}

int PaneHandle::shownWidth(int chosen, int available) {
  // In a parent 1000 wide the limit is min(720, 620) = 620, so a chosen 700 shows as 620. At 500
  // the 120 left over is raised to 260: the list's minimum wins over the main area's room, and
  // std::clamp never gets an upper bound below its lower one.
  const int most = std::max(kMinimumWidth, std::min(kMaximumWidth, available - kMainAreaRoom));
  return std::clamp(chosen, kMinimumWidth, most);
}

void PaneHandle::setChosenWidth(int width) {
  chosen_ = std::clamp(width, kMinimumWidth, kMaximumWidth);
  apply();
}

void PaneHandle::apply() {
  const int available = parentWidget() ? parentWidget()->width() : 0;
  // A parent not laid out yet has no width to share: the chosen width as it is.
  const int w = available > 0 ? shownWidth(chosen_, available) : chosen_;
  // The minimum is compared too, so a pane that merely happens to be w wide still gets fixed.
  if (pane_->width() != w || pane_->minimumWidth() != w) pane_->setFixedWidth(w);
}

bool PaneHandle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) apply();
  return QWidget::eventFilter(watched, event);
}

void PaneHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool strong = hasFocus() || dragFrom_ >= 0 || underMouse();
  const int x = width() / 2;
  p.fillRect(QRect(x - (strong ? 1 : 0), 0, strong ? 3 : 1, height()),
             strong ? theme::primary() : theme::outlineVariant());
}

void PaneHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Measured in the parent, because the handle itself can move along with the pane's edge during
  // the drag.
  dragFrom_ = int(mapToParent(event->position().toPoint()).x());
  widthAtPress_ = pane_->width();
  update();
}

void PaneHandle::mouseMoveEvent(QMouseEvent* event) {
  if (dragFrom_ < 0) return QWidget::mouseMoveEvent(event);
  const int x = int(mapToParent(event->position().toPoint()).x());
  const int available = parentWidget() ? parentWidget()->width() : 0;
  // Counts from the press, not from the last move, so rounding and clamping never add up: width
  // 300 at the press and a pointer 40 further right give 340.
  chosen_ = shownWidth(widthAtPress_ + x - dragFrom_, available);
  apply();
}

void PaneHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (dragFrom_ < 0 || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragFrom_ = -1;
  update();
  // Reported once per drag, not per move; a press released without moving reports the unchanged
  // width.
  if (onChosen) onChosen(chosen_);
}

void PaneHandle::keyPressEvent(QKeyEvent* event) {
  const int step = event->key() == Qt::Key_Left ? -kKeyStep : event->key() == Qt::Key_Right ? kKeyStep : 0;
  if (step == 0) return QWidget::keyPressEvent(event);
  const int available = parentWidget() ? parentWidget()->width() : 0;
  // From what is shown, so a width the window cuts short moves at once.
  chosen_ = shownWidth(pane_->width() + step, available);
  apply();
  if (onChosen) onChosen(chosen_);
}

}  // namespace quorvel
