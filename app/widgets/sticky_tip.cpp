/*
 * Shows a text near a point in a tooltip window that stays until its timer ends or the user acts.
 * showAt sizes the label, fits it to the screen, starts the timer and then watches the whole
 * application's events. Every way of closing goes through hideEvent, which undoes the watching and
 * the timer together.
 */
#include "app/widgets/sticky_tip.h"

#include <QApplication>
#include <QScreen>
#include <QToolTip>
#include <algorithm>

namespace quorvel {

StickyTip::StickyTip() : QLabel(nullptr, Qt::ToolTip | Qt::BypassGraphicsProxyWidget) {
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);
  setPalette(QToolTip::palette());
  setFont(QToolTip::font());
  setAutoFillBackground(true);
  setMargin(6);
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setMaximumWidth(460);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, &QWidget::hide);
}

void StickyTip::showAt(const QPoint& globalPos, const QString& text, int ms) {
  // The tooltip palette is read again each time, since it may have changed after construction.
  setPalette(QToolTip::palette());
  setText(text);
  // One line when it fits, wrapped at the maximum width otherwise.
  const int w = std::min(maximumWidth(), fontMetrics().horizontalAdvance(text) + 2 * margin() + 2);
  resize(w, heightForWidth(w));
  QPoint at(globalPos.x() - width() / 2, globalPos.y());
  const QScreen* screen = QGuiApplication::screenAt(globalPos);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect avail = screen->availableGeometry();
    // Never wider or taller than the screen, and wholly inside it: below the point, else
    // above it, else pressed against the nearest edge.
    if (width() > avail.width()) resize(avail.width(), heightForWidth(avail.width()));
    if (height() > avail.height()) resize(width(), avail.height());
    // With the screen ending at 1040, a tip 40 high at y 1030 would reach 1070, so it moves up to
    // 1030 - 40 - 28 = 962.
    if (at.y() + height() > avail.bottom() + 1) at.setY(globalPos.y() - height() - 28);
    at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - width())));
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - height())));
  }
  move(at);
  show();
  raise();
  // Starting a running timer restarts it, so a tip shown again gets its full time. Installing the
  // same filter again does not add a second one either.
  timer_.start(ms);
  qApp->installEventFilter(this);
}

void StickyTip::hideEvent(QHideEvent* e) {
  qApp->removeEventFilter(this);
  timer_.stop();
  QLabel::hideEvent(e);
}

bool StickyTip::eventFilter(QObject*, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::WindowDeactivate:
      hide();
      break;
    default:
      break;
  }
  // The event is passed on, so the click or key that closes the tip still does its own work.
  return false;
}

}  // namespace quorvel
