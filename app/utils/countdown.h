#pragma once
// The countdown text of the status line.
#include <QString>

#include "app/platform/clock.h"

namespace quorvel {

// "0:59", "1:59", "61:05": whole seconds, minutes never folded into hours.
QString formatCountdown(Duration duration);
// target - now, or zero when target is not after now.
Duration remainingUntil(WallTime target, WallTime now);

}  // namespace quorvel
