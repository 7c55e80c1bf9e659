#pragma once
// The sun sentence of each place ("Day · sunset in 2 h 10 min"), worked out only for the places
// that are asked for (the tiles on screen, the hovered dot, the chosen place) and at most once
// a minute for each: the answers are kept until the clock's minute changes.
#include <QHash>
#include <QString>
#include <limits>
#include <memory>

#include "app/models/sun.h"
#include "app/models/webcam.h"

namespace quorvel {

class SunTexts {
 public:
  static SunTexts& instance();
  // In the user's clock, at the injected clock's time now.
  QString textFor(const Webcam& webcam);
  // How many sentences were worked out since the start (for tests and benchmarks).
  long long computed() const { return computed_; }

 private:
  long long minute_ = std::numeric_limits<long long>::min();
  std::unique_ptr<sun::SunTrack> track_;
  QHash<QString, QString> texts_;
  long long computed_ = 0;
};

}  // namespace quorvel
