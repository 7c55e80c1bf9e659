/*
 * Turns a webcam's coordinates into a sentence about the sun, through one track and one table of
 * finished sentences that all callers share. Both are replaced together when the minute changes,
 * so a kept sentence never outlives its track.
 */
#include "app/models/sun_texts.h"

#include <cmath>
#include <limits>

#include "app/platform/clock.h"

namespace quorvel {

SunTexts& SunTexts::instance() {
  static SunTexts texts;
  return texts;
}

QString SunTexts::textFor(const Webcam& webcam) {
  const WallTime now = Clock::instance().now();
  const long long minute = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
  if (minute != minute_ || !track_) {
    minute_ = minute;
    texts_.clear();
    // One track for every place asked for in this minute: the sun's own place is the costly part.
    track_ = std::make_unique<sun::SunTrack>(WallTime(std::chrono::minutes(minute)));
  }
  // With the position in the key, two places that share a uri get separate sentences.
  const QString key = webcam.uri + QLatin1Char('|') + QString::number(webcam.lat, 'g', 10) + QLatin1Char('|') +
                      QString::number(webcam.lng, 'g', 10);
  auto it = texts_.constFind(key);
  if (it != texts_.constEnd()) return it.value();
  ++computed_;
  const WallTime at = track_->from();
  QString text;
  if (std::isfinite(webcam.lat) && std::isfinite(webcam.lng))
    text = sun::sunText(sun::report(*track_, at, webcam.lat, webcam.lng), at, QTimeZone::systemTimeZone());
  texts_.insert(key, text);
  return text;
}

}  // namespace quorvel
