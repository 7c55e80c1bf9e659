/*
 * Keeps one optional index, the chosen frame, where no index means the live picture. Keys, wheel,
 * mouse and the play timer all change it through choose(), which repaints the strip and sends the
 * frame's file out with frameChosen. setFrames() replaces the frames, their files and the band's
 * end together and carries the choice over to the new list. xAt() turns a time into a pixel for
 * both the painting and the search for the frame under the mouse, so the two agree. The light
 * spans are a cache that syncLight() keeps in step with the band's end and the place.
 */
#include "app/widgets/day_strip_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/widgets/theme.h"

namespace quorvel {
namespace {
constexpr int kMargin = 6;
// The Play / Pause button at the band's left.
constexpr int kButton = 24;
}  // namespace

DayStripBar::DayStripBar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Today at this place"));
}

DayStripBar::~DayStripBar() = default;

QSize DayStripBar::sizeHint() const { return {480, 28}; }

void DayStripBar::setFrames(std::vector<DayFrame> frames, std::vector<QString> files, WallTime end) {
  std::optional<DayFrame> was;
  // The frame itself is copied before frames_ is replaced, since the index may mean another
  // picture in the new list.
  if (chosen_) was = frames_[size_t(*chosen_)];
  frames_ = std::move(frames);
  files_ = std::move(files);
  // Both lists are read with the same index, so files_ is brought to the length of frames_; a
  // frame without a file gets an empty path.
  files_.resize(frames_.size());
  end_ = end;
  syncLight();
  std::optional<int> again;
  if (was)
    for (size_t i = 0; i < frames_.size(); ++i)
      if (frames_[i] == *was) again = int(i);
  // The chosen picture has dropped out of the day. choose() still sees the old index in chosen_,
  // so it takes this as a change and tells listeners to go back to live.
  if (was && !again) {
    pause();
    choose(std::nullopt);
  } else {
    // The same picture, perhaps at a new index: set directly, without frameChosen, because what is
    // shown has not changed.
    chosen_ = again;
  }
  update();
}

void DayStripBar::setSunPlace(std::optional<std::pair<double, double>> latLng) {
  if (latLng == sunPlace_) return;
  sunPlace_ = latLng;
  syncLight();
  update();
}

void DayStripBar::syncLight() {
  if (!sunPlace_) {
    light_.clear();
    lightFor_.reset();
    return;
  }
  // A day of light costs a few hundred sun positions: made again only when the band's end
  // moves into the next five minutes (the band's grain), not at each repaint of the countdown.
  const WallTime end = std::chrono::ceil<std::chrono::minutes>(end_);
  const auto key = std::make_pair(*sunPlace_, end);
  // With a spacing of five minutes, light made for an end of 12:00 also serves 12:01 to 12:04 and
  // is made again at 12:05. An end earlier than the cached one, or another place, makes it again
  // at once.
  if (lightFor_ && lightFor_->first == key.first && end - lightFor_->second < DayStrip::kSpacing &&
      end >= lightFor_->second)
    return;
  lightFor_ = key;
  light_ = sun::lightSpans(end - DayStrip::kWindow, end, sunPlace_->first, sunPlace_->second);
}

int DayStripBar::xOf(int index) const { return xAt(frames_[size_t(index)].at); }

int DayStripBar::xAt(WallTime t) const {
  const double span = std::chrono::duration<double>(DayStrip::kWindow).count();
  const double before = std::chrono::duration<double>(end_ - t).count();
  // Times outside the window are held at the band's ends. At a width of 480 the scale is 443
  // pixels long: the end falls on 30 + 443 = 473, half a window earlier on 30 + 222 = 252, and the
  // oldest time on 30.
  const double f = std::clamp(1.0 - before / span, 0.0, 1.0);
  return kButton + kMargin + int(std::lround(f * (width() - kButton - 2 * kMargin - 1)));
}

// Callers check that there are frames first, as the 0 returned for an empty list would be no valid
// index. At equal distance the earlier frame wins.
int DayStripBar::nearestTo(int x) const {
  int best = 0;
  for (int i = 1; i < int(frames_.size()); ++i)
    if (std::abs(xOf(i) - x) < std::abs(xOf(best) - x)) best = i;
  return best;
}

void DayStripBar::choose(std::optional<int> index) {
  // An unchanged choice sends no signal, so a drag that stays nearest to one frame does not
  // announce it again and again.
  if (index == chosen_) return;
  chosen_ = index;
  update();
  Q_EMIT frameChosen(index ? files_[size_t(*index)] : QString());
}

// Live counts as the place after the last frame. With three frames, steps back from live give 2,
// 1, 0 and then stay at 0; a step forward from 2 gives live, and from live does nothing. Only the
// sign of `by` matters.
void DayStripBar::step(int by) {
  if (frames_.empty()) return;
  const int last = int(frames_.size()) - 1;
  if (by < 0)
    choose(chosen_ ? std::max(0, *chosen_ - 1) : last);
  else if (chosen_)
    choose(*chosen_ < last ? std::optional<int>(*chosen_ + 1) : std::nullopt);
}

