/*
 * Keeps one place's frames sorted by strictly rising place and decides which pictures join and
 * which leave. A caller asks placeFor, stores the answer in a frame and hands it to add; trim then
 * cuts from the old end. The monotonic time noted by add lets placeFor carry on when the wall
 * clock steps back.
 */
#include "app/models/day_strip.h"

#include <QRegularExpression>
#include <algorithm>

namespace quorvel {
namespace {

qint64 toMs(WallTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }

WallTime fromMs(qint64 ms) { return WallTime(std::chrono::milliseconds(ms)); }

qint64 slotOf(WallTime t) {
  // Rounds down on both sides of the epoch: -1 ms gives (-1 - 300000 + 1) / 300000 = -1, where
  // plain division would give slot 0, the same as for +1 ms.
  const qint64 spacing = std::chrono::duration_cast<std::chrono::milliseconds>(DayStrip::kSpacing).count();
  const qint64 ms = toMs(t);
  return ms >= 0 ? ms / spacing : (ms - spacing + 1) / spacing;
}

}  // namespace

QString DayFrame::fileName() const {
  return QString::number(toMs(at)) + QLatin1Char('-') + QString::fromLatin1(digest) + QStringLiteral(".jpg");
}

std::optional<DayFrame> DayFrame::fromFileName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^(-?[0-9]{1,16})-([0-9a-f]{1,40})\\.jpg$"));
  const QRegularExpressionMatch m = pattern.match(name);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 ms = m.captured(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  DayFrame f;
  f.at = fromMs(ms);
  f.digest = m.captured(2).toLatin1();
  return f;
}

DayStrip::DayStrip(std::vector<DayFrame> frames) : frames_(std::move(frames)) {
  std::sort(frames_.begin(), frames_.end(), [](const DayFrame& a, const DayFrame& b) { return a.at < b.at; });
  // Two files for one place (written by hand): the later name wins, the other is ignored.
  frames_.erase(
      std::unique(frames_.begin(), frames_.end(), [](const DayFrame& a, const DayFrame& b) { return a.at == b.at; }),
      frames_.end());
}

std::optional<WallTime> DayStrip::placeFor(WallTime wallNow, std::chrono::steady_clock::time_point steadyNow,
                                           const QByteArray& digest) const {
  if (frames_.empty()) return wallNow;
  const DayFrame& newest = frames_.back();
  if (!digest.isEmpty() && digest == newest.digest) return std::nullopt;
  WallTime place = wallNow;
  // With the newest frame at 12:00, added seven monotonic minutes ago, the place is 12:07 even if
  // the clock now says 11:00.
  if (place <= newest.at) {
    const Duration since = newestAddedAt_ ? std::chrono::duration_cast<Duration>(steadyNow - *newestAddedAt_)
                                          : Duration(std::chrono::milliseconds(1));
    place = newest.at + std::max<Duration>(since, std::chrono::milliseconds(1));
  }
  // Slots lie on a fixed grid, so frames at 12:04:59 and 12:05:00 are both kept though a second
  // apart.
  if (slotOf(place) <= slotOf(newest.at)) return std::nullopt;
  return place;
}

void DayStrip::add(const DayFrame& frame, std::chrono::steady_clock::time_point steadyNow) {
  if (!frames_.empty() && frame.at <= frames_.back().at) return;  // not placed by placeFor
  frames_.push_back(frame);
  newestAddedAt_ = steadyNow;
}

std::vector<DayFrame> DayStrip::trim(WallTime wallNow, qint64 budgetBytes) {
  std::vector<DayFrame> out;
  if (frames_.empty()) return out;
  const WallTime reference = std::max(wallNow, frames_.back().at);
  const WallTime oldest = reference - kWindow;
  // A frame exactly a day old goes out too.
  auto keepFrom = std::find_if(frames_.begin(), frames_.end(), [&](const DayFrame& f) { return f.at > oldest; });
  qint64 total = 0;
  for (auto it = keepFrom; it != frames_.end(); ++it) total += it->bytes;
  // With a budget of 100 and three frames of 40, dropping one brings 120 down to 80 and ends the
  // loop. A budget below the newest frame's size empties the strip.
  while (keepFrom != frames_.end() && total > budgetBytes) {
    total -= keepFrom->bytes;
    ++keepFrom;
  }
  out.assign(frames_.begin(), keepFrom);
  frames_.erase(frames_.begin(), keepFrom);
  return out;
}

void DayStrip::remove(const DayFrame& frame) {
  // Must run before the erase, while the newest frame is still there to compare. The noted time
  // belongs to that frame and would give a wrong place if counted from the one before it.
  if (!frames_.empty() && frames_.back() == frame) newestAddedAt_.reset();
  std::erase(frames_, frame);
}

qint64 DayStrip::totalBytes() const {
  qint64 total = 0;
  for (const DayFrame& f : frames_) total += f.bytes;
  return total;
}

}  // namespace quorvel
