/*
 * Computes the time left until a moment and writes it as text.
 */
#include "app/utils/countdown.h"

namespace quorvel {

QString formatCountdown(Duration duration) {
  // The cast drops fractions: 119.9 s gives 119, hence "1:59".
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

Duration remainingUntil(WallTime target, WallTime now) {
  if (target > now) return std::chrono::duration_cast<Duration>(target - now);
  return Duration::zero();
}

}  // namespace quorvel
