#pragma once
// A one-time wake-up for a waiting coroutine: the first of several signals or a timer opens
// it. The coroutine resumes from the event loop, never inside the signal that opened it.
#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <utility>

namespace quorvel {

struct Gate {
  std::coroutine_handle<> waiter;
  bool open = false;
  void fire() {
    if (open) return;
    open = true;
    if (!waiter) return;
    auto h = std::exchange(waiter, {});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h]() { h.resume(); }, Qt::QueuedConnection);
  }
};

// Holds a plain pointer: the gate's owner keeps it alive (and a trivially destructible
// awaiter sidesteps g++ 12's handling of temporaries in co_await expressions).
struct GateAwaiter {
  Gate* gate;
  bool await_ready() const noexcept { return gate->open; }
  void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
  void await_resume() const noexcept {}
};

}  // namespace quorvel
