// The single-instance guard over real files, real locks and real loopback sockets; the
// 50 ms / 2 s waits run on the manual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/services/single_instance_service.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::ScopedManualClock;
using testing::spinUntil;

QString lockFileIn(const QString& dir) { return dir + QStringLiteral("/app.lock"); }
QString instanceFileIn(const QString& dir) { return dir + QStringLiteral("/instance.json"); }

// Whether another open file could take the exclusive lock now.
bool lockIsFree(const QString& path) {
  // Opened without O_CREAT, so the probe leaves no lock file behind. A missing or unopenable file
  // gives false, the same answer as a held lock, so a test that means "held" also checks that the
  // file exists.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock belongs to the open file description, not to the process, so this separate open
  // conflicts even with a lock that a guard in this same process holds. LOCK_NB makes it fail at
  // once instead of blocking the test.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) ::flock(fd, LOCK_UN);
  ::close(fd);
  return free;
}

// The guard's lock held as another process holds it (an open file of its own).
class HeldLock {
 public:
  // Makes the folder and the lock file when they are absent, so it can run before any guard has
  // used the folder. The lock is expected to be free at that point.
  explicit HeldLock(const QString& dir) {
    QDir().mkpath(dir);
    fd_ = ::open(QFile::encodeName(lockFileIn(dir)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor drops the lock, so the object has to outlive the launch that is meant
  // to find the lock taken.
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// A port nobody listens on any more.
quint16 deadPort() {
  // Port 0 lets the system pick a free port. The number is read before close(), because a closed
  // QTcpServer reports 0.
  QTcpServer server;
  EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

// Blocks for at most 2 s of real time, whatever a manual clock says. The system completes the
// connection for a listening socket, so true means that something listens there, not that it has
// accepted or answered.
bool canConnect(const QHostAddress& address, quint16 port) {
  QTcpSocket s;
  s.connectToHost(address, port);
  return s.waitForConnected(2000);
}

// A task started on the side, so a test can move the clock while it waits.
template <typename T>
struct Started {
  // The coroutine and every copy of this struct share the slot, so the task may finish after the
  // Started it came from has been copied or has gone out of scope.
  std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
  bool done() const { return result->has_value(); }
  // Call it only once done() is true; before that the optional is empty and must not be
  // dereferenced.
  T value() const { return **result; }
};
// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once start() has returned and the task is still suspended.
template <typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
// A QCoro task runs at once up to its first real suspension, so the result may already be there on
// return. The Task that keep() returns is dropped, and the coroutine still runs on to fill the
// slot.
template <typename T>
Started<T> start(QCoro::Task<T> task) {
  Started<T> s;
  keep<T>(std::move(task), s.result);
  return s;
}

// A client of the running instance that reads its reply lines.
class Client {
 public:
  explicit Client(quint16 port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(2000));
  }
  // flush() hands the bytes to the system now, without waiting for the event loop to come round to
  // the write.
  void send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  // The next reply line, or empty when none came.
  QByteArray reply() {
    // A lost connection ends the wait as well, so a refused client does not use up the whole five
    // seconds. The buffer is looked at again afterwards, so a line that arrived just before the
    // close is still returned.
    spinUntil([&] { return socket.canReadLine() || socket.state() != QAbstractSocket::ConnectedState; },
              std::chrono::seconds(5));
    return socket.canReadLine() ? socket.readLine().trimmed() : QByteArray();
  }
  bool closedByPeer() {
    return spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, std::chrono::seconds(5));
  }
  QTcpSocket socket;
};

// Gives each test a fresh configuration folder path and a record of the show requests its guard
// received. The folder itself does not exist at the start: a test either makes it first or leaves
// that to the guard.
class SingleInstanceTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  // Built from tmp, so it must stay declared after it; members are initialised in the order of
  // their declaration.
  QString dir = tmp.path() + QStringLiteral("/config/quorvel-wallpaper");
  QList<QStringList> shown;
  // The callback holds a plain pointer to the fixture. That holds up because the guards are locals
  // of the test bodies and are gone before the fixture is.
  SingleInstanceService::OnShow recordShow() {
    return [this](const QStringList& args) { shown.append(args); };
  }
};

TEST_F(SingleInstanceTest, GuardPublishesItsLoopbackPortAndExitLeavesOnlyTheUnlockedLockFile) {
  SingleInstanceService guard(dir);
  ASSERT_TRUE(runTask(guard.acquire({}, recordShow())));
  ASSERT_TRUE(guard.port());
  const quint16 port = *guard.port();

  // Compact, "port" then "pid", then the commands' secret (32 hexadecimal digits), in a
  // file only its owner may read.
  const QByteArray expected = "{\"port\":" + QByteArray::number(port) +
                              ",\"pid\":" + QByteArray::number(QCoreApplication::applicationPid()) + ",\"token\":\"";
  const QByteArray published = testing::readFileBytes(instanceFileIn(dir));
  // The token differs from run to run, so only the text up to its opening quote is compared here;
  // the pattern below checks the digits and the end.
  EXPECT_TRUE(published.startsWith(expected)) << published.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\"token\":\"[0-9a-f]{32}\"}$"))
                  .match(QString::fromLatin1(published))
                  .hasMatch())
      << published.toStdString();
  // Qt reports the owner's rights twice, as Owner and as User, so both pairs are masked out. Mode
  // 0600 leaves nothing, while 0640 would leave ReadGroup and fail.
  EXPECT_EQ(QFileInfo(instanceFileIn(dir)).permissions() &
                ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::Permissions());
  // Checked before the lock, since lockIsFree() also says false for a file that is not there.
  EXPECT_TRUE(QFileInfo::exists(lockFileIn(dir)));
  EXPECT_FALSE(lockIsFree(lockFileIn(dir)));

  // Loopback only: the machine's other addresses do not answer on the port.
  EXPECT_TRUE(canConnect(QHostAddress::LocalHost, port));
  // On a machine with no IPv4 address besides loopback this loop checks nothing. An address that
  // drops the attempt silently costs up to two seconds.
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.isLoopback() || a.protocol() != QAbstractSocket::IPv4Protocol) continue;
    EXPECT_FALSE(canConnect(a, port)) << a.toString().toStdString();
  }

  runTask(guard.release());
  EXPECT_FALSE(QFileInfo::exists(instanceFileIn(dir)));
  // The lock is tied to the file itself, not to its name. If the file were removed on exit, two
  // launches could each lock a different file under the same name.
  EXPECT_TRUE(QFileInfo::exists(lockFileIn(dir)));
  EXPECT_TRUE(lockIsFree(lockFileIn(dir)));
  EXPECT_FALSE(canConnect(QHostAddress::LocalHost, port));
  EXPECT_FALSE(guard.port());

  // The next launch starts normally.
  SingleInstanceService next(dir);
  EXPECT_TRUE(runTask(next.acquire({}, {})));
  EXPECT_TRUE(next.port());
  runTask(next.release());
}

