// The one HTTP request that fetches a webcam's latest picture.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "app/platform/clock.h"
#include "app/services/webcam_service.h"
#include "app/utils/address_policy.h"
#include "app/net/http_body.h"

namespace quorvel {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::chrono::milliseconds kResponseStartLimit = std::chrono::seconds(30);
const QByteArray kUserAgent = QByteArrayLiteral("quorvel-wallpaper");

// Only web addresses are fetched: a catalogue entry or a redirect must never make the
// client read a local file or another scheme Qt happens to support.
bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Hop {
  bool completed = false;  // a whole response arrived without a network error
  int status = 0;
  QByteArray body;
  QByteArray contentType;
  QByteArray etag;
  QByteArray lastModified;
  QUrl location;            // resolved redirect target, if any
  DownloadFailure failure;  // why, when not completed with 200 (or an answered 304)
};

// Whether the answer came compressed (Qt unpacks it before the body reader sees it).
bool isCompressed(QNetworkReply* reply) {
  const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
  return !encoding.isEmpty() && encoding != "identity";
}

QCoro::Task<Hop> fetchOnce(QNetworkAccessManager* client, QUrl url, WebcamService::Validators validators,
                           std::chrono::steady_clock::time_point deadline) {
  QNetworkRequest request(url);
  // Redirects are followed by hand: Qt 6.4's own following repeats requests and fails
  // on compressed redirect bodies.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("User-Agent", kUserAgent);
  // The cached copy's validators: an unchanged picture comes back as 304 without a body.
  if (!validators.etag.isEmpty()) request.setRawHeader("If-None-Match", validators.etag);
  if (!validators.lastModified.isEmpty()) request.setRawHeader("If-Modified-Since", validators.lastModified);

  QNetworkReply* reply = client->get(request);
  // The limit covers only the start of the response; the body may take as long as it takes.
  auto begun = std::make_shared<bool>(false);
  auto timedOut = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [begun]() { *begun = true; });
  const std::unique_ptr<Timer> limit =
      Clock::instance().singleShot(kResponseStartLimit, [begun, timedOut, watched = QPointer<QNetworkReply>(reply)]() {
        // abort(), not delete: the coroutine awaiting the reply resumes on its finished().
        if (!*begun && watched && watched->isRunning()) {
          *timedOut = true;
          watched->abort();
        }
      });

  // Past 64 MiB, 60 s without a byte once the headers are in, or past the whole download's
  // deadline, the hop fails.
  auto reading = readBody(reply, kWebcamPictureCap, kBodyIdleLimit, deadline);
  HttpBody body = co_await reading;

  Hop hop;
  hop.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (isRedirect(hop.status) && reply->hasRawHeader("Location"))
    hop.location = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
  hop.contentType = reply->rawHeader("Content-Type");
  hop.etag = reply->rawHeader("ETag");
  hop.lastModified = reply->rawHeader("Last-Modified");
  hop.completed = !body.cut() && reply->error() == QNetworkReply::NoError;
  if (hop.completed && hop.status == 200) {
    hop.body = std::move(body.bytes);
  } else if (hop.completed && hop.status == 304 && body.bytes.isEmpty()) {
    // Kept: the caller decides whether it answers the conditions sent.
  } else if (body.end == HttpBody::End::tooLarge) {
    hop.failure.kind =
        isCompressed(reply) ? DownloadFailure::Kind::compressedTooLarge : DownloadFailure::Kind::bodyTooLarge;
  } else if (body.end == HttpBody::End::stalled) {
    hop.failure.kind = DownloadFailure::Kind::stalled;
  } else if (body.end == HttpBody::End::overdue) {
    hop.failure.kind = DownloadFailure::Kind::tooSlow;
  } else if (hop.status == 304) {
    // A 304 carries no body whatever its headers claim; bytes after it mean a broken answer.
    hop.completed = false;
    hop.failure.kind = DownloadFailure::Kind::interrupted;
  } else if (isCompressed(reply) && reply->error() == QNetworkReply::UnknownContentError) {
    // Qt's own check against compression bombs (an unpacked size far past the packed one).
    hop.failure.kind = DownloadFailure::Kind::compressedTooLarge;
  } else {
    hop.failure = failureFromReply(int(reply->error()), hop.status,
                                   reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                                   reply->errorString(), *timedOut);
  }
  // Qt may still be inside this reply's signal; it goes when control is back in the loop.
  reply->deleteLater();
  co_return hop;
}