void DayStripBar::play() {
  if (frames_.empty() || playTimer_) return;
  playTimer_ = Clock::instance().periodic(kPlayStep, [this] {
    const int last = int(frames_.size()) - 1;
    if (last < 0) return pause();
    // Starts at the first frame from live and goes on from a chosen one. After the last it wraps
    // to 0 without passing through live, unlike step().
    choose(!chosen_ || *chosen_ >= last ? 0 : *chosen_ + 1);
  });
  update();
}

void DayStripBar::showLive() {
  pause();
  choose(std::nullopt);
}

void DayStripBar::pause() {
  if (!playTimer_) return;
  // The timer's existence is the playing state that playing() reports, so dropping it both stops
  // the run and brings the Play triangle back.
  playTimer_.reset();
  update();
}

void DayStripBar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      playing() ? pause() : play();
      return;
    case Qt::Key_Left:
      pause();
      return step(-1);
    case Qt::Key_Right:
      pause();
      return step(+1);
    case Qt::Key_Home:
      pause();
      if (!frames_.empty()) choose(0);
      return;
    case Qt::Key_End:
      pause();
      return choose(std::nullopt);
    default:
      QWidget::keyPressEvent(event);
  }
}

void DayStripBar::wheelEvent(QWheelEvent* event) {
  const int dy = event->angleDelta().y();
  // A purely sideways scroll is left to the base class. Otherwise each event is one step, however
  // large its delta.
  if (dy == 0) return QWidget::wheelEvent(event);
  pause();
  step(dy > 0 ? -1 : +1);  // away from the user: back in time
  event->accept();
}

void DayStripBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || frames_.empty()) return QWidget::mousePressEvent(event);
  if (event->position().x() < kButton) {
    playing() ? pause() : play();
    return;
  }
  pause();
  choose(nearestTo(int(event->position().x())));
}

void DayStripBar::mouseMoveEvent(QMouseEvent* event) {
  // A move event carries no button of its own, so the held buttons are asked. Dragging over the
  // Play button chooses nothing.
  if (!(event->buttons() & Qt::LeftButton) || frames_.empty() || event->position().x() < kButton)
    return QWidget::mouseMoveEvent(event);
  choose(nearestTo(int(event->position().x())));
}

void DayStripBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF band(kButton + kMargin, height() / 2.0 - 5, width() - kButton - 2.0 * kMargin, 10);
  // Play: a triangle; while playing, Pause: two bars.
  p.setPen(Qt::NoPen);
  p.setBrush(theme::onSurfaceVariant());
  const double cy = height() / 2.0;
  if (playing()) {
    p.drawRect(QRectF(7, cy - 6, 4, 12));
    p.drawRect(QRectF(14, cy - 6, 4, 12));
  } else {
    const QPointF triangle[] = {{8, cy - 7}, {8, cy + 7}, {19, cy}};
    p.drawPolygon(triangle, 3);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(theme::surfaceContainer());
  p.drawRoundedRect(band, 5, 5);
  // The sun's light along the band: night dark, twilight between, day left as the band is.
  if (!light_.empty()) {
    QPainterPath shape;
    shape.addRoundedRect(band, 5, 5);
    p.save();
    // The spans are filled as plain rectangles; the clip keeps them inside the band's rounded
    // ends.
    p.setClipPath(shape);
    for (const sun::LightSpan& s : light_) {
      if (s.light == sun::Light::day) continue;
      const QColor c = s.light == sun::Light::night ? QColor(24, 30, 64) : QColor(112, 96, 150);
      const double left = std::max(band.left(), double(xAt(s.from)));
      // The extra pixel covers the column xAt() names, so neighbouring spans meet without a gap.
      const double right = std::min(band.right(), double(xAt(s.until)) + 1);
      if (right > left) p.fillRect(QRectF(left, band.top(), right - left, band.height()), c);
    }
    p.restore();
  }
  // Ticks stay visible over the night's dark.
  const QPen tick(theme::onSurfaceVariant(), 1), nightTick(QColor(190, 196, 225), 1);
  // Frames and spans both run from oldest to newest, so one index moving forward serves all ticks.
  // It stops at the last span, and the check of `from` below keeps a frame that lies before its
  // span from counting as night.
  size_t span = 0;
  for (int i = 0; i < int(frames_.size()); ++i) {
    const WallTime at = frames_[size_t(i)].at;
    while (span + 1 < light_.size() && light_[span].until <= at) ++span;
    const bool dark = span < light_.size() && light_[span].from <= at && light_[span].light == sun::Light::night;
    p.setPen(dark ? nightTick : tick);
    p.drawLine(QPointF(xOf(i), band.top() + 2), QPointF(xOf(i), band.bottom() - 2));
  }
  if (chosen_) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme::primary());
    p.drawEllipse(QPointF(xOf(*chosen_), band.center().y()), 6, 6);
  }
  if (hasFocus()) {
    p.setPen(QPen(theme::primary(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(band.adjusted(-2, -2, 2, 2), 6, 6);
  }
}

}  // namespace quorvel
