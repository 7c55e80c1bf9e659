/*
 * Sorts a failed webcam download into one cause and words it for display. Trouble in the transfer
 * is sorted by failureFromReply, a body that arrived by checkPictureBytes; both yield a
 * DownloadFailure. asFailure turns that into the general Failure, from which causeWords and
 * causeSentence make the text. DownloadError carries the same record through exceptions, and
 * downloadFailureOf takes it out again.
 */
#include "app/utils/download_errors.h"

#include <QNetworkReply>
#include <cstring>

#include "imaging/image_budget.h"
#include "imaging/image_header.h"
#include "imaging/image_size.h"

namespace quorvel {
namespace {

using Kind = DownloadFailure::Kind;

// A server's reason phrase is outside text: printable ASCII only, and short.
QString cleanReason(const QByteArray& reason) {
  QString out;
  for (char c : reason) {
    if (c >= 0x20 && c < 0x7F) out += QLatin1Char(c);
    if (out.size() >= 40) break;
  }
  return out.trimmed();
}

// Lets the header reader walk bytes held in memory. It keeps a reference, not a copy, so the array
// must outlive it.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(const QByteArray& bytes) : bytes_(bytes) {}
  std::optional<int64_t> length() override { return bytes_.size(); }
  int64_t readAt(int64_t offset, uint8_t* out, int64_t count) override {
    // An offset exactly at the end is valid and reads 0 bytes. Near the end the count shrinks:
    // offset 90 of 100 with count 16 copies 10.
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
  // An XML declaration alone proves nothing, since an SVG may start with one too; it counts only
  // when "<html" also appears within these first 512 bytes.
  return start.startsWith("<!doctype html") || start.startsWith("<html") || start.startsWith("<head") ||
         start.startsWith("<body") || (start.startsWith("<?xml") && start.contains("<html"));
}

}  // namespace

Failure asFailure(const DownloadFailure& f) { return Failure{f.kind, {}, f.detail, f.status, std::nullopt}; }

QString downloadFailureWords(const DownloadFailure& f) { return causeWords(asFailure(f)); }

QString downloadFailureSentence(const DownloadFailure& failure) { return causeSentence(asFailure(failure)); }

QString downloadFailureStatus(const QString& label, const DownloadFailure& failure) {
  if (failure.kind == Kind::offline) return kOfflineStatus;
  // The cause first, the place last: a line cut short loses the place's name (the list and the
  // title show it), not the reason.
  QString cause = causeWords(asFailure(failure));
  if (!cause.isEmpty()) cause[0] = cause[0].toUpper();
  return cause + QStringLiteral(": no new picture from ") + label;
}

DownloadFailure failureFromReply(int networkError, int status, const QByteArray& reason, const QString& errorString,
                                 bool timedOut) {
  DownloadFailure f;
  // Tested first: an aborted reply reports OperationCanceledError, which the switch below would
  // call interrupted.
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
  // Reached without a status or with 200, so a 200 whose connection closed halfway still becomes
  // interrupted.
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
  // Reached when the header walk found no size and nothing looked like HTML; only if the codec
  // finds none either is the body notAPicture.
  if (!size) size = ImageSizeReader::decodeSize(bytes);
  if (!size) return DownloadFailure{Kind::notAPicture, 0, {}};
  const auto w = int64_t(size->width);
  const auto h = int64_t(size->height);
  if (!fitsPixelBudget(w, h)) return DownloadFailure{Kind::pictureTooLarge, 0, QStringLiteral("%1 × %2").arg(w).arg(h)};
  return std::nullopt;
}

// The base class is initialised before the members, so asFailure has copied what it needs from the
// failure before it is moved into failure_.
DownloadError::DownloadError(const QString& uri, DownloadFailure failure)
    : CausedError(QStringLiteral("Failed to download ") + uri, asFailure(failure)),
      uri_(uri),
      failure_(std::move(failure)) {}

std::optional<DownloadFailure> downloadFailureOf(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so that case is answered before the
  // try.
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