// A web page where a picture was expected, as the answer's type says. (The bytes are not
// judged here: the decoder does that where the picture is used.)
bool isWebPageType(const QByteArray& contentType) {
  const QByteArray type = contentType.trimmed().toLower();
  return type.startsWith("text/html") || type.startsWith("application/xhtml");
}

}  // namespace

QCoro::Task<WebcamService::Fetched> WebcamService::fetch(Webcam webcam, Validators validators) {
  using K = DownloadFailure::Kind;
  Fetched out;
  // Tolerant: characters a catalogue may leave unescaped (a space, say) are escaped.
  QUrl url(webcam.uri, QUrl::TolerantMode);
  if (!isWebAddress(url)) {
    out.failure = {K::notAWebAddress, 0, {}};
    co_return out;
  }

  // A client of its own for this one request, closed on every way out.
  auto* client = new QNetworkAccessManager;
  client->setAutoDeleteReplies(false);
  const std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> closer(
      client, [](QNetworkAccessManager* c) { c->deleteLater(); });

  std::optional<AddressClass> chainFrom;
  // One deadline for the whole download, redirects included.
  const auto deadline = Clock::instance().steadyNow() + kDownloadDeadline;
  try {
    for (int redirects = 0;; ++redirects) {
      auto fetching = fetchOnce(client, url, validators, deadline);
      Hop hop = co_await fetching;
      if (isRedirect(hop.status) && hop.location.isValid()) {
        if (redirects == kMaxRedirects) {
          out.failure = {K::tooManyRedirects, 0, {}};
          co_return out;
        }
        if (!isWebAddress(hop.location)) {
          out.failure = {K::notAWebAddress, 0, {}};
          co_return out;
        }
        // Where the chain started decides where it may lead; a chain that has been on the
        // internet is held to it. A start that does not resolve now is judged as public.
        // The lookups count against the download's deadline.
        const auto left = [&deadline] {
          return std::max(std::chrono::milliseconds(0),
                          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::instance().steadyNow()));
        };
        if (!chainFrom) {
          auto classifying = classifyHost(url.host(), left());
          chainFrom = (co_await classifying).value_or(AddressClass::publicNet);
        }
        auto classifying = classifyHost(hop.location.host(), left());
        const std::optional<AddressClass> to = co_await classifying;
        // A target that does not resolve is left to fail as any unknown host does.
        if (to && !redirectAllowed(*chainFrom, *to)) {
          out.failure = {K::redirectRefused, 0, addressClassWords(*to)};
          co_return out;
        }
        if (to == AddressClass::publicNet) chainFrom = AddressClass::publicNet;
        url = hop.location;
        continue;
      }
      out.etag = hop.etag;
      out.lastModified = hop.lastModified;
      out.contentType = hop.contentType;
      if (hop.completed && hop.status == 200) {
        if (isWebPageType(hop.contentType)) {
          out.failure = {K::webPage, 0, {}};
          co_return out;
        }
        out.kind = Fetched::Kind::picture;
        out.body = std::move(hop.body);
        co_return out;
      }
      // Only an answer to the conditions sent means "keep your copy".
      if (hop.completed && hop.status == 304 && !validators.isEmpty()) {
        out.kind = Fetched::Kind::notModified;
        co_return out;
      }
      out.failure =
          hop.status == 304 && hop.completed ? DownloadFailure{K::notModifiedWithoutCopy, 0, {}} : hop.failure;
      co_return out;
    }
  } catch (...) {
    out.failure = {K::other, 0, {}};
    co_return out;
  }
}

QCoro::Task<std::optional<QByteArray>> WebcamService::download(Webcam webcam) {
  auto fetching = fetch(std::move(webcam));
  Fetched fetched = co_await fetching;
  if (fetched.kind != Fetched::Kind::picture) co_return std::nullopt;
  co_return fetched.body;
}

}  // namespace quorvel
