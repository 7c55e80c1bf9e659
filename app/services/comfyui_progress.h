#pragma once
// Listens on a ComfyUI server's websocket for the step progress of one run. It only informs
// the progress display: the run's outcome still comes from "/history". A socket that is
// refused, sends garbage, floods or never closes changes nothing else.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "app/platform/clock.h"

class QWebSocket;

namespace quorvel {

class ComfyUiProgress final : public QObject {
  Q_OBJECT
 public:
  // Largest message read; bigger ones (garbage) are skipped. Past kMaxFrameBytes the socket
  // itself gives up, and the progress falls back to the estimate.
  static constexpr qint64 kMaxMessageBytes = 64 * 1024;
  static constexpr qint64 kMaxFrameBytes = 1024 * 1024;

  // Connects to "<ws base>/ws?clientId=<clientId>" at once; progress (value/max of the running
  // node, 0..1) goes to `onProgress` for the prompt set by `follow` (or any, until then).
  ComfyUiProgress(const QString& baseUrl, const QString& clientId, std::function<void(double)> onProgress);
  ~ComfyUiProgress() override;

  void follow(const QString& promptId) { promptId_ = promptId; }
  bool connected() const { return connected_; }
  // Waits until the socket is open or has failed, at most `limit` (app clock), so that the
  // prompt is queued only once the server can report on it.
  QCoro::Task<> settle(std::chrono::milliseconds limit);
  // One text message as the server sends it; public for the socket's handler and for tests.
  void handleText(const QString& message);

  // The websocket address of a server's base URL: http→ws, https→wss.
  static QString socketUrl(const QString& baseUrl, const QString& clientId);

 Q_SIGNALS:
  void settled();

 private:
  QWebSocket* socket_;
  QString promptId_;
  std::function<void(double)> onProgress_;
  double last_ = -1;
  bool connected_ = false;
  bool settled_ = false;
  std::unique_ptr<Timer> limit_;
};

}  // namespace quorvel
