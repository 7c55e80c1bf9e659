#include "app/services/plausible_analytics.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <coroutine>
#include <memory>

#include "app/platform/clock.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "app/utils/gate.h"

namespace quorvel {

using json = nlohmann::ordered_json;

namespace {

// Waits until one of `signals` of `reply` fires, or `limit` passes on the app's clock.
// Answers true when a signal came first.
template <typename... Watched>
QCoro::Task<bool> waitFor(QNetworkReply* reply, std::chrono::milliseconds limit, Watched... watched) {
  auto gate = std::make_shared<Gate>();
  QList<QMetaObject::Connection> connections;
  (connections.append(QObject::connect(reply, watched, reply, [gate]() { gate->fire(); })), ...);
  bool timedOut = false;
  auto timer = Clock::instance().singleShot(limit, [gate, &timedOut]() {
    if (!gate->open) timedOut = true;
    gate->fire();
  });
  co_await GateAwaiter{gate.get()};
  timer.reset();
  for (const auto& c : connections) QObject::disconnect(c);
  co_return !timedOut;
}

}  // namespace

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
  for (const QPointer<QNetworkReply>& reply : active)
    if (reply && reply->isRunning()) reply->abort();
}

QCoro::Task<> PlausibleAnalytics::send(json payload) {
  ++pending_;
  // A client of its own for this one request, closed (with any connection) at the end.
  auto* manager = new QNetworkAccessManager;
  QPointer<QNetworkReply> reply;
  try {
    const QUrl url = endpoint();
    // No collector configured (an empty host): nothing to send to.
    if (!url.host().isEmpty()) {
      QNetworkRequest request(url);
      request.setRawHeader("content-type", "text/plain; charset=utf-8");
      // The answer is not looked at, so a redirect is not followed either.
      request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
      reply = manager->post(request, QByteArray::fromStdString(payload.dump()));
      active_.append(reply);
      // The body is read and dropped as it arrives.
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [r = reply.data()]() { r->skip(r->bytesAvailable()); });
      bool sent = reply->isFinished();
      if (!sent)
        sent = co_await waitFor(reply, kConnectTimeout, &QNetworkReply::requestSent, &QNetworkReply::metaDataChanged,
                                &QNetworkReply::finished);
      bool answered =
          reply && (reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
      if (sent && reply && !answered)
        answered = co_await waitFor(reply, kResponseTimeout, &QNetworkReply::metaDataChanged, &QNetworkReply::finished);
      if (sent && answered && reply && !reply->isFinished()) {
        // No time limit of its own for the body.
        auto gate = std::make_shared<Gate>();
        QObject::connect(reply, &QNetworkReply::finished, reply, [gate]() { gate->fire(); });
        QObject::connect(reply, &QObject::destroyed, manager, [gate]() { gate->fire(); });
        co_await GateAwaiter{gate.get()};
      }
    }
  } catch (...) {
    // Analytics never reaches the user.
  }
  active_.removeAll(reply);
  active_.removeAll(nullptr);
  if (reply) {
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
  }
  manager->deleteLater();
  --pending_;
}

}  // namespace quorvel
