#include "app/models/sun_texts.h"

#include <cmath>
#include <limits>

#include "app/platform/clock.h"

namespace quorvel {

SunTexts& SunTexts::instance() {
  static SunTexts texts;
  return texts;
}

void SunTexts::startMinute(WallTime now) {
  const long long minute = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
  if (minute == minute_ && track_) return;
  minute_ = minute;
  texts_.clear();
  details_.clear();
  // One track for every place asked for in this minute: the sun's own place is the costly part.
  track_ = std::make_unique<sun::SunTrack>(WallTime(std::chrono::minutes(minute)));
}

std::optional<QTimeZone> SunTexts::zoneOf(const Webcam& webcam) {
  if (webcam.timeZone.isEmpty()) return std::nullopt;
  auto it = zones_.constFind(webcam.timeZone);
  if (it == zones_.constEnd()) {
    // A zone is read from the system's database once; the table holds one entry per zone name.
    if (zones_.size() > 1024) zones_.clear();
    it = zones_.insert(webcam.timeZone, QTimeZone(webcam.timeZone.toLatin1()));
  }
  if (!it->isValid()) return std::nullopt;  // a name this system does not know
  return *it;
}

namespace {
QString placeKey(const Webcam& webcam) {
  return webcam.uri + QLatin1Char('|') + QString::number(webcam.lat, 'g', 10) + QLatin1Char('|') +
         QString::number(webcam.lng, 'g', 10) + QLatin1Char('|') + webcam.timeZone;
}
}  // namespace

QString SunTexts::textFor(const Webcam& webcam) {
  startMinute(Clock::instance().now());
  const QString key = placeKey(webcam);
  auto it = texts_.constFind(key);
  if (it != texts_.constEnd()) return it.value();
  ++computed_;
  const WallTime at = track_->from();
  QString text;
  if (std::isfinite(webcam.lat) && std::isfinite(webcam.lng))
    text =
        sun::sunText(sun::report(*track_, at, webcam.lat, webcam.lng), at, QTimeZone::systemTimeZone(), zoneOf(webcam));
  texts_.insert(key, text);
  return text;
}

QString SunTexts::detailFor(const Webcam& webcam) {
  startMinute(Clock::instance().now());
  const QString key = placeKey(webcam);
  auto it = details_.constFind(key);
  if (it != details_.constEnd()) return it.value();
  const WallTime at = track_->from();
  QString text;
  if (std::isfinite(webcam.lat) && std::isfinite(webcam.lng))
    text = sun::sunDetail(sun::report(*track_, at, webcam.lat, webcam.lng), at, QTimeZone::systemTimeZone(),
                          zoneOf(webcam).value_or(QTimeZone()));
  details_.insert(key, text);
  return text;
}

}  // namespace quorvel
