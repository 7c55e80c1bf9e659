// The countdown text of the status line.
#include <gtest/gtest.h>

#include "app/utils/countdown.h"

namespace quorvel {
namespace {

// Part seconds are dropped, not rounded: 119.4 s shows as 1:59. Minutes run on past the hour, so
// three hours read 180:00.
TEST(Countdown, FormatsWholeSecondsAndRemainingNeverGoesBelowZero) {
  // A fixed moment and not the clock, so the results do not depend on when the test runs.
  const WallTime now = WallTime(std::chrono::seconds(1'800'000'000));
  struct Case {
    Duration untilTarget;  // target - now; negative: the target has passed
    const char* text;
  } cases[] = {
      {std::chrono::milliseconds(119'400), "1:59"}, {std::chrono::seconds(120), "2:00"},
      {std::chrono::seconds(60), "1:00"},           {std::chrono::milliseconds(59'900), "0:59"},
      {std::chrono::milliseconds(999), "0:00"},     {Duration::zero(), "0:00"},
      {-std::chrono::seconds(1), "0:00"},           {-std::chrono::hours(5), "0:00"},
      {std::chrono::seconds(61 * 60 + 5), "61:05"}, {std::chrono::hours(3), "180:00"},
  };
  for (const Case& c : cases) {
    const Duration remaining = remainingUntil(now + c.untilTarget, now);
    EXPECT_GE(remaining, Duration::zero());
    EXPECT_EQ(formatCountdown(remaining), QString::fromUtf8(c.text)) << c.untilTarget.count();
  }
  // The remaining time keeps its half second; only the formatting drops it.
  EXPECT_EQ(remainingUntil(now + std::chrono::milliseconds(1500), now), std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace quorvel
