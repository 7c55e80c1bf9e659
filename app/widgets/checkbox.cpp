/*
 * Paints a tick box and joins it with a caption, a progress ring, a queue badge and an error
 * button into one control whose state comes from outside. setInputs updates the parts and keeps a
 * copy of what it was given; a click on the box or the caption goes out through onChanged as the
 * opposite of that copy's value. The tick therefore changes only when the owner answers with
 * another setInputs call.
 */
#include "app/widgets/checkbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>

#include "app/widgets/accessibility.h"
#include "app/widgets/controls.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress_ring.h"
#include "app/widgets/queue_badge.h"
#include "app/widgets/theme.h"

namespace quorvel {

CheckIndicator::CheckIndicator(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  // Without this setChecked would have no effect. The empty nextCheckState stops a click from
  // flipping the state, while clicked is still emitted.
  setCheckable(true);
  installAccessibleWidgets();
}

void CheckIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = theme::primary();
  // QRectF gives the true middle, (16, 16) in the 32 px square, where QRect's integer centre would
  // be (15, 15). The halo below reaches 14 px plus 1 px of focus pen, so it is not cut off.
  const QPointF c = QRectF(rect()).center();
  if (underMouse() || hasFocus()) {
    p.setPen(hasFocus() ? QPen(theme::focusRing(), 2) : Qt::NoPen);
    p.setBrush(theme::withAlpha(isChecked() ? accent : theme::onSurface(), hasFocus() ? 0.12 : 0.08));
    p.drawEllipse(c, 14, 14);
  }
  drawCheckBox(p, c, isChecked());
}

void drawCheckBox(QPainter& p, const QPointF& c, bool checked) {
  const QRectF box(c.x() - 8, c.y() - 8, 16, 16);
  if (checked) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::primary());
    p.drawRoundedRect(box, 2.5, 2.5);
    p.setPen(QPen(theme::onPrimary(), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF(
        {QPointF(c.x() - 4.5, c.y() + 0.2), QPointF(c.x() - 1.4, c.y() + 3.2), QPointF(c.x() + 4.6, c.y() - 3.4)}));
  } else {
    p.setPen(QPen(theme::onSurfaceVariant(), 2.0));
    p.setBrush(Qt::NoBrush);
    // The 2 px pen is centred on its path, so a 14 px path covers the same 16 px as the filled
    // box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
  }
}

Checkbox::Checkbox(const QString& label, const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  tip_.setObjectName(name + QStringLiteral("Tip"));
  setMinimumHeight(32);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 4, 0);
  row->setSpacing(4);
  box_ = new CheckIndicator(this);
  box_->setObjectName(QStringLiteral("box"));
  box_->setAccessibleName(label);
  caption_ = new QLabel(label, this);
  caption_->setObjectName(QStringLiteral("caption"));
  caption_->setFont(smallFont(font()));
  // The caption is part of the control: a click on it toggles as a click on the box does.
  caption_->setCursor(Qt::PointingHandCursor);
  caption_->installEventFilter(this);
  ring_ = new ProgressRing(12, 1.6, this);
  ring_->setObjectName(QStringLiteral("progressRing"));
  ring_->setAccessibleName(label + QStringLiteral(": progress"));
  badge_ = new QueueBadge(this);
  error_ = new QToolButton(this);
  error_->setObjectName(QStringLiteral("errorIcon"));
  error_->setIcon(icons::icon(icons::Glyph::error));
  error_->setIconSize(QSize(16, 16));
  error_->setAutoRaise(true);
  error_->setFixedSize(22, 22);
  error_->setCursor(Qt::PointingHandCursor);
  error_->setAccessibleName(label + QStringLiteral(": error"));
  error_->setFocusPolicy(Qt::TabFocus);
  row->addWidget(box_);
  row->addWidget(caption_);
  row->addSpacing(2);
  row->addWidget(ring_);
  row->addWidget(badge_);
  row->addWidget(error_);
  ring_->hide();
  badge_->hide();
  error_->hide();
  QObject::connect(box_, &QAbstractButton::clicked, box_, [this] {
    // A second click before the owner has called setInputs again sends the same value as the
    // first.
    if (onChanged) onChanged(!inputs_.value);
  });
  QObject::connect(error_, &QToolButton::clicked, error_, [this] {
    QToolTip::hideText();
    tip_.showAt(error_->mapToGlobal(QPoint(error_->width() / 2, error_->height() + 4)), error_->toolTip(),
                kTappedTooltipMs);
  });
}

Checkbox::~Checkbox() = default;

void Checkbox::setInputs(const Inputs& in) {
  box_->setValue(in.value);
  // isVisibleTo tells whether the part would show if this widget did, so the comparison also holds
  // while the window is hidden, when isVisible is false throughout.
  if (in.working != ring_->isVisibleTo(this)) ring_->setVisible(in.working);
  if (in.working) ring_->setProgress(in.progress);
  // A missing position, 0 or a negative number shows no badge.
  const bool badge = in.queuePosition && *in.queuePosition >= 1;
  if (badge) badge_->setNumber(*in.queuePosition);
  if (badge != badge_->isVisibleTo(this)) badge_->setVisible(badge);
  if (in.error) {
    if (error_->toolTip() != *in.error) {
      error_->setToolTip(*in.error);
      error_->setAccessibleDescription(*in.error);
    }
    if (!error_->isVisibleTo(this)) error_->setVisible(true);
  } else if (error_->isVisibleTo(this)) {
    error_->hide();
  }
  // A tapped tip can stay up for minutes, so it is closed once its error is gone or reads
  // differently.
  if (tip_.isVisible() && (!in.error || tip_.text() != *in.error)) tip_.hide();
  inputs_ = in;
}

bool Checkbox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == caption_ && event->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(event);
    // Letting go outside the caption cancels the click. Going through click() emits the box's own
    // clicked signal, and does nothing while the box is disabled.
    if (e->button() == Qt::LeftButton && caption_->rect().contains(e->position().toPoint())) box_->click();
    return true;
  }
  if (watched == caption_ && event->type() == QEvent::MouseButtonPress) return true;
  return QWidget::eventFilter(watched, event);
}

void Checkbox::hideEvent(QHideEvent* e) {
  tip_.hide();
  QWidget::hideEvent(e);
}

}  // namespace quorvel
