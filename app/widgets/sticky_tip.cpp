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
  setPalette(QToolTip::palette());
  setText(text);
  // One line when it fits, wrapped at the maximum width otherwise.
  const int w = std::min(maximumWidth(), fontMetrics().horizontalAdvance(text) + 2 * margin() + 2);
  resize(w, heightForWidth(w));
  QPoint at = globalPos;
  if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
    const QRect avail = screen->availableGeometry();
    at.setX(std::clamp(at.x() - width() / 2, avail.left(), std::max(avail.left(), avail.right() - width())));
    if (at.y() + height() > avail.bottom()) at.setY(globalPos.y() - height() - 28);
  }
  move(at);
  show();
  raise();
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
  return false;
}

}  // namespace quorvel
