// A desktop that answers slowly or not at all: each set of pictures ends with a failure in
// words by one deadline, and the window's event loop keeps turning meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "host/app_delegate.h"
#include "host/desktop/sway_desktop_backend.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// An IPC socket that accepts every connection and then either says nothing at all, or
// announces a long answer and sends it one byte at a time.
class StallingSocket {
 public:
  StallingSocket(const QString& path, std::chrono::milliseconds byteEvery) : byteEvery_(byteEvery) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::strncpy(address.sun_path, native.constData(), sizeof(address.sun_path) - 1);
    bound_ =
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(listener_, 8) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingSocket() {
    stop_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(listener_);
  }
  bool bound() const { return bound_; }

 private:
  void serve() {
    auto last = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients_.push_back(c);
          if (byteEvery_.count() > 0) {
            // Read the request's header for its type, then promise a megabyte of answer.
            char request[14];
            if (::recv(c, request, sizeof request, MSG_WAITALL) == sizeof request) {
              char header[14];
              std::memcpy(header, "i3-ipc", 6);
              const quint32 length = 1 << 20;
              std::memcpy(header + 6, &length, 4);
              std::memcpy(header + 10, request + 10, 4);
              [[maybe_unused]] const auto sent = ::send(c, header, sizeof header, MSG_NOSIGNAL);
            }
          }
        }
      }
      if (byteEvery_.count() > 0 && std::chrono::steady_clock::now() - last >= byteEvery_) {
        last = std::chrono::steady_clock::now();
        for (int c : clients_) [[maybe_unused]] const auto sent = ::send(c, "[", 1, MSG_NOSIGNAL);
      }
    }
  }

  std::chrono::milliseconds byteEvery_;
  int listener_ = -1;
  bool bound_ = false;
  std::vector<int> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SlowDesktop, EachSetEndsByItsDeadlineAndTheWindowNeverWaits) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString picture = dir.path() + QStringLiteral("/picture.jpg");
  QImage image(32, 18, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(picture, "JPEG"));

  struct Case {
    const char* name;
    std::chrono::milliseconds byteEvery;  // 0: never a byte
    int exchangeMs;                       // the backend's limit for one exchange
    std::chrono::milliseconds deadline;   // the whole set's
    QString failure;
    std::chrono::milliseconds answeredWithin;
  } cases[] = {
      {"a socket that never answers", 0ms, 5'000, 500ms,
       QStringLiteral("The desktop (sway) did not answer within 0.5 s"), 1'500ms},
      // A byte now and then must not stretch the exchange's limit: it holds for the whole.
      {"a socket that trickles a byte at a time", 40ms, 300, 10'000ms, QStringLiteral("sway did not answer"), 2'000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.path() + QStringLiteral("/%1.sock").arg(int(&c - cases));
    // Declared first so that it goes last: the stalled calls end when the socket closes.
    host::AppDelegate delegate(std::make_shared<host::SwayDesktopBackend>(path, c.exchangeMs, dir.path()), nullptr,
                               c.deadline);
    StallingSocket socket(path, c.byteEvery);
    ASSERT_TRUE(socket.bound());

    // The window's loop: the longest pause between two turns of a 5 ms timer.
    QElapsedTimer sinceTurn;
    qint64 longestPause = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { longestPause = std::max(longestPause, sinceTurn.restart()); });
    turn.start(5);
    sinceTurn.start();

    QElapsedTimer took;
    took.start();
    std::optional<std::optional<QString>> outcome;
    delegate.applyWallpapersAsync(
        {{{QStringLiteral("HEADLESS-1"), 0, QRect(0, 0, 64, 36)}, QUrl::fromLocalFile(picture)}},
        [&](const std::optional<QString>& failure) { outcome = failure; });
    ASSERT_TRUE(testing::spinUntil([&] { return outcome.has_value(); }, 20s));
    const qint64 elapsed = took.elapsed();
    turn.stop();

    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(outcome->value().toStdString(), c.failure.toStdString());
    EXPECT_LT(elapsed, c.answeredWithin.count());
    // Generous for a loaded machine; the window waited the whole exchange before.
    EXPECT_LT(longestPause, 100) << "the window stood still";
    std::cout << "[ figure ] " << c.name << ": answered after " << elapsed << " ms, window paused at most "
              << longestPause << " ms\n";
  }
}

}  // namespace
}  // namespace quorvel