TEST_F(SingleInstanceTest, AStatusLaunchWithNoInstanceHoldsNothingSoALaunchBesideItStarts) {
  SingleInstanceService asking(dir);
  // True here means "not turned away", which is not the same as being the instance: port() stays
  // empty and no instance file appears. The object is kept alive on purpose, so that anything it
  // held would block the launch below.
  ASSERT_TRUE(runTask(asking.acquire({QStringLiteral("--status")}, {})));
  EXPECT_FALSE(asking.port());
  EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/instance.json")));
  SingleInstanceService app(dir);
  // The reply depends on r.json, so the sentence expected further down also shows that a plain
  // --status does not ask for JSON.
  const auto answer = [](const ControlRequest& r) {
    return ControlReply{0, r.json ? QStringLiteral("{}") : QStringLiteral("The desktop shows Bergen."), {}};
  };
  ASSERT_TRUE(runTask(app.acquire({QStringLiteral("--tray")}, recordShow(), answer)));
  EXPECT_TRUE(app.port());
  // Asked of the running instance, the command gets its answer and brings no window.
  SingleInstanceService later(dir);
  // False means that a running instance took the request. For a command, its answer is then found
  // in forwardedReply().
  EXPECT_FALSE(runTask(later.acquire({QStringLiteral("--status")}, {})));
  ASSERT_TRUE(later.forwardedReply());
  EXPECT_EQ(later.forwardedReply()->exitCode, 0);
  EXPECT_EQ(later.forwardedReply()->output, QStringLiteral("The desktop shows Bergen."));
  EXPECT_TRUE(shown.isEmpty());
  runTask(app.release());
}

