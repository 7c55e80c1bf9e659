#include "app/services/plausible_analytics.h"

#include "app/net/http_client.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"

namespace quorvel {

using json = nlohmann::ordered_json;

PlausibleAnalytics& PlausibleAnalytics::instance() {
  static PlausibleAnalytics analytics;
  return analytics;
}

json PlausibleAnalytics::eventPayload(const QString& name) {
  json payload = json::object();
  payload["name"] = name.toStdString();
  payload["domain"] = domain().toStdString();
  payload["url"] = (QStringLiteral("https://") + domain() + QStringLiteral("/home")).toStdString();
  return payload;
}

QUrl PlausibleAnalytics::endpoint() {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(build_config::analyticsHost());
  url.setPort(kPort);
  url.setPath(QStringLiteral("/api/event"));
  return url;
}

void PlausibleAnalytics::pageview() { event(QStringLiteral("pageview")); }

void PlausibleAnalytics::event(const QString& name) {
  if (!enabled_) return;
  startDetached(send(eventPayload(name)));
}

bool PlausibleAnalytics::enabledByDefault() {
  return qEnvironmentVariable("DO_NOT_TRACK").trimmed() != QLatin1String("1");
}

void PlausibleAnalytics::setEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on) return;
  const auto active = active_;
  for (const auto& cancel : active) cancel->cancel();
}

QCoro::Task<> PlausibleAnalytics::send(json payload) {
  ++pending_;
  auto cancel = std::make_shared<net::Cancel>();
  try {
    const QUrl url = endpoint();
    // No collector configured (an empty host): nothing to send to.
    if (!url.host().isEmpty()) {
      net::Request request;
      request.url = url;
      request.method = net::Request::Method::post;
      // Events come minutes apart: no connection is kept open to the collector.
      request.headers = {{"content-type", "text/plain; charset=utf-8"}, {"Connection", "close"}};
      request.body = QByteArray::fromStdString(payload.dump());
      // The answer is not looked at, so a redirect is not followed either.
      request.maxRedirects = 0;
      request.cancel = cancel;
      // 2 s to connect and send, 5 s for the answer to start: a collector that does not
      // answer is given up on soon.
      net::Limits limits;
      limits.maxBody = kAnswerCap;
      limits.sentWithin = kConnectTimeout;
      limits.answerWithin = kResponseTimeout;
      active_.append(cancel);
      auto sending = net::HttpClient::forThisThread().send(std::move(request), limits);
      co_await sending;
    }
  } catch (...) {
    // Analytics never reaches the user.
  }
  active_.removeAll(cancel);
  --pending_;
}

}  // namespace quorvel
