/*
 * Turns the time left until a target into short text for display.
 */
#include "app/utils/countdown.h"

namespace quorvel {

QString formatCountdown(Duration duration) {
  // The cast drops fractions: 59.9 s reads "59s", and 60 s is the first value shown as "1m 0s".
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (s < 60) return QString::number(s) + QLatin1Char('s');
  return QString::number(s / 60) + QStringLiteral("m ") + QString::number(s % 60) + QLatin1Char('s');
}

Duration remainingUntil(WallTime target, WallTime now) {
  if (target > now) return std::chrono::duration_cast<Duration>(target - now);
  return Duration::zero();
}

}  // namespace quorvel
