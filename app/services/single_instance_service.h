#pragma once
// One running instance per user. The first instance holds an exclusive lock on "app.lock"
// and listens on a loopback TCP port that it publishes in "instance.json"; a later launch
// sends its arguments there as one JSON line and ends. A launch with a command (`--next`,
// `--status`, ...) sends the command instead and gets back what to print and its exit code.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/app_control.h"

class QTcpServer;
class QTcpSocket;

namespace quorvel {

class SingleInstanceService {
 public:
  using OnShow = std::function<void(const QStringList& arguments)>;
  using OnControl = std::function<ControlReply(const ControlRequest& request)>;

  // Port look-ups of a later launch: 15 attempts, 50 ms apart; then 2 s for the reply.
  static constexpr int kPortAttempts = 15;
  static constexpr std::chrono::milliseconds kPortRetryDelay{50};
  static constexpr std::chrono::milliseconds kReplyTimeout{2000};
  // A request line longer than this is answered with an error and dropped unread.
  static constexpr qsizetype kMaxLineBytes = 8 * 1024;
  // Connections served at once; a newer one closes the oldest.
  static constexpr int kMaxConnections = 16;

  // The shared guard over the configuration directory, created on first use.
  static SingleInstanceService& instance();
  // `fallbackDirectory` keeps the lock when `directory` cannot (by default a folder of ours
  // for that directory in the session's runtime folder; empty: none).
  explicit SingleInstanceService(QString directory, QString fallbackDirectory = QString());
  static QString defaultFallbackDirectory(const QString& directory);
  ~SingleInstanceService();
  SingleInstanceService(const SingleInstanceService&) = delete;
  SingleInstanceService& operator=(const SingleInstanceService&) = delete;

  // True when this process is the instance and start-up goes on; false when another
  // instance runs (and has been told of this launch); true and nothing held for a `--status`
  // launch that found no instance. `onShow` gets the arguments of every
  // later launch, `onControl` the commands of later launches (without it they are refused).
  // A launch whose arguments hold a command sends that command; its answer is then
  // forwardedReply().
  QCoro::Task<bool> acquire(QStringList arguments, OnShow onShow, OnControl onControl = {});
  // What the running instance answered this launch's command; none when it did not answer
  // (or the launch had no command).
  const std::optional<ControlReply>& forwardedReply() const { return forwardedReply_; }
  // Gives up the guard: socket closed, "instance.json" removed, lock released ("app.lock"
  // stays). Never fails.
  QCoro::Task<> release();

  QString directory() const { return directory_; }
  // The port this instance listens on, when it does.
  std::optional<quint16> port() const;
  // Connections being served now.
  int connectionCount() const;

 private:
  QCoro::Task<bool> notifyExistingInstance(QString instanceFile, QStringList arguments);
  void handleClient(QTcpSocket* connection, OnShow onShow);
  OnControl onControl_;
  // The secret published beside the port, which commands must carry.
  QString token_;
  std::optional<ControlReply> forwardedReply_;
  void acceptPending(const OnShow& onShow);
  // Stops listening and ends the connections; hands the server back for deletion.
  QTcpServer* closeServer();

  QString directory_;
  QString fallbackDirectory_;
  int lockHandle_ = -1;
  QTcpServer* server_ = nullptr;
  std::optional<QString> instanceFile_;
  QList<QPointer<QTcpSocket>> connections_;
};

}  // namespace quorvel
