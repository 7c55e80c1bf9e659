/*
 * Follows a running prompt over a WebSocket and passes its progress on as a fraction from 0 to 1.
 * Construction opens the socket, and settle() lets a coroutine wait until the attempt has
 * connected, failed or run out of time. Text frames then go through a chain of checks, and
 * whatever doesn't fit is dropped silently.
 */
#include "app/services/comfyui_progress.h"

#include <QCoroSignal>
#include <QUrl>
#include <QWebSocket>

#include "app/utils/json.h"

namespace quorvel {

QString ComfyUiProgress::socketUrl(const QString& baseUrl, const QString& clientId) {
  QUrl url(baseUrl);
  url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  QString path = url.path();
  // Avoids a double slash: a base path of "/comfy/" becomes "/comfy/ws", and "/" becomes "/ws".
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/ws"));
  url.setQuery(QStringLiteral("clientId=") + QString::fromLatin1(QUrl::toPercentEncoding(clientId)));
  return url.toString();
}

ComfyUiProgress::ComfyUiProgress(const QString& baseUrl, const QString& clientId,
                                 std::function<void(double)> onProgress)
    : socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)), onProgress_(std::move(onProgress)) {
  socket_->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
  socket_->setMaxAllowedIncomingFrameSize(quint64(kMaxFrameBytes));
  // Several socket signals can end the attempt; the flag makes sure that settled() is emitted only
  // once.
  auto settle = [this] {
    if (settled_) return;
    settled_ = true;
    Q_EMIT settled();
  };
  connect(socket_, &QWebSocket::connected, this, [this, settle] {
    connected_ = true;
    settle();
  });
  connect(socket_, &QWebSocket::disconnected, this, [this, settle] {
    connected_ = false;
    settle();
  });
  connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, settle);
  connect(socket_, &QWebSocket::textMessageReceived, this, &ComfyUiProgress::handleText);
  // Binary frames are previews: not ours to read.
  socket_->open(QUrl(socketUrl(baseUrl, clientId)));
}

QCoro::Task<> ComfyUiProgress::settle(std::chrono::milliseconds limit) {
  // The signal isn't repeated, so waiting after it has fired would never end.
  if (settled_) co_return;
  limit_ = Clock::instance().singleShot(limit, [this] {
    if (settled_) return;
    settled_ = true;
    Q_EMIT settled();
  });
  co_await qCoro(this, &ComfyUiProgress::settled);
  limit_.reset();
}

ComfyUiProgress::~ComfyUiProgress() {
  // Must come before abort(), whose disconnected signal would otherwise run the handlers on an
  // object being destroyed.
  socket_->disconnect(this);
  socket_->abort();
}

void ComfyUiProgress::handleText(const QString& message) {
  if (message.size() > kMaxMessageBytes) return;
  const QByteArray bytes = message.toUtf8();
  const auto root = tryParseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
  if (!root || !root->is_object()) return;
  const auto type = root->find("type");
  const auto data = root->find("data");
  if (type == root->end() || *type != Json("progress") || data == root->end() || !data->is_object()) return;
  const auto prompt = data->find("prompt_id");
  // Filters only when both ids are known; a message without a prompt_id is let through.
  if (!promptId_.isEmpty() && prompt != data->end() && prompt->is_string() &&
      QString::fromStdString(prompt->get<std::string>()) != promptId_)
    return;
  const auto value = data->find("value");
  const auto max = data->find("max");
  if (value == data->end() || max == data->end() || !value->is_number() || !max->is_number()) return;
  const double v = value->get<double>(), m = max->get<double>();
  // Rules out a division by zero and negative fractions. A value of 5 with a max of 20 gives 0.25,
  // and 25 of 20 is capped at 1.
  if (!(m > 0) || !(v >= 0)) return;
  const double fraction = std::min(1.0, v / m);
  if (fraction == last_) return;  // a flood of the same step costs nothing downstream
  last_ = fraction;
  if (onProgress_) onProgress_(fraction);
}

}  // namespace quorvel
