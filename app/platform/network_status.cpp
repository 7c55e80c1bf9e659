#include "app/platform/network_status.h"

#include <QNetworkInformation>
#include <QObject>
#include <QTimer>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Loading Qt's backend means a plug-in and a system-bus connection: not on the way to the first
// window. It is loaded when first asked (a download failed: was it the network?) or shortly
// after start, whichever comes first; until then the computer counts as online.
constexpr auto kLoadAfterStart = 3s;

class QtNetworkStatus final : public NetworkStatus {
 public:
  QtNetworkStatus() {
    QTimer::singleShot(kLoadAfterStart, &context_, [this] { load(); });
  }

  bool isOnline() const override {
    const_cast<QtNetworkStatus*>(this)->load();
    // "Unknown" and "local network" are not taken for offline: only a clear "disconnected".
    return !info_ || info_->reachability() != QNetworkInformation::Reachability::Disconnected;
  }
  void setChangeListener(std::function<void(bool)> listener) override { listener_ = std::move(listener); }

 private:
  void load() {
    if (tried_) return;
    tried_ = true;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    info_ = QNetworkInformation::instance();
    if (!info_) return;
    // Only a change is news: backends report their first reading as one ("unknown" to
    // "online"), and a refresh for it would set the same picture again.
    QObject::connect(info_, &QNetworkInformation::reachabilityChanged, &context_,
                     [this](QNetworkInformation::Reachability) { reportIfChanged(); });
    // Counted as online until now: an offline start is news.
    QTimer::singleShot(0, &context_, [this] { reportIfChanged(); });
  }

  void reportIfChanged() {
    const bool online = isOnline();
    if (online == reported_) return;
    reported_ = online;
    if (listener_) listener_(online);
  }

  bool tried_ = false;
  bool reported_ = true;  // what the app was last told (online, until the backend says more)
  QNetworkInformation* info_ = nullptr;
  QObject context_;
  std::function<void(bool)> listener_;
};

}  // namespace

std::shared_ptr<NetworkStatus> createSystemNetworkStatus() { return std::make_shared<QtNetworkStatus>(); }

}  // namespace quorvel
