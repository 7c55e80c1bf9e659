/*
 * Follows one run over the server's websocket and turns its messages into a progress fraction and
 * a single end signal. The constructor opens the socket, settle waits for it to open or fail, and
 * follow names the prompt once its id is known. Until then handleText stores messages, and follow
 * plays them back through the same handler. waitForEnd sleeps between polls and is woken early by
 * the end that handleText saw.
 */
#include "app/ai/comfyui/progress.h"

#include <QCoroSignal>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <utility>

#include "app/utils/json.h"

namespace quorvel {

QString ComfyUiProgress::socketUrl(const QString& baseUrl, const QString& clientId) {
  QUrl url(baseUrl);
  url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  QString path = url.path();
  // Without this a base path "/comfy/" would give "/comfy//ws".
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/ws"));
  // Encoded so that a character such as "&" in the id cannot split the query.
  url.setQuery(QStringLiteral("clientId=") + QString::fromLatin1(QUrl::toPercentEncoding(clientId)));
  return url.toString();
}

ComfyUiProgress::ComfyUiProgress(const QString& baseUrl, const QString& clientId,
                                 std::function<void(double)> onProgress)
    : socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)), onProgress_(std::move(onProgress)) {
  socket_->setMaxAllowedIncomingMessageSize(quint64(kMaxFrameBytes));
  socket_->setMaxAllowedIncomingFrameSize(quint64(kMaxFrameBytes));
  // Opening, closing and failing all lead here, and the first one counts. Settled therefore does
  // not mean connected; connected() tells that.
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
  // Needed for more than speed: once settled_ is set, neither the handlers nor the timer below
  // emit the signal again, and the wait would never end.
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
  // Handlers are detached first, because abort() can emit disconnected and would otherwise call
  // into an object being destroyed.
  socket_->disconnect(this);
  socket_->abort();
}

QCoro::Task<> ComfyUiProgress::waitForEnd(std::chrono::milliseconds limit) {
  // The end cuts one pause short; should "/history" not have the outputs yet, the polls go
  // on at their pace.
  if (endUnseen_) {
    endUnseen_ = false;
    co_return;
  }
  // The timer and the server's end message raise the same signal, so one await covers both. A lost
  // connection does not raise it; the wait then runs to its limit.
  endWait_ = Clock::instance().singleShot(limit, [this] { Q_EMIT endedOrWaited(); });
  co_await qCoro(this, &ComfyUiProgress::endedOrWaited);
  endWait_.reset();
  // An end that arrived during this wait has now been delivered; left set, the flag would cut the
  // next pause short as well.
  endUnseen_ = false;
}

bool ComfyUiProgress::ours(const Json& data) const {
  const auto prompt = data.find("prompt_id");
  // A message that names no prompt is accepted as belonging to this run.
  if (prompt == data.end() || !prompt->is_string()) return true;
  return QString::fromStdString(prompt->get<std::string>()) == promptId_;
}

void ComfyUiProgress::report(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // last_ starts at -1, so a first 0 is still reported. The fraction may fall again, as when
  // another node starts counting its steps.
  if (fraction == last_) return;  // a flood of the same step costs nothing downstream
  last_ = fraction;
  if (onProgress_) onProgress_(fraction);
}

void ComfyUiProgress::nodeDone(const QString& node) {
  // The set counts a repeated node once, and the cap bounds its memory. Dividing by the larger
  // count keeps the share within 1: 3 of 10 nodes give 0.3, and 12 seen of 10 expected give 1.
  if (node.isEmpty() || doneNodes_.size() >= 100'000) return;
  doneNodes_.insert(node);
  if (!stepsSeen_ && nodeCount_ > 0)
    report(double(doneNodes_.size()) / double(std::max<qsizetype>(nodeCount_, doneNodes_.size())));
}

void ComfyUiProgress::follow(const QString& promptId, int nodeCount) {
  // The id and the count must be set before the replay, or handleText would store the messages
  // again. The end flags and finished nodes are not reset, so one object serves one prompt.
  promptId_ = promptId;
  nodeCount_ = nodeCount;
  if (promptId_.isEmpty()) return;
  const QStringList early = std::exchange(early_, {});
  earlyBytes_ = 0;
  for (const QString& message : early) handleText(message);
}

void ComfyUiProgress::handleText(const QString& message) {
  if (message.size() > kMaxMessageBytes) return;
  // Whose run a message tells of is known once the prompt is; until then it waits.
  if (promptId_.isEmpty()) {
    if (earlyBytes_ + message.size() > kMaxFrameBytes) return;
    earlyBytes_ += message.size();
    early_ << message;
    return;
  }
  const QByteArray bytes = message.toUtf8();
  const auto root = tryParseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
  if (!root || !root->is_object()) return;
  const auto type = root->find("type");
  const auto data = root->find("data");
  if (type == root->end() || !type->is_string() || data == root->end() || !data->is_object()) return;
  if (!ours(*data)) return;
  const std::string kind = type->get<std::string>();
  const auto text = [&](const char* key) {
    const auto v = data->find(key);
    return v != data->end() && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
  };
  if (kind == "progress") {
    const auto value = data->find("value");
    const auto max = data->find("max");
    if (value == data->end() || max == data->end() || !value->is_number() || !max->is_number()) return;
    const double v = value->get<double>(), m = max->get<double>();
    // Rules out a division by zero and negative steps; value 5 of max 20 reports 0.25.
    if (!(m > 0) || !(v >= 0)) return;
    // From here on the share of nodes is no longer reported, so the display does not jump between
    // two measures.
    stepsSeen_ = true;
    report(std::min(1.0, v / m));
  } else if (kind == "progress_state") {
    // Every node of the prompt with its state: the share finished, while no steps come.
    const auto nodes = data->find("nodes");
    if (nodes == data->end() || !nodes->is_object() || nodes->empty() || stepsSeen_) return;
    qsizetype finished = 0;
    for (auto it = nodes->begin(); it != nodes->end(); ++it)
      if (it->is_object()) {
        const auto state = it->find("state");
        if (state != it->end() && *state == Json("finished")) ++finished;
      }
    // The list may be shorter than the graph: 2 finished of 4 listed, with 10 nodes queued, gives
    // 0.2 and not 0.5.
    report(double(finished) / double(std::max<qsizetype>(qsizetype(nodes->size()), nodeCount_)));
  } else if (kind == "executed") {
    nodeDone(text("node"));
  } else if (kind == "execution_cached") {
    const auto nodes = data->find("nodes");
    if (nodes != data->end() && nodes->is_array())
      for (const Json& n : *nodes)
        if (n.is_string()) nodeDone(QString::fromStdString(n.get<std::string>()));
  } else if (kind == "execution_success" || kind == "execution_error" || kind == "execution_interrupted" ||
             (kind == "executing" && data->contains("node") && data->at("node").is_null())) {
    // Only the followed prompt's end counts.
    if (ended_) return;
    // A run can announce its end in more than one message; only the first gets this far, so only
    // one pause is shortened. The flags are set before the signal because the waiting coroutine
    // may resume inside the emit and clear endUnseen_.
    ended_ = true;
    endUnseen_ = true;
    Q_EMIT endedOrWaited();
  }
}

}  // namespace quorvel
