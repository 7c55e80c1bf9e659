#include "app/net/http_body.h"

#include <QNetworkReply>
#include <QPointer>
#include <algorithm>
#include <coroutine>
#include <memory>

#include "app/platform/clock.h"

namespace quorvel {
namespace {

constexpr qint64 kReadAhead = 1024 * 1024;

struct Reading {
  QPointer<QNetworkReply> reply;
  qint64 maxBytes = 0;
  std::chrono::milliseconds idleLimit{0};
  QByteArray bytes;
  HttpBody::End end = HttpBody::End::finished;
  bool headersIn = false;
  std::chrono::steady_clock::time_point lastProgress;
  std::unique_ptr<Timer> idleTimer;
  std::unique_ptr<Timer> deadlineTimer;

  void stop(HttpBody::End why) {
    if (end != HttpBody::End::finished) return;
    end = why;
    bytes = QByteArray();
    idleTimer.reset();
    deadlineTimer.reset();
    // Queued: aborting finishes the reply at once, and the waiting coroutine must resume
    // from the event loop, not from inside this reply's own signal.
    if (reply)
      QMetaObject::invokeMethod(
          reply,
          [r = reply]() {
            if (r && r->isRunning()) r->abort();
          },
          Qt::QueuedConnection);
  }

  void onHeaders(const std::shared_ptr<Reading>& self) {
    if (headersIn || !reply) return;
    headersIn = true;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > maxBytes) {
      stop(HttpBody::End::tooLarge);
      return;
    }
    lastProgress = Clock::instance().steadyNow();
    armIdle(self, idleLimit);
  }

  // One timer at a time, re-armed for the rest of the limit when bytes came meanwhile, so a
  // fast body does not create a timer per chunk.
  void armIdle(const std::shared_ptr<Reading>& self, std::chrono::milliseconds delay) {
    std::weak_ptr<Reading> weak = self;
    idleTimer = Clock::instance().singleShot(delay, [weak]() {
      auto s = weak.lock();
      if (!s || s->end != HttpBody::End::finished || !s->reply || s->reply->isFinished()) return;
      const auto quiet = Clock::instance().steadyNow() - s->lastProgress;
      if (quiet >= s->idleLimit) {
        s->stop(HttpBody::End::stalled);
        return;
      }
      s->armIdle(s, std::chrono::ceil<std::chrono::milliseconds>(s->idleLimit - quiet));
    });
  }

  void take() {
    if (!reply || end != HttpBody::End::finished) return;
    const qint64 available = reply->bytesAvailable();
    if (available <= 0) return;
    if (bytes.size() + available > maxBytes) {
      stop(HttpBody::End::tooLarge);
      return;
    }
    bytes += reply->read(available);
    lastProgress = Clock::instance().steadyNow();
  }
};

// Named, never a temporary (g++ 12 destroys temporaries of a co_await expression twice).
struct FinishedAwaiter {
  explicit FinishedAwaiter(QNetworkReply* r) : reply(r) {}
  QNetworkReply* reply;
  bool await_ready() const { return reply->isFinished(); }
  void await_suspend(std::coroutine_handle<> h) {
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [h]() { h.resume(); }, Qt::SingleShotConnection);
  }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<HttpBody> readBody(QNetworkReply* reply, qint64 maxBytes, std::chrono::milliseconds idleLimit,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Qt's network thread otherwise reads ahead without limit (hundreds of MiB before the UI
  // thread hears of the first chunk); with a small buffer the server waits for us instead.
  reply->setReadBufferSize(kReadAhead);
  auto reading = std::make_shared<Reading>();
  reading->reply = reply;
  reading->maxBytes = maxBytes;
  reading->idleLimit = idleLimit;
  std::weak_ptr<Reading> weak = reading;
  const QMetaObject::Connection onHeaders = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak]() {
    if (auto s = weak.lock()) s->onHeaders(s);
  });
  const QMetaObject::Connection onBytes = QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak]() {
    if (auto s = weak.lock()) s->take();
  });
  if (deadline) {
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::instance().steadyNow()));
    reading->deadlineTimer = Clock::instance().singleShot(left, [weak]() {
      auto s = weak.lock();
      if (s && s->reply && !s->reply->isFinished()) s->stop(HttpBody::End::overdue);
    });
  }
  // Started after the headers (or bytes) came in: catch up.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) reading->onHeaders(reading);
  // Bytes already in are taken from the event loop, not here: a reply served from Qt's disk
  // cache has its body at hand at once, and reading it before the reply's own first readyRead
  // leaves that reply unfinished for ever.
  QMetaObject::invokeMethod(
      reply,
      [weak]() {
        if (auto s = weak.lock()) s->take();
      },
      Qt::QueuedConnection);

  FinishedAwaiter finished(reply);
  co_await finished;
  QObject::disconnect(onHeaders);
  QObject::disconnect(onBytes);
  reading->take();
  reading->idleTimer.reset();
  reading->deadlineTimer.reset();
  co_return HttpBody{reading->end, reading->end == HttpBody::End::finished ? std::move(reading->bytes) : QByteArray()};
}

}  // namespace quorvel
