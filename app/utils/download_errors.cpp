#include "app/utils/download_errors.h"

#include <QNetworkReply>
#include <cstring>

#include "imaging/image_budget.h"
#include "imaging/image_header.h"
#include "imaging/image_size.h"

namespace quorvel {
namespace {

using Kind = DownloadFailure::Kind;

// The usual reason phrases: a server's own phrase is used only for codes not listed here,
// so the same status reads the same whatever server sent it.
QString standardReason(int status) {
  switch (status) {
    case 400:
      return QStringLiteral("Bad Request");
    case 401:
      return QStringLiteral("Unauthorized");
    case 403:
      return QStringLiteral("Forbidden");
    case 404:
      return QStringLiteral("Not Found");
    case 405:
      return QStringLiteral("Method Not Allowed");
    case 408:
      return QStringLiteral("Request Timeout");
    case 410:
      return QStringLiteral("Gone");
    case 429:
      return QStringLiteral("Too Many Requests");
    case 500:
      return QStringLiteral("Internal Server Error");
    case 501:
      return QStringLiteral("Not Implemented");
    case 502:
      return QStringLiteral("Bad Gateway");
    case 503:
      return QStringLiteral("Service Unavailable");
    case 504:
      return QStringLiteral("Gateway Timeout");
    default:
      return {};
  }
}

// A server's reason phrase is outside text: printable ASCII only, and short.
QString cleanReason(const QByteArray& reason) {
  QString out;
  for (char c : reason) {
    if (c >= 0x20 && c < 0x7F) out += QLatin1Char(c);
    if (out.size() >= 40) break;
  }
  return out.trimmed();
}

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(const QByteArray& bytes) : bytes_(bytes) {}
  std::optional<int64_t> length() override { return bytes_.size(); }
  int64_t readAt(int64_t offset, uint8_t* out, int64_t count) override {
    if (offset < 0 || offset > bytes_.size()) return -1;
    const int64_t n = std::min<int64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.constData() + offset, size_t(n));
    return n;
  }

 private:
  const QByteArray& bytes_;
};

bool looksLikeWebPage(const QByteArray& bytes, const QByteArray& contentType) {
  const QByteArray type = contentType.trimmed().toLower();
  if (type.startsWith("text/html") || type.startsWith("application/xhtml")) return true;
  // Servers that call everything image/jpeg: the first characters tell.
  const QByteArray start = bytes.left(512).trimmed().toLower();
  return start.startsWith("<!doctype html") || start.startsWith("<html") || start.startsWith("<head") ||
         start.startsWith("<body") || (start.startsWith("<?xml") && start.contains("<html"));
}

}  // namespace

QString downloadFailureWords(const DownloadFailure& f) {
  switch (f.kind) {
    case Kind::httpStatus: {
      const QString reason = standardReason(f.status).isEmpty() ? f.detail : standardReason(f.status);
      return reason.isEmpty() ? QStringLiteral("the server answered %1").arg(f.status)
                              : QStringLiteral("the server answered %1 %2").arg(f.status).arg(reason);
    }
    case Kind::timedOut:
      return QStringLiteral("did not answer within 30 s");
    case Kind::hostNotFound:
      return QStringLiteral("host not found");
    case Kind::refused:
      return QStringLiteral("the connection was refused");
    case Kind::offline:
      return QStringLiteral("you are offline");
    case Kind::webPage:
      return QStringLiteral("the camera sent a web page, not a picture");
    case Kind::notAPicture:
      return QStringLiteral("the camera sent something that is not a picture");
    case Kind::pictureTooLarge:
      return f.detail.isEmpty() ? QStringLiteral("the picture is too large")
                                : QStringLiteral("the picture is too large (%1)").arg(f.detail);
    case Kind::bodyTooLarge:
      return QStringLiteral("the picture is larger than 64 MiB");
    case Kind::stalled:
      return QStringLiteral("the picture stopped arriving");
    case Kind::tooSlow:
      return QStringLiteral("the webcam sent too slowly");
    case Kind::compressedTooLarge:
      return QStringLiteral("the picture was compressed past the size limit");
    case Kind::interrupted:
      return QStringLiteral("the connection broke off");
    case Kind::tooManyRedirects:
      return QStringLiteral("the address redirects too many times");
    case Kind::redirectRefused:
      return QStringLiteral("the camera redirected to %1, which is not followed")
          .arg(f.detail.isEmpty() ? QStringLiteral("a local address") : f.detail);
    case Kind::notAWebAddress:
      return QStringLiteral("the address is not a web address");
    case Kind::tls:
      return QStringLiteral("the secure connection failed");
    case Kind::notModifiedWithoutCopy:
      return QStringLiteral("the server answered 304 Not Modified, but there is no copy to keep");
    case Kind::other:
      break;
  }
  return f.detail.isEmpty() ? QStringLiteral("the network failed")
                            : QStringLiteral("the network failed (%1)").arg(f.detail);
}