TEST_F(SingleInstanceTest, RequestLinesAreAnsweredOneByOneOnOneConnection) {
  SingleInstanceService guard(dir);
  // Echoes the place, so the expected "Chosen: Bergen" proves that the field was parsed and passed
  // on.
  const auto answer = [](const ControlRequest& r) { return ControlReply{0, QStringLiteral("Chosen: ") + r.place, {}}; };
  ASSERT_TRUE(runTask(guard.acquire({}, recordShow(), answer)));
  Client client(*guard.port());
  // The secret beside the port in the owner-only instance file, which commands carry.
  const auto published =
      nlohmann::json::parse(testing::readFileBytes(dir + QStringLiteral("/instance.json")).toStdString());
  ASSERT_TRUE(published.contains("token"));
  const QByteArray token = QByteArray::fromStdString(published["token"].get<std::string>());
  EXPECT_GE(token.size(), 16);

  struct Case {
    const char* what;
    QByteArray line;
    QByteArray reply;
    // No value means that no show request may arrive. An empty list is something else: a show
    // request with no arguments, as "{}" produces.
    std::optional<QStringList> shows;
  };
  const QByteArray ok = R"({"status":"ok"})";
  const QByteArray error = R"({"status":"error"})";
  const QByteArray refused = R"({"status":"error","exit":1,"error":"The app takes commands only from its own user."})";
  // The order matters, as all the lines go over one connection. The "CR ending" case must stay
  // directly before the one that starts with LF: that LF completes the earlier CR, and counting it
  // as an empty line would add an error reply. The object beyond the limit is valid JSON of 65,549
  // bytes, so its length alone is what gets it refused.
  const QList<Case> cases = {
      {"show with arguments",
       R"({"action":"show","args":["--tray","a b","grüße"]})"
       "\n",
       ok, QStringList{"--tray", "a b", QStringLiteral("grüße")}},
      {"empty object", "{}\n", ok, QStringList{}},
      {"other action",
       R"({"action":"quit","args":["x"]})"
       "\n",
       error, std::nullopt},
      {"a command, answered by the app",
       R"({"action":"control","command":"place","place":"Bergen","token":")" + token + "\"}\n",
       R"({"status":"ok","exit":0,"output":"Chosen: Bergen"})", std::nullopt},
      {"a command the app does not know",
       R"({"action":"control","command":"delete","path":"/home","token":")" + token + "\"}\n",
       R"({"status":"error","exit":2,"error":"The app does not know that command."})", std::nullopt},
      // Another user of the machine reaches the port too, but cannot read the secret.
      {"a command without the secret",
       R"({"action":"control","command":"place","place":"Bergen"})"
       "\n",
       refused, std::nullopt},
      {"a command with a wrong secret",
       R"({"action":"control","command":"next","token":"0123456789abcdef0123456789abcdef"})"
       "\n",
       refused, std::nullopt},
      {"a secret of another kind",
       R"({"action":"control","command":"next","token":12})"
       "\n",
       refused, std::nullopt},
      {"arguments of other types",
       R"({"args":[1,-2,2.5,true,null,"s"]})"
       "\n",
       ok, QStringList{"1", "-2", "2.5", "true", "null", "s"}},
      {"null action, arguments not a list",
       R"({"action":null,"args":"x"})"
       "\n",
       ok, QStringList{}},
      {"a list", "[1,2]\n", error, std::nullopt},
      {"plain text", "hello\n", error, std::nullopt},
      {"empty line", "\n", error, std::nullopt},
      {"a JSON string", "\"show\"\n", error, std::nullopt},
      {"CR LF ending", "{\"args\":[\"crlf\"]}\r\n", ok, QStringList{"crlf"}},
      {"CR ending", "{\"args\":[\"cr\"]}\r", ok, QStringList{"cr"}},
      {"LF of a CR LF split over two packets is no extra line", "\n{\"args\":[\"after\"]}\n", ok, QStringList{"after"}},
      {"a line of 1 MiB", QByteArray(1 << 20, 'x') + "\n", error, std::nullopt},
      {"an object beyond the line limit", "{\"args\":[\"" + QByteArray(64 * 1024, 'y') + "\"]}\n", error, std::nullopt},
      {"still served after those",
       R"({"args":["last"]})"
       "\n",
       ok, QStringList{"last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    client.send(c.line);
    // Waiting for the reply comes first, and the checks on shown rely on the request having been
    // recorded by the time the reply arrives.
    EXPECT_EQ(client.reply(), c.reply);
    if (c.shows) {
      ASSERT_EQ(shown.size(), 1);
      EXPECT_EQ(shown.first(), *c.shows);
    } else {
      EXPECT_TRUE(shown.isEmpty());
    }
    // Refused lines count here too: an error reply must not cost the client its connection, or the
    // cases after it could not run.
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
  }
  // Exactly one reply per line: nothing left over.
  QCoreApplication::processEvents();
  EXPECT_FALSE(client.socket.canReadLine());
  runTask(guard.release());
}

