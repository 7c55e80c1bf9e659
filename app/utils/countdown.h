#pragma once
// The countdown text of the status line.
#include <QString>

#include "app/platform/clock.h"

namespace quorvel {

// "59s", "1m 59s", "61m 5s": whole seconds, minutes never folded into hours.
QString formatCountdown(Duration duration);
// target - now, or zero when target is not after now.
Duration remainingUntil(WallTime target, WallTime now);

}  // namespace quorvel