QString downloadFailureSentence(const DownloadFailure& failure) {
  QString words = downloadFailureWords(failure);
  if (!words.isEmpty()) words[0] = words[0].toUpper();
  return words + QLatin1Char('.');
}

QString downloadFailureStatus(const QString& label, const DownloadFailure& failure) {
  if (failure.kind == Kind::offline) return kOfflineStatus;
  // The cause first: a line cut short loses the place's name (the list and the title show it),
  // not the reason.
  QString words = downloadFailureWords(failure);
  if (!words.isEmpty()) words[0] = words[0].toUpper();
  return words + QStringLiteral(": no new picture from ") + label;
}

DownloadFailure failureFromReply(int networkError, int status, const QByteArray& reason, const QString& errorString,
                                 bool timedOut) {
  DownloadFailure f;
  if (timedOut) {
    f.kind = Kind::timedOut;
    return f;
  }
  // An answer came: its status says more than the error Qt derives from it.
  if (status != 0 && status != 200) {
    f.kind = Kind::httpStatus;
    f.status = status;
    f.detail = cleanReason(reason);
    return f;
  }
  switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::HostNotFoundError:
      f.kind = Kind::hostNotFound;
      break;
    case QNetworkReply::ConnectionRefusedError:
      f.kind = Kind::refused;
      break;
    case QNetworkReply::TimeoutError:
      f.kind = Kind::timedOut;
      break;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
      f.kind = Kind::offline;
      break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::OperationCanceledError:
      f.kind = Kind::interrupted;
      break;
    case QNetworkReply::SslHandshakeFailedError:
      f.kind = Kind::tls;
      break;
    default:
      f.kind = Kind::other;
      f.detail = errorString;
      break;
  }
  return f;
}

std::optional<DownloadFailure> checkPictureBytes(const QByteArray& bytes, const QByteArray& contentType) {
  MemoryByteSource source(bytes);
  std::optional<DisplaySize> size = readImageHeaderSize(source);
  // Web pages are told before the codec is asked: no decoder should chew on HTML.
  if (!size && looksLikeWebPage(bytes, contentType)) return DownloadFailure{Kind::webPage, 0, {}};
  if (!size) size = ImageSizeReader::decodeSize(bytes);
  if (!size) return DownloadFailure{Kind::notAPicture, 0, {}};
  const auto w = int64_t(size->width);
  const auto h = int64_t(size->height);
  if (!fitsPixelBudget(w, h)) return DownloadFailure{Kind::pictureTooLarge, 0, QStringLiteral("%1 × %2").arg(w).arg(h)};
  return std::nullopt;
}

DownloadError::DownloadError(const QString& uri, DownloadFailure failure)
    : StateError(QStringLiteral("Failed to download ") + uri), uri_(uri), failure_(std::move(failure)) {}

std::optional<DownloadFailure> downloadFailureOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& e) {
    return e.failure();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel
