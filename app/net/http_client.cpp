#include "app/net/http_client.h"

#include <QAbstractNetworkCache>
#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QThread>
#include <algorithm>
#include <utility>

#include "app/platform/clock.h"
#include "app/utils/build_config.h"

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;

// How long a redirect's lookups may take when the request has no deadline of its own.
constexpr std::chrono::milliseconds kLookupLimit = 10s;
// Only web addresses are fetched: an address or a redirect must never make the client read
// a local file or another scheme Qt happens to support.
bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The system's proxy settings as Qt reads them (the environment's http_proxy and no_proxy,
// or the desktop's), except for this computer: no proxy elsewhere can reach its servers.
class SystemProxies final : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    const QString host = query.peerHostName();
    const QHostAddress literal(host);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        (!literal.isNull() && literal.isLoopback()))
      return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return systemProxyForQuery(query);
  }
};

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point when) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(when - Clock::instance().steadyNow()));
}

// What a hop waits for before its answer starts, and whether it waited in vain.
struct Watch {
  bool sent = false;
  bool headers = false;
  bool timedOut = false;
  std::unique_ptr<Timer> sendLimit;
  std::unique_ptr<Timer> answerLimit;
};

// Aborts from the event loop: the coroutine waiting on the reply must not resume inside a
// timer's own callback.
void abortLater(const QPointer<QNetworkReply>& reply) {
  if (!reply) return;
  QMetaObject::invokeMethod(
      reply,
      [reply]() {
        if (reply && reply->isRunning()) reply->abort();
      },
      Qt::QueuedConnection);
}

}  // namespace

QByteArray userAgent() {
  QString version = QCoreApplication::applicationVersion();
  if (version.isEmpty()) version = QStringLiteral("0.1");
  return QStringLiteral("quorvel_wallpaper/%1 (+https://%2)").arg(version, build_config::donateHost()).toUtf8();
}

void Cancel::cancel() {
  cancelled_ = true;
  // At once: whoever cancels must not hear of this request afterwards.
  if (current_ && current_->isRunning()) current_->abort();
}

QByteArray Response::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

HttpClient& HttpClient::forThisThread() {
  static thread_local QPointer<HttpClient> client;
  if (!client) {
    client = new HttpClient;
    QThread* thread = QThread::currentThread();
    if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
      client->setParent(QCoreApplication::instance());  // goes before Qt's own teardown
    else
      QObject::connect(thread, &QThread::finished, client, &QObject::deleteLater);
  }
  return *client;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent), nam_(new QNetworkAccessManager(this)) {
  // Redirects are followed here: Qt 6.4's own following repeats requests and fails on
  // compressed redirect bodies.
  nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  nam_->setAutoDeleteReplies(false);
  nam_->setProxyFactory(new SystemProxies);
}

HttpClient::~HttpClient() {
  // Ended, so that whoever waits on a reply hears of it rather than waiting for ever.
  for (QNetworkReply* reply : nam_->findChildren<QNetworkReply*>())
    if (reply->isRunning()) reply->abort();
}

void HttpClient::setDiskCache(QAbstractNetworkCache* cache) { nam_->setCache(cache); }

void HttpClient::closeIdleConnections() { nam_->clearConnectionCache(); }

QCoro::Task<Response> HttpClient::send(Request request, Limits limits) {
  Response out;
  QUrl url = request.url;
  out.url = url;
  if (!isWebAddress(url)) {
    out.end = Response::End::notWeb;
    co_return out;
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limits.whole) deadline = Clock::instance().steadyNow() + *limits.whole;
  const auto lookupLimit = [&deadline] { return deadline ? leftUntil(*deadline) : kLookupLimit; };
  const int maxRedirects = request.method == Request::Method::get ? request.maxRedirects : 0;
  std::optional<AddressClass> chainFrom;
  for (int redirects = 0;; ++redirects) {
    auto hopping = hop(request, url, limits, deadline);
    out = co_await hopping;
    request.multipart = nullptr;  // sent with the first hop
    if (out.end != Response::End::answered || maxRedirects == 0 || !isRedirect(out.status) || !out.location.isValid())
      co_return out;
    if (redirects == maxRedirects) {
      out.end = Response::End::tooManyRedirects;
      co_return out;
    }
    if (!isWebAddress(out.location)) {
      out.end = Response::End::notWeb;
      co_return out;
    }
    // Where the chain started decides where it may lead; a chain that has been on the
    // internet is held to it. A start that does not resolve now is judged as public.
    if (!chainFrom) {
      auto classifying = classifyHost(url.host(), lookupLimit());
      chainFrom = (co_await classifying).value_or(AddressClass::publicNet);
    }
    auto classifying = classifyHost(out.location.host(), lookupLimit());
    const std::optional<AddressClass> to = co_await classifying;
    // A target that does not resolve is left to fail as any unknown host does.
    if (to && !redirectAllowed(*chainFrom, *to)) {
      out.end = Response::End::redirectRefused;
      out.refusedTo = to;
      co_return out;
    }
    if (to == AddressClass::publicNet) chainFrom = AddressClass::publicNet;
    url = out.location;
  }
}

