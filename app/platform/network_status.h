#pragma once
// Whether the computer is on a network at all, as the system knows it (NetworkManager through
// Qt's network information). Without a way to know, the computer counts as online.
#include <functional>
#include <memory>

namespace quorvel {

class NetworkStatus {
 public:
  static constexpr const char* kServiceName = "network_status";
  virtual ~NetworkStatus() = default;
  // False only when the system says there is no network.
  virtual bool isOnline() const = 0;
  // Called (on the UI thread) when that changes; one listener, a later call replaces it.
  virtual void setChangeListener(std::function<void(bool online)> listener) = 0;
};

// Qt's network information (its backend for this desktop, loaded after start or when first
// asked); online for ever when no backend loads.
std::shared_ptr<NetworkStatus> createSystemNetworkStatus();

}  // namespace quorvel
