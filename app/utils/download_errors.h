#pragma once
// Why a picture could not be had, in words a user understands. One place turns a failed
// webcam download (an HTTP answer, a network error, a time-out, a body that is no picture)
// into the short cause that the status line, the preview's error card and the places list
// show; the address stays in the full text for copying.
#include <QByteArray>
#include <QString>
#include <optional>

#include "imaging/errors.h"
#include "imaging/failure.h"

namespace quorvel {

struct DownloadFailure {
  // The kinds are the network's part of the causes every failure text is made of
  // (imaging/failure.h): httpStatus (status, reason), timedOut (the 30 s limit), hostNotFound,
  // refused, offline, webPage, notAPicture, pictureTooLarge (detail: "W × H"), bodyTooLarge,
  // stalled, tooSlow, compressedTooLarge, interrupted, tooManyRedirects, redirectRefused
  // (detail: which network), notAWebAddress, tls, notModifiedWithoutCopy, other (detail: the
  // network's own text).
  using Kind = Cause;
  Kind kind = Kind::other;
  int status = 0;  // for httpStatus
  QString detail;  // the reason phrase, the claimed size or the network's own text
};

// The cause, lower-case, without a full stop: "the server answered 404 Not Found", "the
// webcam did not answer within 30 s", "the webcam's server was not found (no network?)", ...
QString downloadFailureWords(const DownloadFailure& failure);

// The same cause as a sentence for a card: capital first letter, full stop.
QString downloadFailureSentence(const DownloadFailure& failure);

// The status line for a failed picture of `label`, its cause first: "The server answered 404
// Not Found: no new picture from Zermatt"; offline it blames no webcam.
QString downloadFailureStatus(const QString& label, const DownloadFailure& failure);
inline const QString kOfflineStatus =
    QStringLiteral("You are offline: the picture will refresh when the network is back");

// The failure of a finished reply. `networkError` is QNetworkReply::NetworkError as int
// (kept out of this header), `status` the HTTP status (0 without an answer), `reason` the
// server's reason phrase, `errorString` Qt's text, `timedOut` whether our own 30 s limit
// aborted it.
DownloadFailure failureFromReply(int networkError, int status, const QByteArray& reason, const QString& errorString,
                                 bool timedOut);

// None when `bytes` hold a picture within the pixel budget; otherwise why not. The header is
// read first; only formats without a header walk go to the codec, which reads headers only.
std::optional<DownloadFailure> checkPictureBytes(const QByteArray& bytes, const QByteArray& contentType);

// The cause of a failed download as one of every failure's.
Failure asFailure(const DownloadFailure& failure);

// A failed download as an error: its message is "Failed to download " + uri (the address, for
// the full text); the cause rides along for the short words.
class DownloadError : public CausedError {
 public:
  DownloadError(const QString& uri, DownloadFailure failure);
  const DownloadFailure& failure() const { return failure_; }
  const QString& uri() const { return uri_; }

 private:
  QString uri_;
  DownloadFailure failure_;
};

// The cause carried by a failure, when it is a failed download.
std::optional<DownloadFailure> downloadFailureOf(const std::exception_ptr& error);

}  // namespace quorvel
