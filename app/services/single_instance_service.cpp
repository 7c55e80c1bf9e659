#include "app/services/single_instance_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <coroutine>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "app/models/webcam.h"
#include "app/platform/clock.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "app/utils/gate.h"
#include "app/utils/json.h"
#include "imaging/file_io.h"

namespace quorvel {

using json = nlohmann::ordered_json;

namespace {

const QByteArray kReplyOk = QByteArrayLiteral("{\"status\":\"ok\"}\n");
const QByteArray kReplyError = QByteArrayLiteral("{\"status\":\"error\"}\n");
// Replies a client leaves unread beyond this end its connection.
constexpr qint64 kMaxUnreadReplyBytes = 64 * 1024;
// "instance.json" is a few dozen bytes; anything much larger is not ours.
constexpr qint64 kMaxInstanceFileBytes = 64 * 1024;

// What the running instance published: its port, and the secret a command must carry.
struct Published {
  qint64 port = 0;
  QString token;
};

// The instance file's contents, when its port is an integer above 0.
std::optional<Published> readPublished(const QString& instanceFile) {
  try {
    const AppFileRead file = readAppFile(instanceFile, kMaxInstanceFileBytes);
    if (!file.ok()) return std::nullopt;
    const QByteArray& bytes = file.bytes;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = QString(decoder.decode(bytes)).trimmed();
    if (decoder.hasError() || text.isEmpty()) return std::nullopt;
    const std::optional<Json> parsed = tryParseJson(text.toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& doc = *parsed;
    auto it = doc.find("port");
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    const qint64 port = it->is_number_unsigned() ? qint64(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                                                 : it->get<qint64>();
    if (port <= 0) return std::nullopt;
    Published published{port, {}};
    if (auto t = doc.find("token"); t != doc.end() && t->is_string())
      published.token = QString::fromStdString(t->get<std::string>());
    return published;
  } catch (...) {
    return std::nullopt;
  }
}

// One request line: the reply it gets, calling onShow for a "show" request and onControl for
// a "control" one. Any other action is refused. The port is open to every user of the machine:
// a command (which changes the desktop and tells what is shown) must carry `token`, the secret
// in the owner-only instance file, so only the user's own launches are obeyed.
QByteArray answerLine(const QString& line, const SingleInstanceService::OnShow& onShow,
                      const SingleInstanceService::OnControl& onControl, const QString& token) {
  try {
    const std::optional<Json> parsed = tryParseJson(line.toStdString());
    if (!parsed || !parsed->is_object()) return kReplyError;
    const Json& request = *parsed;
    QString action = QStringLiteral("show");
    if (auto it = request.find("action"); it != request.end() && !it->is_null()) action = jsonTextForm(*it);
    if (action == QLatin1String("control")) {
      ControlReply reply;
      const auto command = controlRequestFromJson(line.toUtf8());
      const auto sent = request.find("token");
      const bool ours = !token.isEmpty() && sent != request.end() && sent->is_string() &&
                        QString::fromStdString(sent->get<std::string>()) == token;
      if (!ours) {
        reply.exitCode = 1;
        reply.error = QStringLiteral("The app takes commands only from its own user.");
      } else if (!command) {
        reply.exitCode = 2;
        reply.error = QStringLiteral("The app does not know that command.");
      } else if (!onControl) {
        reply.exitCode = 1;
        reply.error = QStringLiteral("The app takes no commands now.");
      } else {
        reply = onControl(*command);
      }
      return controlReplyLine(reply) + '\n';
    }
    if (action != QLatin1String("show")) return kReplyError;
    QStringList arguments;
    if (auto it = request.find("args"); it != request.end() && it->is_array())
      for (const json& element : *it) arguments.append(jsonTextForm(element));
    if (onShow) onShow(arguments);
    return kReplyOk;
  } catch (...) {
    return kReplyError;
  }
}

// One served connection. Lines end with LF, CR or CR LF and hold at most kMaxLineBytes (a
// longer one is dropped as it arrives and answered with an error); malformed UTF-8 is a
// stream failure that closes the connection.
class ClientSession {
 public:
  ClientSession(QTcpSocket* connection, SingleInstanceService::OnShow onShow,
                SingleInstanceService::OnControl onControl, QString token)
      : connection_(connection),
        onShow_(std::move(onShow)),
        onControl_(std::move(onControl)),
        token_(std::move(token)) {}

  void readAvailable() {
    while (!closed_ && connection_->bytesAvailable() > 0) {
      // Qt reads at most its read buffer ahead of us; this drains it as it comes.
      const QByteArray chunk = connection_->read(64 * 1024);
      if (chunk.isEmpty()) break;
      for (const char c : chunk) {
        if (closed_) return;
        if (afterCarriageReturn_) {
          afterCarriageReturn_ = false;
          if (c == '\n') continue;
        }
        if (c == '\n' || c == '\r') {
          afterCarriageReturn_ = c == '\r';
          endLine();
          continue;
        }
        if (overlong_) continue;
        if (line_.size() >= SingleInstanceService::kMaxLineBytes) {
          overlong_ = true;
          line_ = QByteArray();
          continue;
        }
        line_.append(c);
      }
    }
  }

  // The client closed: a last line without its line end still counts, with nobody left to
  // answer.
  void onDisconnected() {
    if (!closed_) {
      readAvailable();
      if (!closed_ && !overlong_ && !line_.isEmpty()) {
        if (auto text = decodeLine()) answerLine(*text, onShow_, onControl_, token_);
      }
    }
    close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    line_ = QByteArray();
    connection_->abort();
    connection_->deleteLater();
  }

 private:
  std::optional<QString> decodeLine() {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(line_);
    line_.clear();
    if (decoder.hasError()) return std::nullopt;
    return text;
  }

  void endLine() {
    if (overlong_) {
      overlong_ = false;
      reply(kReplyError);
      return;
    }
    const auto text = decodeLine();
    if (!text) {
      close();
      return;
    }
    reply(answerLine(*text, onShow_, onControl_, token_));
  }

  void reply(const QByteArray& text) {
    if (closed_ || connection_->state() != QAbstractSocket::ConnectedState) return;
    connection_->write(text);
    // A client that never reads its replies does not make them pile up here.
    if (connection_->bytesToWrite() > kMaxUnreadReplyBytes) close();
  }

  QTcpSocket* connection_;
  SingleInstanceService::OnShow onShow_;
  SingleInstanceService::OnControl onControl_;
  QString token_;
  QByteArray line_;
  bool overlong_ = false;
  bool afterCarriageReturn_ = false;
  bool closed_ = false;
};

}  // namespace

SingleInstanceService& SingleInstanceService::instance() {
  // Lives until the process ends (the lock with it), outliving the application object.
  static auto* service = new SingleInstanceService(AppPaths::configDir());
  return *service;
}

SingleInstanceService::SingleInstanceService(QString directory, QString fallbackDirectory)
    : directory_(std::move(directory)),
      fallbackDirectory_(fallbackDirectory.isNull() ? defaultFallbackDirectory(directory_)
                                                    : std::move(fallbackDirectory)) {}

SingleInstanceService::~SingleInstanceService() {
  delete closeServer();
  if (lockHandle_ >= 0) ::close(lockHandle_);
}

QTcpServer* SingleInstanceService::closeServer() {
  // Connections being served end with it, without calling back into their handlers.
  for (const QPointer<QTcpSocket>& c : std::as_const(connections_)) {
    if (!c) continue;
    QObject::disconnect(c, nullptr, nullptr, nullptr);
    c->abort();
  }
  connections_.clear();
  QTcpServer* server = std::exchange(server_, nullptr);
  if (server) server->close();
  return server;
}

std::optional<quint16> SingleInstanceService::port() const {
  if (!server_ || !server_->isListening()) return std::nullopt;
  return server_->serverPort();
}

int SingleInstanceService::connectionCount() const {
  int n = 0;
  for (const auto& c : connections_)
    if (c) ++n;
  return n;
}

namespace {
// Opens (creating) the lock file in `directory`: links are not followed (a planted one is
// removed: it never belongs here), a FIFO does not block, and the handle is not inherited
// by child processes, which would otherwise keep the lock after this process ends. -1 when
// it cannot be had as a regular file. A `shared` place (outside HOME) must be a real folder
// of this user's, or another user could hold the lock for us.
int openLockFile(const QString& directory, bool shared = false) {
  try {
    ensureOwnDirectory(directory, /*refuseLink=*/shared);
  } catch (...) {
    if (shared) return -1;
    // Else a failure shows as the open's.
  }
  struct stat folder;
  if (shared && (::lstat(QFile::encodeName(directory).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
                 folder.st_uid != ::geteuid()))
    return -1;
  const QByteArray lockPath = QFile::encodeName(AppPaths::join(directory, QStringLiteral("app.lock")));
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int handle = ::open(lockPath.constData(), flags, 0600);
  if (handle < 0 && errno == ELOOP && ::unlink(lockPath.constData()) == 0)
    handle = ::open(lockPath.constData(), flags, 0600);
  struct stat st;
  if (handle >= 0 && (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(handle);
    handle = -1;
  }
  return handle;
}
}  // namespace

QString SingleInstanceService::defaultFallbackDirectory(const QString& directory) {
  // Named after the folder it stands in for: launches with the same configuration meet
  // there, launches with another HOME do not.
  const QString key = QString::fromLatin1(
      QCryptographicHash::hash(QFile::encodeName(directory), QCryptographicHash::Sha1).toHex().left(12));
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
    return AppPaths::join(runtime, QStringLiteral("quorvel-wallpaper-") + key);
  return QStringLiteral("/tmp/quorvel-wallpaper-%1-%2").arg(::geteuid()).arg(key);
}

QCoro::Task<bool> SingleInstanceService::acquire(QStringList arguments, OnShow onShow, OnControl onControl) {
  onControl_ = std::move(onControl);
  // The lock decides, first: whoever holds it is the running instance, so a stale
  // "instance.json" naming some other program's port never turns a launch away.
  QString directory = directory_;
  int handle = openLockFile(directory);
  if (handle < 0) {
    // No lock to be had in the configuration folder (a read-only HOME, a lock file that
    // cannot be opened). An instance that runs there still answers: then this launch is
    // turned away as when the lock is held.
    const QString published = AppPaths::join(directory, QStringLiteral("instance.json"));
    if (QFileInfo::exists(published)) {
      auto notifying = notifyExistingInstance(published, arguments);
      if (co_await notifying) co_return false;
    }
    // Else the guard moves to a folder of ours elsewhere, so two launches still meet.
    if (!fallbackDirectory_.isEmpty()) {
      directory = fallbackDirectory_;
      handle = openLockFile(directory, /*shared=*/true);
    }
  }
  instanceFile_ = AppPaths::join(directory, QStringLiteral("instance.json"));
  if (handle < 0) {
    // Nowhere to keep a lock: run unguarded, touching nothing.
    qWarning("quorvel-wallpaper: no folder for the single-instance lock; running unguarded");
    instanceFile_.reset();
    co_return true;
  }
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      // Locks unsupported here: run unguarded, touching nothing.
      ::close(handle);
      instanceFile_.reset();
      co_return true;
    }
    // Held by another process: tell it (it may still be publishing its port).
    auto notifying = notifyExistingInstance(*instanceFile_, arguments);
    const bool told = co_await notifying;
    // A holder that never published and has let go meanwhile (a `--status` that found no
    // instance) leaves the place to this launch.
    if (told || ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
      ::close(handle);
      co_return false;
    }
  }
  // Asking for the status never makes this launch the instance: the lock is let go at once,
  // before anything is published.
  if (const auto command = controlRequestFromArguments(arguments);
      command && command->command == ControlCommand::status) {
    ::flock(handle, LOCK_UN);
    ::close(handle);
    instanceFile_.reset();
    co_return true;
  }
  // Only the holder empties it (it holds nothing).
  [[maybe_unused]] const int emptied = ::ftruncate(handle, 0);
  [[maybe_unused]] const int restricted = ::fchmod(handle, 0600);
  lockHandle_ = handle;

  // 5. Listen on loopback only, then publish the port.
  bool published = false;
  try {
    server_ = new QTcpServer;
    QObject::connect(server_, &QTcpServer::newConnection, server_, [this, onShow]() { acceptPending(onShow); });
    if (server_->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
      json content = json::object();
      content["port"] = server_->serverPort();
      content["pid"] = QCoreApplication::applicationPid();
      // 128 random bits; the file is the owner's alone.
      token_ = QStringLiteral("%1%2")
                   .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                   .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
      content["token"] = token_.toStdString();
      writeFileAtomically(*instanceFile_, QByteArray::fromStdString(content.dump()), /*createParents=*/false);
      published = true;
    }
  } catch (...) {
  }
  // 6. Without socket or file the app runs unguarded.
  if (!published) co_await release();
  co_return true;
}

void SingleInstanceService::acceptPending(const OnShow& onShow) {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* connection = server_->nextPendingConnection();
    if (!connection) break;
    connections_.removeAll(QPointer<QTcpSocket>());
    // A flood of connections: the oldest makes room, so memory stays bounded and a real
    // launch is still served.
    while (connections_.size() >= kMaxConnections) {
      QPointer<QTcpSocket> oldest = connections_.takeFirst();
      if (oldest) oldest->abort();
    }
    connections_.append(connection);
    handleClient(connection, onShow);
  }
}

void SingleInstanceService::handleClient(QTcpSocket* connection, OnShow onShow) {
  connection->setReadBufferSize(64 * 1024);
  auto session = std::make_shared<ClientSession>(connection, std::move(onShow), onControl_, token_);
  QObject::connect(connection, &QTcpSocket::readyRead, connection, [session]() { session->readAvailable(); });
  QObject::connect(connection, &QTcpSocket::disconnected, connection, [session]() { session->onDisconnected(); });
  QObject::connect(
      connection, &QTcpSocket::errorOccurred, connection, [connection, session](QAbstractSocket::SocketError error) {
        // The client closing is handled by `disconnected`; any other failure ends it.
        if (error == QAbstractSocket::RemoteHostClosedError && connection->state() != QAbstractSocket::UnconnectedState)
          return;
        session->close();
      });
  // Bytes that came with the connection.
  if (connection->bytesAvailable() > 0) session->readAvailable();
}

QCoro::Task<bool> SingleInstanceService::notifyExistingInstance(QString instanceFile, QStringList arguments) {
  // 1-2. The running instance may still be starting: poll for its port.
  std::optional<qint64> port;
  QString token;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (const auto published = readPublished(instanceFile)) {
      port = published->port;
      token = published->token;
    }
    if (port) break;
    co_await Clock::instance().sleep(kPortRetryDelay);
  }
  if (!port || *port > 65535) co_return false;

