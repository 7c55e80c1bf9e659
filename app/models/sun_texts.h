#pragma once
// The sun sentence of each place ("Day · sunset in 2 h 10 min"), worked out only for the places
// that are asked for (the tiles on screen, the hovered dot, the chosen place) and at most once
// a minute for each: the answers are kept until the clock's minute changes.
#include <QHash>
#include <QString>
#include <QTimeZone>
#include <limits>
#include <memory>
#include <optional>

#include "app/models/sun.h"
#include "app/models/webcam.h"

namespace quorvel {

class SunTexts {
 public:
  static SunTexts& instance();
  // At the injected clock's time now; a sunrise in the place's clock where it differs from the
  // user's ("Night · sunrise 07:42 local").
  QString textFor(const Webcam& webcam);
  // The hover card's form, with both clocks where they differ.
  QString detailFor(const Webcam& webcam);
  // How many sentences were worked out since the start (for tests and benchmarks).
  long long computed() const { return computed_; }

 private:
  long long minute_ = std::numeric_limits<long long>::min();
  std::unique_ptr<sun::SunTrack> track_;
  QHash<QString, QString> texts_;
  QHash<QString, QString> details_;
  // The places' zones by name, each read once.
  QHash<QString, QTimeZone> zones_;
  std::optional<QTimeZone> zoneOf(const Webcam& webcam);
  void startMinute(WallTime now);
  long long computed_ = 0;
};

}  // namespace quorvel
