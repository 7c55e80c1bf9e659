#pragma once
// Listens on a ComfyUI server's websocket for one run: its progress for the display, and the
// moment the server says the run has ended, so that "/history" is read at once instead of at
// the next poll. The outcome itself still comes from "/history". A socket that is refused,
// sends garbage, floods or never closes changes nothing else.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include "app/platform/clock.h"
#include "app/utils/json.h"

class QWebSocket;

namespace quorvel {

class ComfyUiProgress final : public QObject {
  Q_OBJECT
 public:
  // Largest message read; bigger ones (garbage) are skipped. Past kMaxFrameBytes the socket
  // itself gives up, and the progress falls back to the estimate.
  static constexpr qint64 kMaxMessageBytes = 64 * 1024;
  static constexpr qint64 kMaxFrameBytes = 1024 * 1024;

  // Connects to "<ws base>/ws?clientId=<clientId>" at once; progress (0..1) goes to
  // `onProgress` (may be empty) for the prompt set by `follow`: the
  // running node's steps ("progress") once the server reports any, else the share of the
  // prompt's nodes done ("progress_state", "executed", "execution_cached"), so that a run of
  // nodes without steps moves too.
  ComfyUiProgress(const QString& baseUrl, const QString& clientId, std::function<void(double)> onProgress);
  ~ComfyUiProgress() override;

  // `nodeCount`: the nodes of the graph queued, when known (for the share done). What came
  // before is read now: the server may run the first nodes, or the whole prompt, before its
  // answer to the queueing reaches the app.
  void follow(const QString& promptId, int nodeCount = 0);
  bool connected() const { return connected_; }
  // Waits until the socket is open or has failed, at most `limit` (app clock), so that the
  // prompt is queued only once the server can report on it.
  QCoro::Task<> settle(std::chrono::milliseconds limit);
  // Whether the server said the followed prompt ended ("execution_success", "executing" with
  // no node, an error or an interruption).
  bool ended() const { return ended_; }
  // Returns once the server says the prompt ended, or after `limit` (app clock); at once
  // (one time) when it said so since the last wait.
  QCoro::Task<> waitForEnd(std::chrono::milliseconds limit);
  // One text message as the server sends it; public for the socket's handler and for tests.
  void handleText(const QString& message);

  // The websocket address of a server's base URL: http→ws, https→wss.
  static QString socketUrl(const QString& baseUrl, const QString& clientId);

 Q_SIGNALS:
  void settled();
  void endedOrWaited();

 private:
  QWebSocket* socket_;
  QString promptId_;
  std::function<void(double)> onProgress_;
  void report(double fraction);
  bool ours(const Json& data) const;
  void nodeDone(const QString& node);
  double last_ = -1;
  bool connected_ = false;
  bool settled_ = false;
  bool ended_ = false;
  bool endUnseen_ = false;
  bool stepsSeen_ = false;
  int nodeCount_ = 0;
  QSet<QString> doneNodes_;
  // The messages that came before the prompt id was known, up to kMaxFrameBytes in all.
  QStringList early_;
  qint64 earlyBytes_ = 0;
  std::unique_ptr<Timer> limit_;
  std::unique_ptr<Timer> endWait_;
};

}  // namespace quorvel
