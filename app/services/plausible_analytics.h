#pragma once
// Anonymous usage events for the self-hosted collector (Plausible events API): one page view
// per start and one event per AI generation. Fire-and-forget: nobody waits for a send, and
// no failure ever reaches the user.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace net {
class Cancel;
}

class PlausibleAnalytics {
 public:
  static constexpr int kPort = 9093;
  static constexpr std::chrono::milliseconds kConnectTimeout{2000};
  static constexpr std::chrono::milliseconds kResponseTimeout{5000};
  // The answer is not read; more than this of it is not taken either.
  static constexpr qint64 kAnswerCap = 64 * 1024;
  static QString domain() { return QStringLiteral("quorvel-wallpaper"); }

  static PlausibleAnalytics& instance();

  // Sends the page view ("pageview").
  void pageview();
  // Sends the event with the given name ("ai_fill", "ai_upsample").
  void event(const QString& name);
  // {"name": name, "domain": "quorvel-wallpaper", "url": "https://quorvel-wallpaper/home"}.
  static nlohmann::ordered_json eventPayload(const QString& name = QStringLiteral("pageview"));
  // The collector's event address: http://<analytics host>:9093/api/event.
  static QUrl endpoint();

  // Sends started and not yet over (for tests and diagnostics).
  int pendingSends() const { return pending_; }

  // The user's choice: off, no event leaves the app, and sends under way are cut off at once.
  void setEnabled(bool on);
  bool enabled() const { return enabled_; }
  // On, unless the environment asks not to be tracked (DO_NOT_TRACK=1): the first start's
  // question as it opens. The app sets the switch from the user's answer as it starts.
  static bool enabledByDefault();

 private:
  QCoro::Task<> send(nlohmann::ordered_json payload);
  int pending_ = 0;
  bool enabled_ = enabledByDefault();
  // The requests under way, cut off when sending is turned off.
  QList<std::shared_ptr<net::Cancel>> active_;
};

}  // namespace quorvel
