/*
 * Runs timers on virtual time. singleShot() and periodic() put an Entry into a multimap ordered by
 * due time and return a ManualTimer that shares it. advance() takes the entries out in that order,
 * moves both times to each due moment and calls the callback. A cancelled entry stays queued,
 * marked inactive, until advance() drops it.
 */
#include "tests/support/manual_clock.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace quorvel::testing {

struct ManualClock::Entry {
  std::function<void()> fire;
  // Zero marks a single shot, which is why periodic() raises its period to at least 1 ms.
  std::chrono::milliseconds period{0};
  bool active = true;
};

namespace {
class ManualTimer final : public Timer {
 public:
  explicit ManualTimer(std::shared_ptr<ManualClock::Entry> e) : entry_(std::move(e)) {}
  // Dropping the handle cancels the timer, so a caller has to keep it.
  ~ManualTimer() override { entry_->active = false; }
  void cancel() override { entry_->active = false; }
  bool isActive() const override { return entry_->active; }

 private:
  std::shared_ptr<ManualClock::Entry> entry_;
};
}  // namespace

ManualClock::ManualClock(WallTime start)
    : now_(start), queue_(std::make_shared<std::multimap<Duration, std::shared_ptr<Entry>>>()) {}
ManualClock::~ManualClock() = default;

std::chrono::steady_clock::time_point ManualClock::steadyNow() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_));
}

std::unique_ptr<Timer> ManualClock::singleShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto e = std::make_shared<Entry>();
  e->fire = std::move(fire);
  queue_->emplace(elapsed_ + std::max(delay, std::chrono::milliseconds(0)), e);
  return std::make_unique<ManualTimer>(e);
}

std::unique_ptr<Timer> ManualClock::periodic(std::chrono::milliseconds period, std::function<void()> fire) {
  auto e = std::make_shared<Entry>();
  e->fire = std::move(fire);
  e->period = std::max(period, std::chrono::milliseconds(1));
  queue_->emplace(elapsed_ + e->period, e);
  return std::make_unique<ManualTimer>(e);
}

int ManualClock::pendingTimers() const {
  int n = 0;
  for (const auto& [when, e] : *queue_)
    if (e->active) ++n;
  return n;
}

void ManualClock::advance(Duration by) {
  const Duration target = elapsed_ + by;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  while (true) {
    auto it = queue_->begin();
    while (it != queue_->end() && !it->second->active) it = queue_->erase(it);
    // A timer due exactly at the target still fires, as does one that a callback adds within the
    // span.
    if (it == queue_->end() || it->first > target) break;
    const Duration when = it->first;
    auto entry = it->second;
    queue_->erase(it);
    now_ += when - elapsed_;
    elapsed_ = when;
    if (entry->period.count() > 0) {
      // Queued again before the callback runs, so the callback can cancel the next round.
      queue_->emplace(elapsed_ + entry->period, entry);
    } else {
      entry->active = false;
    }
    auto fire = entry->fire;
    fire();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  // The rest of the span: advancing 10 s past a timer due at 4 s leaves 6 s here.
  now_ += target - elapsed_;
  elapsed_ = target;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace quorvel::testing
