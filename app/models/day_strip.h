#pragma once
// The pictures of one place over the last day, as a strip of small copies: which new picture
// is kept (the first of each five minutes), where it stands on the strip, and which fall out
// (older than a day, or beyond the place's share of the cache, oldest first). Pure: files are
// the store's business (app/services/day_strip_store.h), time comes in as arguments.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "app/platform/clock.h"

namespace quorvel {

struct DayFrame {
  // Where the picture stands on the strip: its time of download, kept increasing within the
  // strip even when the wall clock is set back (see DayStrip::placeFor).
  WallTime at{};
  // The start of the downloaded picture's digest: the same picture is never kept twice.
  QByteArray digest;
  qint64 bytes = 0;  // the small copy's size on disk

  // "<milliseconds since the epoch>-<digest>.jpg"; fromFileName reads it back, none for any
  // other name.
  QString fileName() const;
  static std::optional<DayFrame> fromFileName(const QString& name);
  bool operator==(const DayFrame&) const = default;
};

class DayStrip {
 public:
  static constexpr std::chrono::minutes kSpacing{5};
  static constexpr std::chrono::hours kWindow{24};

  explicit DayStrip(std::vector<DayFrame> frames = {});

  // Where a new picture downloaded now would stand, or none when it is not to be kept: the
  // same picture as the newest frame, or one in the same five minutes of the strip. The place
  // is the wall time, unless the wall clock went back since the newest frame: then the newest
  // frame's place plus the monotonic time since it was added (plus a millisecond when it was
  // added before this run), so the strip never reorders nor gives two frames one place.
  std::optional<WallTime> placeFor(WallTime wallNow, std::chrono::steady_clock::time_point steadyNow,
                                   const QByteArray& digest) const;
  // Adds a frame placed by placeFor (after every frame), noting the monotonic time.
  void add(const DayFrame& frame, std::chrono::steady_clock::time_point steadyNow);

  // Takes out the frames older than a day before the later of `wallNow` and the newest frame,
  // then the oldest while the frames hold more than `budgetBytes`; returns them, oldest first.
  std::vector<DayFrame> trim(WallTime wallNow, qint64 budgetBytes);
  // Takes out one frame (a damaged or vanished one).
  void remove(const DayFrame& frame);

  const std::vector<DayFrame>& frames() const { return frames_; }
  qint64 totalBytes() const;

 private:
  std::vector<DayFrame> frames_;  // by place, oldest first
  std::optional<std::chrono::steady_clock::time_point> newestAddedAt_;
};

}  // namespace quorvel
