#include "app/platform/network_status.h"

#include <QNetworkInformation>
#include <QObject>

namespace quorvel {
namespace {

class QtNetworkStatus final : public NetworkStatus {
 public:
  explicit QtNetworkStatus(QNetworkInformation* info) : info_(info) {
    QObject::connect(info_, &QNetworkInformation::reachabilityChanged, &context_,
                     [this](QNetworkInformation::Reachability) {
                       if (listener_) listener_(isOnline());
                     });
  }
  bool isOnline() const override {
    // "Unknown" and "local network" are not taken for offline: only a clear "disconnected".
    return info_->reachability() != QNetworkInformation::Reachability::Disconnected;
  }
  void setChangeListener(std::function<void(bool)> listener) override { listener_ = std::move(listener); }

 private:
  QNetworkInformation* info_;
  QObject context_;
  std::function<void(bool)> listener_;
};

}  // namespace

std::shared_ptr<NetworkStatus> createSystemNetworkStatus() {
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return nullptr;
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return nullptr;
  return std::make_shared<QtNetworkStatus>(info);
}

}  // namespace quorvel
