#pragma once
// The app's one HTTP client. Webcam pictures, map tiles, ComfyUI and the usage counts all
// ask through it, so that what every request shares lives here once: the User-Agent, the
// system's proxy, the redirect rules (how many, web schemes only, never from the internet
// into the user's own computer or network), the body cap and the stall and whole-exchange
// deadlines, and the validators of a conditional request. Each caller passes its own limits.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "app/net/http_body.h"
#include "app/utils/address_policy.h"

class QAbstractNetworkCache;
class QHttpMultiPart;
class QNetworkAccessManager;

namespace quorvel::net {

// "quorvel_wallpaper/<version> (+https://<project host>)": names the app, as tile services
// ask of every client.
QByteArray userAgent();

// Ends a request under way at once (its answer ends as `cancelled`), and any later one it is
// given to before it starts.
class Cancel {
 public:
  void cancel();
  bool cancelled() const { return cancelled_; }

 private:
  friend class HttpClient;
  bool cancelled_ = false;
  QPointer<QNetworkReply> current_;
};

struct Limits {
  qint64 maxBody = kWebcamPictureCap;
  // No byte of the body for this long once the headers are in: stalled.
  std::chrono::milliseconds stall = kBodyIdleLimit;
  // The request not out (connected and written) this long after a hop started: no answer.
  std::optional<std::chrono::milliseconds> sentWithin;
  // No headers this long after a hop started: no answer.
  std::optional<std::chrono::milliseconds> answerWithin;
  // Everything, redirects and their lookups included, not done this long after the start:
  // overdue, however steadily the body trickles.
  std::optional<std::chrono::milliseconds> whole;
};

struct Request {
  enum class Method { get, post };
  QUrl url;
  Method method = Method::get;
  QByteArray body;                      // a POST's body, unless `multipart` is given
  QHttpMultiPart* multipart = nullptr;  // a POST's form, taken over
  QList<QPair<QByteArray, QByteArray>> headers;
  // The validators of a held copy: an unchanged answer comes back as 304 without a body.
  QByteArray ifNoneMatch;
  QByteArray ifModifiedSince;
  // Redirects followed (a GET's only; a POST's is answered as it came). 0: none, the 3xx is
  // the answer.
  int maxRedirects = 5;
  // Answered from the client's disk cache while the server's cache headers allow.
  bool useCache = false;
  std::shared_ptr<Cancel> cancel;
};

struct Response {
  enum class End {
    answered,          // an HTTP answer came in whole (`error` may still name an HTTP status)
    failed,            // no usable answer: the connection failed (see `error`, `errorString`)
    noAnswer,          // not sent, or no headers, within the limit
    tooLarge,          // the body passed its cap
    stalled,           // the body stopped coming
    overdue,           // the whole exchange passed its deadline
    tooManyRedirects,  // one more redirect than allowed (the last 3xx is kept)
    notWeb,            // the address, or a redirect, is not http(s)
    redirectRefused,   // a redirect from the internet into this computer or network
    cancelled,
  };
  End end = End::failed;
  int status = 0;  // 0 without an HTTP answer
  QByteArray reason;
  QByteArray body;  // empty unless answered
  QUrl url;         // the last address asked
  QUrl location;    // a 3xx's resolved target
  QList<QNetworkReply::RawHeaderPair> headers;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QString errorString;
  bool compressed = false;                // the body came packed (Qt unpacked it)
  std::optional<AddressClass> refusedTo;  // where a refused redirect led
  QByteArray header(const QByteArray& name) const;
  // An answer that came in whole without an error of any kind.
  bool clean() const { return end == End::answered && error == QNetworkReply::NoError; }
};

class HttpClient : public QObject {
 public:
  // The client of the calling thread: one connection pool per thread, gone with the
  // application object (or the thread).
  static HttpClient& forThisThread();

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;
  // Requests asking for it are answered from `cache` when they may (taken over).
  void setDiskCache(QAbstractNetworkCache* cache);
  // Closes the connections kept open for reuse (a server that is going away: tests).
  void closeIdleConnections();

  // Never throws for a network fault: the answer's `end` says what happened.
  QCoro::Task<Response> send(Request request, Limits limits);

 private:
  QCoro::Task<Response> hop(Request request, QUrl url, Limits limits,
                            std::optional<std::chrono::steady_clock::time_point> deadline);
  QNetworkAccessManager* nam_;
};

}  // namespace quorvel::net