  auto socket = std::unique_ptr<QTcpSocket, void (*)(QTcpSocket*)>(new QTcpSocket, [](QTcpSocket* s) {
    s->close();
    s->deleteLater();
  });
  try {
    // 3. Connect. Loopback answers at once; the limit only guards against a stopped peer
    // whose backlog is full.
    {
      auto gate = std::make_shared<Gate>();
      const auto onConnected =
          QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [gate]() { gate->fire(); });
      const auto onFailed =
          QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [gate]() { gate->fire(); });
      auto timer = Clock::instance().singleShot(kReplyTimeout, [gate]() { gate->fire(); });
      socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(*port));
      co_await GateAwaiter{gate.get()};
      QObject::disconnect(onConnected);
      QObject::disconnect(onFailed);
    }
    if (socket->state() != QAbstractSocket::ConnectedState) co_return false;

    // 4. The first line, a read error or the end of the stream counts as the reply.
    socket->setReadBufferSize(64 * 1024);
    auto replied = std::make_shared<Gate>();
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(), [s = socket.get(), replied]() {
      if (s->canReadLine()) replied->fire();
    });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(), [replied]() { replied->fire(); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [replied]() { replied->fire(); });

    // 5. The request: the launch's command, else "show" with its arguments.
    const std::optional<ControlRequest> command = controlRequestFromArguments(arguments);
    QByteArray line;
    if (command) {
      line = controlRequestLine(*command, token) + '\n';
    } else {
      json request = json::object();
      request["action"] = "show";
      json args = json::array();
      for (const QString& a : arguments) args.push_back(a.toStdString());
      request["args"] = std::move(args);
      line = QByteArray::fromStdString(request.dump()) + '\n';
    }
    if (socket->write(line) != line.size()) co_return false;
    socket->flush();

    // 6. At most 2 s; then on as if it had come.
    auto timer = Clock::instance().singleShot(kReplyTimeout, [replied]() { replied->fire(); });
    co_await GateAwaiter{replied.get()};
    if (command && socket->canReadLine()) forwardedReply_ = controlReplyFromJson(socket->readLine(64 * 1024));
    // 7. (the socket is closed as it goes)
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> SingleInstanceService::release() {
  // 1. The socket (with the connections it serves).
  try {
    if (QTcpServer* server = closeServer()) server->deleteLater();
  } catch (...) {
  }
  // 2. The published port.
  try {
    if (instanceFile_ && QFileInfo::exists(*instanceFile_)) QFile::remove(*instanceFile_);
  } catch (...) {
  }
  // 3. The lock; "app.lock" stays on disk.
  if (lockHandle_ >= 0 && ::flock(lockHandle_, LOCK_UN) == 0) {
    ::close(lockHandle_);
    lockHandle_ = -1;
  }
  co_return;
}

}  // namespace quorvel
