#pragma once
// Wall clock and timers, injected so that tests run a 120 s cycle in virtual time.
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::microseconds;
using namespace std::chrono_literals;

// A running timer; destroying it cancels it.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  // Monotonic time for stopwatches.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual std::unique_ptr<Timer> periodic(std::chrono::milliseconds period, std::function<void()> fire) = 0;
  // Completes after the delay (a one-shot timer under the hood).
  QCoro::Task<> sleep(std::chrono::milliseconds delay);

  // The process-wide clock: the Qt one unless a test installed another.
  static Clock& instance();
  // Installs a clock (not owned); nullptr restores the Qt clock.
  static void setInstance(Clock* clock);
};

// The real clock: system time and QTimer.
class QtClock final : public Clock {
 public:
  WallTime now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  std::unique_ptr<Timer> periodic(std::chrono::milliseconds period, std::function<void()> fire) override;
};

}  // namespace quorvel
