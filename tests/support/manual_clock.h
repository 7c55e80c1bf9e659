#pragma once
// A clock for tests: virtual time that moves only when the test advances it, firing due
// timers in order (and letting the event loop run between them so coroutines continue).
#include <map>
#include <memory>

#include "app/platform/clock.h"

namespace quorvel::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'800'000'000)));
  ~ManualClock() override;

  WallTime now() const override { return now_; }
  std::chrono::steady_clock::time_point steadyNow() const override;
  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  std::unique_ptr<Timer> periodic(std::chrono::milliseconds period, std::function<void()> fire) override;

  // Moves time forward by `by`, firing every timer that falls due, in order.
  void advance(Duration by);
  // Moves only the wall clock (as when the computer sleeps): no timer fires.
  void jumpWallClock(Duration by) {
    wallOffset_ += by;
    now_ += by;
  }
  int pendingTimers() const;

  struct Entry;

 private:
  WallTime now_;
  Duration elapsed_{0};
  Duration wallOffset_{0};
  std::shared_ptr<std::multimap<Duration, std::shared_ptr<Entry>>> queue_;
};

// Installs a ManualClock for the scope of a test.
class ScopedManualClock {
 public:
  ScopedManualClock() { Clock::setInstance(&clock); }
  ~ScopedManualClock() { Clock::setInstance(nullptr); }
  ManualClock clock;
};

}  // namespace quorvel::testing
