// The one body reader over real loopback HTTP: its size cap (an endless or huge webcam
// answer fails the download and leaves the cache file alone) and its inactivity limit (a
// stalled body fails after 60 s without a byte, a slow one that makes progress does not),
// timed by the injected clock.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <atomic>
#include <memory>
#include <thread>

#include "app/net/http_body.h"
#include "app/services/image_cache.h"
#include "app/services/webcam_service.h"
#include "app/utils/download_errors.h"
#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/file_io.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::HttpTestServer;
using namespace std::chrono_literals;

// Writes `chunk` until the client goes away (or the server stops); counts the bytes sent.
void serveEndless(HttpTestServer& server, const std::string& path, std::optional<size_t> announced,
                  std::shared_ptr<std::atomic<long long>> sent) {
  server.get(path, [&server, announced, sent](const httplib::Request&, httplib::Response& res) {
    auto provider = [&server, sent](size_t, httplib::DataSink& sink) {
      static const std::string chunk(1 << 20, '\x5a');
      if (server.stopping() || !sink.write(chunk.data(), chunk.size())) return false;
      *sent += static_cast<long long>(chunk.size());
      return true;
    };
    if (announced)
      res.set_content_provider(
          *announced, "application/octet-stream",
          [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); });
    else
      res.set_chunked_content_provider("application/octet-stream", provider);
  });
}

TEST(HttpBodyCap, AnEndlessOrHugeWebcamBodyFailsTheDownloadAndKeepsTheCacheFile) {
  struct {
    const char* name;
    std::optional<size_t> announced;  // Content-Length, if any
  } cases[] = {
      {"endless chunked body", std::nullopt},
      {"3 GiB announced", size_t(3) << 30},
  };
  testing::TempHome home;
  HttpTestServer server;
  ImageCache cache;
  for (const auto& c : cases) {
    auto sent = std::make_shared<std::atomic<long long>>(0);
    const std::string path = std::string("/") + (c.announced ? "huge" : "endless") + ".jpg";
    serveEndless(server, path, c.announced, sent);
    const Webcam cam{QStringLiteral("Cam"), server.url(path)};
    const QString file = ImageCache::fileFor(cam);
    writeFileAtomically(file, "previous picture");

    QString failure;
    try {
      testing::runTask(cache.getOrDownload(cam, /*force=*/true), 60s);
    } catch (...) {
      failure = errorDetail(std::current_exception());
    }
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Failed to download ") + cam.uri + QStringLiteral(": ")))
        << failure.toStdString();
    EXPECT_EQ(readWholeFile(file), QByteArray("previous picture")) << c.name;
    // The server was cut off near the cap (socket buffers hold a few more MiB).
    EXPECT_LT(sent->load(), kWebcamPictureCap + (32LL << 20)) << c.name;
    if (c.announced) {
      EXPECT_LT(sent->load(), 32LL << 20) << c.name << ": refused by its header";
    }
  }
}

// A GET whose body the test reads with readBody once the headers are in, and whose progress
// the test can see.
class BodyRead {
 public:
  explicit BodyRead(const QString& url) {
    reply_ = nam_.get(QNetworkRequest(QUrl(url)));
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [this] { headersIn_ = true; });
    // Connected before the reader's own handler: it sees every arrival first.
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { ++arrivals_; });
  }
  ~BodyRead() {
    if (reply_->isRunning()) reply_->abort();
    reply_->deleteLater();
  }
  bool waitForHeaders() {
    return testing::spinUntil([this] { return headersIn_; });
  }
  void start(qint64 cap) { run(reply_, cap, &result_); }
  int arrivals() const { return arrivals_; }
  const std::optional<HttpBody>& result() const { return result_; }
  bool waitForResult() {
    return testing::spinUntil([this] { return result_.has_value(); });
  }
  // Lets replies land without moving time; true when a result came.
  bool settle() {
    return testing::spinUntil([this] { return result_.has_value(); }, 150ms);
  }

 private:
  static QCoro::Task<> run(QNetworkReply* reply, qint64 cap, std::optional<HttpBody>* out) {
    auto reading = readBody(reply, cap);
    *out = co_await reading;
  }
  QNetworkAccessManager nam_;
  QNetworkReply* reply_ = nullptr;
  bool headersIn_ = false;
  int arrivals_ = 0;
  std::optional<HttpBody> result_;
};

TEST(HttpBodyIdle, ABodyThatSendsNothingFailsAfter60Seconds) {
  testing::ScopedManualClock clock;
  HttpTestServer server;
  server.get("/stalled", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [&server](size_t, size_t, httplib::DataSink&) {
      server.holdUntilStopped();  // headers out, then not a byte
      return false;
    });
  });
  BodyRead read(server.url("/stalled"));
  ASSERT_TRUE(read.waitForHeaders());
  read.start(kWebcamPictureCap);

  clock.clock.advance(59s);
  EXPECT_FALSE(read.settle()) << "gave up before 60 s";
  clock.clock.advance(1001ms);
  ASSERT_TRUE(read.waitForResult());
  EXPECT_EQ(read.result()->end, HttpBody::End::stalled);
  EXPECT_TRUE(read.result()->bytes.isEmpty());
}

