#pragma once
// Starting work without waiting for it. QCoro tasks run eagerly; a task nobody awaits
// swallows its exception silently, so detached work always goes through here.
#include <QCoro/QCoroTask>
#include <functional>
#include <utility>

namespace quorvel {

namespace detail {
template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task, std::function<void(std::exception_ptr)> onError) {
  try {
    co_await std::move(task);
  } catch (...) {
    if (onError) onError(std::current_exception());
  }
}
}  // namespace detail

// Lets `task` run on; a failure goes to onError (dropped when none is given).
template <typename T>
void startDetached(QCoro::Task<T>&& task, std::function<void(std::exception_ptr)> onError = {}) {
  detail::runDetached<T>(std::move(task), std::move(onError));
}

}  // namespace quorvel