QCoro::Task<Response> HttpClient::hop(Request request, QUrl url, Limits limits,
                                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  Response out;
  out.url = url;
  if (request.cancel && request.cancel->cancelled()) {
    if (request.multipart) request.multipart->deleteLater();
    out.end = Response::End::cancelled;
    co_return out;
  }
  QNetworkRequest wire(url);
  wire.setRawHeader("User-Agent", userAgent());
  for (const auto& [name, value] : request.headers) wire.setRawHeader(name, value);
  if (!request.ifNoneMatch.isEmpty()) wire.setRawHeader("If-None-Match", request.ifNoneMatch);
  if (!request.ifModifiedSince.isEmpty()) wire.setRawHeader("If-Modified-Since", request.ifModifiedSince);
  // Use a disk copy while the server's cache headers say it is fresh, revalidate after.
  wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                    request.useCache ? QNetworkRequest::PreferNetwork : QNetworkRequest::AlwaysNetwork);
  wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, request.useCache);
  // No cookies kept or sent: the connection pool is shared, and a cookie would tie one
  // request to the next (the usage counts carry no identifier).
  wire.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  wire.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

  QNetworkReply* reply = nullptr;
  if (request.method == Request::Method::get) {
    reply = nam_->get(wire);
  } else if (request.multipart) {
    reply = nam_->post(wire, request.multipart);
    request.multipart->setParent(reply);
  } else {
    reply = nam_->post(wire, request.body);
  }
  if (request.cancel) request.cancel->current_ = reply;

  auto watch = std::make_shared<Watch>();
  const QPointer<QNetworkReply> watched(reply);
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [watch]() {
    watch->sent = true;
    watch->sendLimit.reset();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [watch]() {
    watch->sent = watch->headers = true;
    watch->sendLimit.reset();
    watch->answerLimit.reset();
  });
  std::weak_ptr<Watch> weak = watch;
  if (limits.sentWithin)
    watch->sendLimit = Clock::instance().singleShot(*limits.sentWithin, [weak, watched]() {
      auto w = weak.lock();
      if (!w || w->sent || w->headers) return;
      w->timedOut = true;
      abortLater(watched);
    });
  if (limits.answerWithin)
    watch->answerLimit = Clock::instance().singleShot(*limits.answerWithin, [weak, watched]() {
      auto w = weak.lock();
      if (!w || w->headers) return;
      w->timedOut = true;
      abortLater(watched);
    });

  auto reading = readBody(reply, limits.maxBody, limits.stall, deadline);
  HttpBody body = co_await reading;
  watch->sendLimit.reset();
  watch->answerLimit.reset();
  if (request.cancel) request.cancel->current_ = nullptr;

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  out.status = status.toInt();
  out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  out.headers = reply->rawHeaderPairs();
  out.error = reply->error();
  out.errorString = reply->errorString();
  const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
  out.compressed = !encoding.isEmpty() && encoding != "identity";
  if (isRedirect(out.status) && reply->hasRawHeader("Location"))
    out.location = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
  if (request.cancel && request.cancel->cancelled()) {
    out.end = Response::End::cancelled;
  } else if (watch->timedOut) {
    out.end = Response::End::noAnswer;
  } else if (body.end == HttpBody::End::tooLarge) {
    out.end = Response::End::tooLarge;
  } else if (body.end == HttpBody::End::stalled) {
    out.end = Response::End::stalled;
  } else if (body.end == HttpBody::End::overdue) {
    out.end = Response::End::overdue;
  } else if (!status.isValid() || (out.error != QNetworkReply::NoError && int(out.error) < 200)) {
    // Errors below 200 are the connection's (refused, reset, host not found, proxy), not an
    // HTTP status the server chose.
    out.end = Response::End::failed;
  } else {
    out.end = Response::End::answered;
    out.body = std::move(body.bytes);
  }
  // Qt may still be inside this reply's signal; it goes when control is back in the loop.
  reply->deleteLater();
  co_return out;
}

}  // namespace quorvel::net