TEST_F(SingleInstanceTest, MalformedUtf8EndsTheConnectionAndALastLineWithoutLineEndStillCounts) {
  SingleInstanceService guard(dir);
  ASSERT_TRUE(runTask(guard.acquire({}, recordShow())));
  {
    Client client(*guard.port());
    // The bytes FF and FE occur nowhere in valid UTF-8. Unlike bad JSON, which gets an error line,
    // this ends the connection with no reply at all.
    client.send("{\"args\":[\"\xff\xfe\"]}\n");
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(client.socket.readAll().isEmpty());
    EXPECT_TRUE(shown.isEmpty());
  }
  {
    Client client(*guard.port());
    // There is no line end here. disconnectFromHost() sends what is still buffered before it
    // closes, so the guard sees the complete text and then the end of the stream, which has to
    // count as the end of the line.
    client.send(R"({"args":["tail"]})");
    client.socket.disconnectFromHost();
    ASSERT_TRUE(spinUntil([&] { return !shown.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(shown.first(), QStringList{"tail"});
  }
  runTask(guard.release());
}

TEST_F(SingleInstanceTest, AFloodOfIdleConnectionsStaysBoundedAndALaunchIsStillServed) {
  SingleInstanceService guard(dir);
  ASSERT_TRUE(runTask(guard.acquire({}, recordShow())));
  std::vector<std::unique_ptr<QTcpSocket>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<QTcpSocket>());
    flood.back()->connectToHost(QHostAddress::LocalHost, *guard.port());
  }
  // Waits until each attempt has been settled one way or the other; a socket that the guard has
  // already closed counts as settled too.
  spinUntil([&] {
    for (auto& s : flood)
      if (s->state() == QAbstractSocket::ConnectingState || s->state() == QAbstractSocket::HostLookupState)
        return false;
    return true;
  });
  QCoreApplication::processEvents();
  EXPECT_LE(guard.connectionCount(), SingleInstanceService::kMaxConnections);

  SingleInstanceService later(dir);
  // The flood's sockets are still held in the vector, so this launch has to get through beside
  // them, not after them.
  EXPECT_FALSE(runTask(later.acquire({QStringLiteral("--from-later")}, {})));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first(), QStringList{"--from-later"});
  EXPECT_LE(guard.connectionCount(), SingleInstanceService::kMaxConnections);
  runTask(guard.release());
}

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsOverAndIsTurnedAway) {
  SingleInstanceService running(dir);
  ASSERT_TRUE(runTask(running.acquire({}, recordShow())));
  const QByteArray published = testing::readFileBytes(instanceFileIn(dir));

  SingleInstanceService later(dir);
  EXPECT_FALSE(runTask(later.acquire({QStringLiteral("--tray"), QStringLiteral("x y")}, {})));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first(), (QStringList{"--tray", "x y"}));
  // The turned-away launch leaves the running instance's files alone.
  EXPECT_EQ(testing::readFileBytes(instanceFileIn(dir)), published);
  EXPECT_FALSE(lockIsFree(lockFileIn(dir)));
  runTask(running.release());
}

TEST_F(SingleInstanceTest, AStaleInstanceFileOfAKilledInstanceIsTakenOver) {
  QDir().mkpath(dir);
  // No lock file is written, so the lock is free, and the port in the file leads nowhere, as after
  // a kill.
  testing::writeBytes(instanceFileIn(dir), "{\"port\":" + QByteArray::number(deadPort()) + ",\"pid\":999999}");
  SingleInstanceService guard(dir);
  EXPECT_TRUE(runTask(guard.acquire({}, {})));
  ASSERT_TRUE(guard.port());
  const auto doc = nlohmann::json::parse(testing::readFileBytes(instanceFileIn(dir)).toStdString());
  EXPECT_EQ(doc["port"].get<int>(), *guard.port());
  runTask(guard.release());
}

