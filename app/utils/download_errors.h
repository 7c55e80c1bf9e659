#pragma once
// Why a picture could not be had, in words a user understands. One place turns a failed
// webcam download (an HTTP answer, a network error, a time-out, a body that is no picture)
// into the short cause that the status line, the preview's error card and the places list
// show; the address stays in the full text for copying.
#include <QByteArray>
#include <QString>
#include <optional>

#include "imaging/errors.h"

namespace quorvel {

struct DownloadFailure {
  enum class Kind {
    httpStatus,              // an answer other than 200 (status, reason)
    timedOut,                // no answer within the 30 s limit
    hostNotFound,            // the name does not resolve
    refused,                 // nothing listens there
    offline,                 // the computer has no network
    webPage,                 // a 200 carrying HTML
    notAPicture,             // a 200 carrying something no decoder knows
    pictureTooLarge,         // a picture over the pixel budget (detail: "W × H")
    bodyTooLarge,            // more bytes than the cap
    stalled,                 // the body stopped arriving
    tooSlow,                 // the body was not in whole within the download's deadline
    compressedTooLarge,      // a compressed body that unpacks past the cap (or Qt's bomb check)
    interrupted,             // the connection broke off during the answer
    tooManyRedirects,        // more hops than allowed
    redirectRefused,         // a redirect into a network the start may not reach (detail: which)
    notAWebAddress,          // the address (or a redirect) is not http(s)
    tls,                     // the secure connection failed
    notModifiedWithoutCopy,  // a 304 while there is no cached copy to keep
    other,                   // anything else the network reports (detail: its text)
  };
  Kind kind = Kind::other;
  int status = 0;  // for httpStatus
  QString detail;  // the reason phrase, the claimed size or the network's own text
};

// The cause, lower-case, without a full stop: "the server answered 404 Not Found",
// "did not answer within 30 s", "host not found", "the connection was refused", ...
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

// A failed download as an error: its text form stays "Bad state: Failed to download " + uri
// (the address, for the full text); the cause rides along for the short words.
class DownloadError : public StateError {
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
