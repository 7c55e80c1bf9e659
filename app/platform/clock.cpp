#include "app/platform/clock.h"

#include <QTimer>
#include <coroutine>

namespace quorvel {
namespace {

class QtTimer final : public Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setSingleShot(!repeat);
    timer_->setTimerType(Qt::PreciseTimer);
    // The callback may destroy this Timer (a coroutine resumed from it ends its wait), so
    // the QTimer is deleted later and the callback never touches `this` afterwards.
    QObject::connect(timer_, &QTimer::timeout, timer_, [fire = std::move(fire)]() { fire(); });
    timer_->start(interval);
  }
  ~QtTimer() override {
    timer_->stop();
    timer_->deleteLater();
  }
  void cancel() override { timer_->stop(); }
  bool isActive() const override { return timer_->isActive(); }

 private:
  QTimer* timer_;
};

QtClock& qtClock() {
  static QtClock clock;
  return clock;
}
Clock* installed = nullptr;

// Named, never a temporary: g++ 12 destroys non-trivial members of a temporary awaiter in a
// co_await expression twice.
struct SleepAwaiter {
  SleepAwaiter(Clock* c, std::chrono::milliseconds d) : clock(c), delay(d) {}
  Clock* clock;
  std::chrono::milliseconds delay;
  std::shared_ptr<Timer> timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    timer = clock->singleShot(delay, [h]() { h.resume(); });
  }
  void await_resume() noexcept {}
};

}  // namespace

WallTime QtClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point QtClock::steadyNow() const { return std::chrono::steady_clock::now(); }

std::unique_ptr<Timer> QtClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  return std::make_unique<QtTimer>(delay, false, std::move(fire));
}
std::unique_ptr<Timer> QtClock::periodic(std::chrono::milliseconds period, std::function<void()> fire) {
  return std::make_unique<QtTimer>(period, true, std::move(fire));
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay) {
  SleepAwaiter awaiter(this, delay);
  co_await awaiter;
}

Clock& Clock::instance() { return installed ? *installed : qtClock(); }
void Clock::setInstance(Clock* clock) { installed = clock; }

}  // namespace quorvel