TEST_F(SingleInstanceTest, WithTheLockFreeWhateverTheInstanceFileSaysIsReplacedAtOnce) {
  // After a crash the file may name a port that another program now listens on: that
  // program is never contacted, and the launch becomes the instance without waiting.
  QTcpServer foreign;
  ASSERT_TRUE(foreign.listen(QHostAddress::LocalHost, 0));
  int foreignConnections = 0;
  QObject::connect(&foreign, &QTcpServer::newConnection, [&] {
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // each time to keep the count right.
    while (QTcpSocket* s = foreign.nextPendingConnection()) {
      ++foreignConnections;
      s->deleteLater();
    }
  });
  // The first entry names the live foreign port. The others are a port of the wrong type or range,
  // a missing port, a document that is no object, an empty or blank file, and bytes that are not
  // JSON.
  const QList<QByteArray> contents = {
      "{\"port\":" + QByteArray::number(foreign.serverPort()) + ",\"pid\":999999}",
      R"({"port":"12345"})",
      R"({"port":null})",
      "{}",
      "[8080]",
      "",
      "  \n ",
      R"({"port":0})",
      R"({"port":-1})",
      R"({"port":80.0})",
      "\xff\xfe{",
      "not json",
  };
  for (const QByteArray& content : contents) {
    SCOPED_TRACE(content.toStdString());
    QTemporaryDir tmpDir;
    testing::writeBytes(instanceFileIn(tmpDir.path()), content);
    ScopedManualClock clock;  // never advanced: nothing is waited for
    SingleInstanceService guard(tmpDir.path());
    // Started on the side, not run to its end: with the clock standing still, a launch that waited
    // would stay undone and fail the next check.
    auto acquired = start(guard.acquire({QStringLiteral("--tray")}, {}));
    ASSERT_TRUE(spinUntil([&] { return acquired.done(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(acquired.value());
    ASSERT_TRUE(guard.port());
    const auto doc = nlohmann::json::parse(testing::readFileBytes(instanceFileIn(tmpDir.path())).toStdString());
    EXPECT_EQ(doc["port"].get<int>(), *guard.port());
    runTask(guard.release());
  }
  // The condition is never met, so this just runs the event loop for 50 ms and lets a late
  // connection reach the foreign server before the count is read.
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(foreignConnections, 0);
}

TEST_F(SingleInstanceTest, APlantedLockLinkIsReplacedAndItsTargetLeftAlone) {
  QDir().mkpath(dir);
  const QString precious = tmp.path() + QStringLiteral("/precious.txt");
  testing::writeBytes(precious, "keep me");
  ASSERT_TRUE(QFile::link(precious, lockFileIn(dir)));
  SingleInstanceService guard(dir);
  EXPECT_TRUE(runTask(guard.acquire({}, {})));
  EXPECT_TRUE(guard.port());
  // Had the guard opened the lock through the link and written to it, the change would show up
  // here.
  EXPECT_EQ(testing::readFileBytes(precious), QByteArray("keep me"));
  const QFileInfo lock(lockFileIn(dir));
  // Both checks are needed: isFile() follows links, so it would also be true for a link to a
  // regular file.
  EXPECT_FALSE(lock.isSymLink());
  EXPECT_TRUE(lock.isFile());
  EXPECT_FALSE(lockIsFree(lockFileIn(dir)));
  runTask(guard.release());
}

// A configuration folder that cannot hold the lock (a read-only or broken HOME, a lock file
// that cannot be opened) never lets a second instance run: the guard moves to a folder of
// ours outside it, and an instance already running there is still told and answers.
TEST_F(SingleInstanceTest, WhereTheLockCannotBeHadTheGuardStillSaysNo) {
  struct Case {
    const char* name;
    // Receives the configuration folder and makes its lock unobtainable. An ASSERT inside one of
    // these functions ends that function only, and the test goes on with the failure recorded.
    std::function<void(const QString& dir)> spoil;
    bool spoilWhileRunning;  // after the first instance took the lock in the folder itself
  } cases[] = {
      {"the lock file is a folder", [](const QString& d) { QDir().mkpath(lockFileIn(d)); }, false},
      {"the lock file is a pipe",
       [](const QString& d) {
         QDir().mkpath(d);
         ASSERT_EQ(::mkfifo(QFile::encodeName(lockFileIn(d)).constData(), 0600), 0);
       },
       false},
      {"the folder cannot be made",
       [](const QString& d) {
         // Makes the grandparent and then puts a plain file where the parent should be. For
         // case2/config/quorvel-wallpaper, "config" becomes a file, so no folder can be made below
         // it.
         QDir().mkpath(QFileInfo(QFileInfo(d).absolutePath()).absolutePath());
         testing::writeBytes(QFileInfo(d).absolutePath(), "a file where the folder goes");
       },
       false},
      {"the lock file turns unopenable while an instance runs",
       [](const QString& d) {
         // Removing the name does not end the first instance's lock, which stays on the removed
         // file. The next launch finds a pipe under that name and cannot see that lock.
         QFile::remove(lockFileIn(d));
         ASSERT_EQ(::mkfifo(QFile::encodeName(lockFileIn(d)).constData(), 0600), 0);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = tmp.path() + QStringLiteral("/case%1/config/quorvel-wallpaper").arg(n);
    // The number goes up only here, after the line above has used it, so both paths of a case
    // match: case0 goes with runtime0.
    const QString fallback = tmp.path() + QStringLiteral("/runtime%1").arg(n++);
    if (!c.spoilWhileRunning) c.spoil(folder);
    shown.clear();
    // Both launches get the same fallback folder, since that is where they must find each other.
    SingleInstanceService first(folder, fallback);
    ASSERT_TRUE(runTask(first.acquire({}, recordShow())));
    ASSERT_TRUE(first.port());
    if (c.spoilWhileRunning) c.spoil(folder);

    ScopedManualClock clock;  // a look-up that finds no port would wait on it
    SingleInstanceService second(folder, fallback);
    auto acquired = start(second.acquire({QStringLiteral("--second")}, {}));
    ASSERT_TRUE(spinUntil([&] { return acquired.done(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(acquired.value()) << "two instances run";
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(), QStringList{"--second"});
    runTask(first.release());
  }
}

TEST_F(SingleInstanceTest, WhileTheInstanceIsStartingALaterLaunchWaitsForItsPort) {
  SingleInstanceService running(dir);
  ASSERT_TRUE(runTask(running.acquire({}, recordShow())));
  const QByteArray published = testing::readFileBytes(instanceFileIn(dir));
  // The guard still holds the lock, so a held lock with no instance file looks like an instance
  // that has not published its port yet. The saved bytes are put back later to play the moment of
  // publishing.
  ASSERT_TRUE(QFile::remove(instanceFileIn(dir)));

  ScopedManualClock clock;
  {
    // The file never appears: after 15 attempts the launch ends without taking over.
    SingleInstanceService later(dir);
    auto acquired = start(later.acquire({QStringLiteral("never")}, {}));
    // Fifteen waits of 50 ms make 750 ms, so at 749 ms the launch must still be waiting and one
    // more millisecond ends it.
    clock.clock.advance(749ms);
    EXPECT_FALSE(acquired.done());
    clock.clock.advance(1ms);
    ASSERT_TRUE(acquired.done());
    EXPECT_FALSE(acquired.value());
    EXPECT_TRUE(shown.isEmpty());
  }
  {
    // The file appears after 200 ms: the request is delivered.
    SingleInstanceService later(dir);
    auto acquired = start(later.acquire({QStringLiteral("late")}, {}));
    // The look at 200 ms still finds no file. It is written after that, so the look at 250 ms is
    // the first that can succeed.
    clock.clock.advance(200ms);
    testing::writeBytes(instanceFileIn(dir), published);
    clock.clock.advance(50ms);
    // From here on the delivery goes over a real socket, which needs the event loop to run and not
    // the clock to move.
    ASSERT_TRUE(spinUntil([&] { return acquired.done(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(acquired.value());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(), QStringList{"late"});
  }
  runTask(running.release());
}

TEST_F(SingleInstanceTest, AnInstanceThatNeverAnswersIsGivenTwoSeconds) {
  // Whatever accepts on the published port counts as the instance; this one reads and stays
  // silent, or hangs up at once.
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "hangs up" : "silent");
    QTemporaryDir tmpDir;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QList<QTcpSocket*> peers;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* s = silent.nextPendingConnection()) {
        peers.append(s);
        if (hangUp) {
          s->close();
          continue;
        }
        QObject::connect(s, &QTcpSocket::readyRead, [s, &received] { received += s->readAll(); });
      }
    });
    // A port alone is enough for a show request; the token is needed for commands.
    testing::writeBytes(instanceFileIn(tmpDir.path()), "{\"port\":" + QByteArray::number(silent.serverPort()) + "}");
    const HeldLock held(tmpDir.path());  // the silent program holds the guard

    ScopedManualClock clock;
    SingleInstanceService later(tmpDir.path());
    auto acquired = start(later.acquire({QStringLiteral("a")}, {}));
    if (hangUp) {
      // The clock has not moved, so a hang-up must end the wait by itself and not through the
      // two-second limit.
      ASSERT_TRUE(spinUntil([&] { return acquired.done(); }, std::chrono::seconds(5)));
    } else {
      // The whole request has to be in before the clock moves, so that the two seconds are spent
      // waiting for the reply and not on connecting.
      ASSERT_TRUE(spinUntil([&] { return received.endsWith('\n'); }, std::chrono::seconds(5)));
      EXPECT_EQ(received, QByteArray(R"({"action":"show","args":["a"]})"
                                     "\n"));
      // 1999 ms plus 1 ms is exactly the limit, so this pins the wait from both sides.
      clock.clock.advance(1999ms);
      EXPECT_FALSE(acquired.done());
      clock.clock.advance(1ms);
      ASSERT_TRUE(spinUntil([&] { return acquired.done(); }, std::chrono::seconds(5)));
    }
    // Delivered: the launch is turned away.
    EXPECT_FALSE(acquired.value());
  }
}

TEST_F(SingleInstanceTest, TwoLaunchesAtTheSameMomentLeaveExactlyOneInstance) {
  // A separate program, because the race needs two real processes. It starts on "go", prints
  // "guarding", "show" or "turned-away", and ends on "quit".
  const QString driver = QCoreApplication::applicationDirPath() + QStringLiteral("/single_instance_driver");
  ASSERT_TRUE(QFileInfo(driver).isExecutable()) << driver.toStdString();
  // Which process wins is left to chance, so the race is run several times, each with a new HOME
  // so that no lock or instance file carries over.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    QProcess first, second;
    for (QProcess* p : {&first, &second}) p->setProcessEnvironment(env);
    first.start(driver, {QStringLiteral("--first")});
    second.start(driver, {QStringLiteral("--second"), QStringLiteral("two words")});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(second.waitForStarted(5000));
    // Both take the guard together.
    first.write("go\n");
    second.write("go\n");

    // One ends with 0; the other keeps the guard and hears of the one that ended.
    QProcess* loser = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
          // If both had ended, the second would be named the loser; the later check that the
          // winner is still running catches that.
          for (QProcess* p : {&first, &second})
            if (p->state() == QProcess::NotRunning) loser = p;
          return loser != nullptr;
        },
        std::chrono::seconds(10)));
    QProcess* winner = loser == &first ? &second : &first;
    EXPECT_EQ(loser->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(loser->exitCode(), 0);
    EXPECT_EQ(loser->readAllStandardOutput().trimmed(), QByteArray("turned-away"));
    // The winner prints the arguments of the launch that lost, so the expected line depends on who
    // that was. "two words" must arrive as one argument.
    const QByteArray expectedShow = loser == &first ? R"(show ["--first"])" : R"(show ["--second","two words"])";
    QByteArray winnerOut;
    ASSERT_TRUE(spinUntil(
        [&] {
          // The output may come in pieces, so it is gathered until the expected line is complete.
          // The short wait lets the outer time limit be checked often.
          winner->waitForReadyRead(20);
          winnerOut += winner->readAllStandardOutput();
          return winnerOut.contains(expectedShow);
        },
        std::chrono::seconds(10)))
        << winnerOut.toStdString();
    EXPECT_TRUE(winnerOut.startsWith("guarding ")) << winnerOut.toStdString();
    EXPECT_EQ(winner->state(), QProcess::Running);

    winner->write("quit\n");
    ASSERT_TRUE(winner->waitForFinished(5000));
    EXPECT_EQ(winner->exitCode(), 0);
    // The driver gets no folder from the test; it works the path out from HOME, and the winner
    // must leave it as release() does in the first test.
    const QString config = home.path() + QStringLiteral("/.config/quorvel-wallpaper");
    EXPECT_FALSE(QFileInfo::exists(instanceFileIn(config)));
    EXPECT_TRUE(lockIsFree(lockFileIn(config)));
  }
}

}  // namespace
}  // namespace quorvel
