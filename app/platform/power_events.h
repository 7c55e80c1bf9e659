#pragma once
// The computer's sleep and wake, as the host learns of them (logind on Linux).
#include <functional>

namespace quorvel {

class PowerEvents {
 public:
  static constexpr const char* kServiceName = "power_events";
  virtual ~PowerEvents() = default;
  // Called (on the UI thread) when the computer has woken from sleep; one listener, a later
  // call replaces it.
  virtual void setWakeListener(std::function<void()> listener) = 0;
};

}  // namespace quorvel
