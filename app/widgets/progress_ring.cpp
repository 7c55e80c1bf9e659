/*
 * Draws a ring that shows a known fraction as an arc, or a turning arc of changing length while
 * the progress is empty. updateAnimation() runs the timer from two conditions, no progress and a
 * visible widget, so a change to either must call it. The timer only asks for repaints; paintEvent
 * takes the angle from clock_, so late frames do not slow the turn.
 */
#include "app/widgets/progress_ring.h"

#include <QAccessible>
#include <QPainter>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "app/widgets/accessibility.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {
// About 30 frames a second; a turn of 1400 ms takes some 42 of them, about 8.5 degrees each.
constexpr int kFrameMs = 33;
constexpr double kTurnMs = 1400.0;
}  // namespace

ProgressRing::ProgressRing(int diameter, double strokeWidth, QWidget* parent)
    : QWidget(parent), diameter_(diameter), strokeWidth_(strokeWidth) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  spinTimer_.setInterval(kFrameMs);
  connect(&spinTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  clock_.start();
  installAccessibleWidgets();
  setAccessibleName(QStringLiteral("Progress"));
}

void ProgressRing::setProgress(std::optional<double> progress) {
  // Clamped before the comparison, so 1.2 after 1.0 counts as no change and announces nothing.
  if (progress) progress = std::clamp(*progress, 0.0, 1.0);
  if (progress == progress_) return;
  progress_ = progress;
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent changed(this, progress ? QVariant(std::round(*progress * 100.0)) : QVariant());
    QAccessible::updateAccessibility(&changed);
  }
  updateAnimation();
  update();
}

void ProgressRing::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ProgressRing::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateAnimation();
}

void ProgressRing::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateAnimation();
}

void ProgressRing::updateAnimation() {
  // Spin only while somebody can see it.
  const bool spin = !progress_ && isVisible();
  // Starting a running QTimer restarts its interval, so an active one is left alone.
  if (spin && !spinTimer_.isActive())
    spinTimer_.start();
  else if (!spin)
    spinTimer_.stop();
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = color_.isValid() ? color_ : theme::primary();
  // The pen straddles its path, so half the stroke stays inside the widget, with half a pixel more
  // for smoothing.
  const double inset = strokeWidth_ / 2.0 + 0.5;
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QPen pen(c, strokeWidth_, Qt::SolidLine, Qt::FlatCap);
  if (progress_) {
    p.setPen(QPen(theme::withAlpha(c, 0.22), strokeWidth_));
    p.drawEllipse(r);
    // The negative span runs clockwise from the top: 0.25 gives 1440 sixteenths, ending at three
    // o'clock.
    p.setPen(pen);
    // Qt angles: 1/16 degree, counter-clockwise from three o'clock.
    p.drawArc(r, 90 * 16, -static_cast<int>(std::lround(*progress_ * 360.0 * 16.0)));
    return;
  }
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const double t = clock_.elapsed() / kTurnMs;
  const double start = -std::fmod(t, 1.0) * 360.0;
  // The arc breathes between a quarter and three quarters of the circle.
  const double span = 90.0 + 180.0 * (0.5 + 0.5 * std::sin(t * 2.0 * M_PI * 0.7));
  // The length repeats every 2000 ms (1400 / 0.7), out of step with the turn.
  p.drawArc(r, static_cast<int>(start * 16), static_cast<int>(span * 16));
}

}  // namespace quorvel