TEST(HttpBodyIdle, ASlowBodyThatKeepsSendingIsWaitedFor) {
  testing::ScopedManualClock clock;
  HttpTestServer server;
  constexpr int kChunks = 6;
  constexpr size_t kChunk = 1000;
  std::atomic<int> released{1};
  server.get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kChunks * kChunk, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               const int index = int(offset / kChunk);
                               while (released.load() <= index && !server.stopping()) std::this_thread::sleep_for(2ms);
                               sink.write(std::string(kChunk, char('a' + index)).data(), kChunk);
                               return !server.stopping();
                             });
  });
  BodyRead read(server.url("/slow"));
  ASSERT_TRUE(read.waitForHeaders());
  read.start(kWebcamPictureCap);
  // 50 s between chunks, over four minutes in all: never 60 s without a byte.
  ASSERT_TRUE(testing::spinUntil([&] { return read.arrivals() >= 1; }));
  for (int i = 1; i < kChunks; ++i) {
    clock.clock.advance(50s);
    EXPECT_FALSE(read.settle()) << "gave up after chunk " << i;
    const int before = read.arrivals();
    released = i + 1;
    ASSERT_TRUE(testing::spinUntil([&] { return read.arrivals() > before || read.result(); })) << i;
  }
  ASSERT_TRUE(read.waitForResult());
  EXPECT_EQ(read.result()->end, HttpBody::End::finished);
  QByteArray expected;
  for (int i = 0; i < kChunks; ++i) expected += QByteArray(kChunk, char('a' + i));
  EXPECT_EQ(read.result()->bytes, expected);
}

TEST(HttpBodyCap, ABodyJustAtTheCapIsKeptOneByteMoreIsNot) {
  HttpTestServer server;
  server.get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "application/octet-stream");
  });
  for (const qint64 cap : {qint64(4096), qint64(4095)}) {
    BodyRead read(server.url("/exact"));
    read.start(cap);
    ASSERT_TRUE(read.waitForResult()) << cap;
    EXPECT_EQ(read.result()->end, cap == 4096 ? HttpBody::End::finished : HttpBody::End::tooLarge) << cap;
    EXPECT_EQ(read.result()->bytes.size(), cap == 4096 ? 4096 : 0) << cap;
  }
}

// A webcam download run on its own, its answer kept for the test.
struct Fetching {
  explicit Fetching(const QString& url) { run(Webcam{QStringLiteral("Cam"), url}, &result); }
  static QCoro::Task<> run(Webcam cam, std::optional<WebcamService::Fetched>* out) {
    auto fetching = WebcamService::fetch(cam);
    *out = co_await fetching;
  }
  bool settle() {
    return testing::spinUntil([this] { return result.has_value(); }, 150ms);
  }
  std::optional<WebcamService::Fetched> result;
};

TEST(DownloadDeadline, APictureNotInWholeSixtySecondsAfterItsRequestIsCutHoweverSteadilyItTrickles) {
  testing::ScopedManualClock clock;
  HttpTestServer server;
  std::atomic<int> sent{0};
  // One byte at a time with a true Content-Length: never 60 s without a byte.
  server.get("/trickle.jpg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "image/jpeg", [&](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(5ms);
      if (server.stopping() || !sink.write("x", 1)) return false;
      ++sent;
      return true;
    });
  });
  Fetching fetch(server.url("/trickle.jpg"));
  for (int step = 0; step < 5; ++step) {
    const int before = sent.load();
    ASSERT_TRUE(testing::spinUntil([&] { return sent.load() > before + 2; }));
    clock.clock.advance(11s);  // 55 s in all, bytes between every step
  }
  EXPECT_FALSE(fetch.settle()) << "cut before 60 s";
  clock.clock.advance(5s);
  ASSERT_TRUE(testing::spinUntil([&] { return fetch.result.has_value(); }));
  EXPECT_EQ(fetch.result->kind, WebcamService::Fetched::Kind::failed);
  EXPECT_EQ(downloadFailureWords(fetch.result->failure), QStringLiteral("the webcam sent too slowly"));
}

TEST(DownloadDeadline, ACompressedBodyThatUnpacksPastTheCapIsSaidToBe) {
  HttpTestServer server;
  // 96 MiB of zeros in about 100 KiB, as "deflate" (a zlib stream; qCompress adds 4 bytes).
  const QByteArray packed = qCompress(QByteArray(96 << 20, '\0'), 9).mid(4);
  const std::string body(packed.constData(), size_t(packed.size()));
  server.get("/bomb.jpg", [body](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "deflate");
    res.set_content(body, "image/jpeg");
  });
  const auto fetched = testing::runTask(WebcamService::fetch(Webcam{QStringLiteral("Cam"), server.url("/bomb.jpg")}));
  EXPECT_EQ(fetched.kind, WebcamService::Fetched::Kind::failed);
  EXPECT_EQ(downloadFailureWords(fetched.failure), QStringLiteral("the picture was compressed past the size limit"));
}

}  // namespace
}  // namespace quorvel
