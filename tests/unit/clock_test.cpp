// The manual clock the cycle tests rely on: order, repetition, cancellation, sleep.
#include <gtest/gtest.h>

#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

// Tests the hand-driven clock: timers and sleeps are registered against virtual time, and only
// advance() moves that time and runs what has come due. While a ScopedManualClock lives,
// Clock::instance() follows the same clock, which the sleep test depends on.
TEST(ManualClockTest, FiresDueTimersInOrderAndMovesWallTime) {
  testing::ScopedManualClock scoped;
  auto& clock = scoped.clock;
  const WallTime start = clock.now();
  QStringList fired;
  auto a = clock.singleShot(std::chrono::seconds(120), [&] { fired << "refresh"; });
  auto b = clock.periodic(std::chrono::seconds(1), [&] { fired << "tick"; });
  auto c = clock.singleShot(std::chrono::seconds(5), [&] { fired << "cancelled"; });
  c->cancel();
  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(fired, (QStringList{"tick", "tick", "tick"}));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(3));
  b.reset();  // destroying a timer cancels it
  // 3 + 117 = 120 seconds, so a timer fires when its deadline is reached exactly.
  clock.advance(std::chrono::seconds(117));
  EXPECT_EQ(fired.last(), "refresh");
  EXPECT_FALSE(a->isActive());
  // One timer has fired, one was destroyed and one cancelled; none may stay queued.
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(ManualClockTest, SleepCompletesOnlyWhenVirtualTimeArrives) {
  testing::ScopedManualClock scoped;
  bool done = false;
  // The flag is a parameter, not a capture: parameters are copied into the coroutine frame, while
  // captures live in the lambda object.
  auto sleeper = [](bool* flag) -> QCoro::Task<> {
    co_await Clock::instance().sleep(std::chrono::seconds(2));
    *flag = true;
  };
  auto task = sleeper(&done);
  scoped.clock.advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(done);
  scoped.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorvel
