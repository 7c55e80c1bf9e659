// The one HTTP request that fetches a webcam's latest picture.
#include <QUrl>

#include "app/net/http_client.h"
#include "app/services/webcam_service.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Only the start of each hop's answer is held to this; the body may take until the deadline.
constexpr std::chrono::milliseconds kResponseStartLimit = 30s;

// A web page where a picture was expected, as the answer's type says. (The bytes are not
// judged here: the decoder does that where the picture is used.)
bool isWebPageType(const QByteArray& contentType) {
  const QByteArray type = contentType.trimmed().toLower();
  return type.startsWith("text/html") || type.startsWith("application/xhtml");
}

// Why an answer that is neither a picture nor "keep your copy" failed.
DownloadFailure failureOf(const net::Response& r) {
  using K = DownloadFailure::Kind;
  using End = net::Response::End;
  switch (r.end) {
    case End::tooLarge:
      return {r.compressed ? K::compressedTooLarge : K::bodyTooLarge, 0, {}};
    case End::stalled:
      return {K::stalled, 0, {}};
    case End::overdue:
      return {K::tooSlow, 0, {}};
    case End::tooManyRedirects:
      return {K::tooManyRedirects, 0, {}};
    case End::notWeb:
      return {K::notAWebAddress, 0, {}};
    case End::redirectRefused:
      return {K::redirectRefused, 0, r.refusedTo ? addressClassWords(*r.refusedTo) : QString()};
    case End::answered:
      // A 304 carries no body whatever its headers claim; bytes after it mean a broken answer.
      if (r.status == 304 && !r.body.isEmpty()) return {K::interrupted, 0, {}};
      // Qt's own check against compression bombs (an unpacked size far past the packed one).
      if (r.compressed && r.error == QNetworkReply::UnknownContentError) return {K::compressedTooLarge, 0, {}};
      break;
    case End::noAnswer:
    case End::failed:
    case End::cancelled:
      break;
  }
  return failureFromReply(int(r.error), r.status, r.reason, r.errorString, r.end == End::noAnswer);
}

}  // namespace

QCoro::Task<WebcamService::Fetched> WebcamService::fetch(Webcam webcam, Validators validators) {
  using K = DownloadFailure::Kind;
  Fetched out;
  // Tolerant: characters a catalogue may leave unescaped (a space, say) are escaped.
  net::Request request;
  request.url = QUrl(webcam.uri, QUrl::TolerantMode);
  // The cached copy's validators, sent on every hop.
  request.ifNoneMatch = validators.etag;
  request.ifModifiedSince = validators.lastModified;
  // Past 64 MiB, 60 s without a byte once the headers are in, 30 s without headers on a hop,
  // or 60 s for the whole download with its redirects, the download fails.
  net::Limits limits;
  limits.maxBody = kWebcamPictureCap;
  limits.stall = kBodyIdleLimit;
  limits.answerWithin = kResponseStartLimit;
  limits.whole = kDownloadDeadline;
  try {
    auto sending = net::HttpClient::forThisThread().send(std::move(request), limits);
    const net::Response answer = co_await sending;
    const bool whole = answer.clean();
    out.etag = answer.header("ETag");
    out.lastModified = answer.header("Last-Modified");
    out.contentType = answer.header("Content-Type");
    if (whole && answer.status == 200) {
      if (isWebPageType(out.contentType)) {
        out.failure = {K::webPage, 0, {}};
        co_return out;
      }
      out.kind = Fetched::Kind::picture;
      out.body = answer.body;
      co_return out;
    }
    if (whole && answer.status == 304 && answer.body.isEmpty()) {
      // Only an answer to the conditions sent means "keep your copy".
      if (!validators.isEmpty()) {
        out.kind = Fetched::Kind::notModified;
        co_return out;
      }
      out.failure = {K::notModifiedWithoutCopy, 0, {}};
      co_return out;
    }
    out.failure = failureOf(answer);
    co_return out;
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
