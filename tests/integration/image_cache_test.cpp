// The webcam download over real loopback HTTP, and the per-location cache file with its
// 300-second reuse window, timed by the injected clock.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <thread>

#include "app/net/http_client.h"
#include "app/services/image_cache.h"
#include "app/services/webcam_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/download_errors.h"
#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/file_io.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::HttpTestServer;

// Since 131 is odd, each run of 256 bytes holds every byte value once: the data begins 0, 131, 6
// (262 & 0xFF), and a zero returns at each multiple of 256. A body cut at its first zero or
// altered as text would therefore not compare equal. It has no picture signature either, which the
// noise case further down relies on.
QByteArray pictureBytes(int size = 256 * 1024) {
  QByteArray b(size, '\0');
  for (int i = 0; i < size; ++i) b[i] = char((i * 131) & 0xFF);  // binary, with zeros
  return b;
}

// The body is copied into a std::string that the handler captures by value, so the caller's
// QByteArray may go away while the server still answers. The type is image/jpeg whatever the bytes
// are, which lets a test pass off a web page or noise as a picture.
void serveBytes(HttpTestServer& server, const std::string& path, const QByteArray& body, int status = 200) {
  const std::string content(body.constData(), size_t(body.size()));
  server.get(path, [content, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(content, "image/jpeg");
  });
}

Webcam camAt(const QString& uri) { return Webcam{QStringLiteral("Test cam"), uri}; }

std::optional<QByteArray> download(const QString& uri) { return testing::runTask(WebcamService::download(camAt(uri))); }

TEST(WebcamDownload, GivesTheBodyOfA200SentWithItsUserAgent) {
  HttpTestServer server;
  const QByteArray body = pictureBytes();
  serveBytes(server, "/cam/latest.jpg", body);
  EXPECT_EQ(download(server.url("/cam/latest.jpg?t=1")), body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/cam/latest.jpg?t=1");
  EXPECT_EQ(requests[0].header("User-Agent"), net::userAgent().toStdString());
}

TEST(WebcamDownload, OnlyStatus200Counts) {
  HttpTestServer server;
  // Each status gets its own path on the one server. The 2xx codes matter most: 201, 203 and 206
  // come with bytes that a looser check for success would accept as a picture.
  for (int status : {404, 500, 201, 203, 204, 206, 302, 304}) {
    SCOPED_TRACE(status);
    const std::string path = "/status/" + std::to_string(status);
    serveBytes(server, path, QByteArray("some bytes"), status);  // a 302 here has no Location
    EXPECT_EQ(download(server.url(path)), std::nullopt);
  }
}

TEST(WebcamDownload, FollowsAtMostFiveRedirectsWithTheSameHeaders) {
  HttpTestServer server;
  const QByteArray body = pictureBytes(1000);
  serveBytes(server, "/final.jpg", body);
  const int statuses[] = {301, 302, 303, 307, 308, 302};
  // /a/<n>/hop<i> redirects to the next hop; the last one to /final.jpg.
  auto chain = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const std::string path = "/a/" + std::to_string(n) + "/hop" + std::to_string(i);
      const std::string next = i + 1 < n ? "hop" + std::to_string(i + 1)  // relative
                                         : server.url("/final.jpg").toStdString();
      const int status = statuses[i];
      server.get(path, [next, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", next);
        res.set_content("moved", "application/octet-stream");
      });
    }
    return server.url("/a/" + std::to_string(n) + "/hop0");
  };

  EXPECT_EQ(download(chain(5)), body);
  EXPECT_EQ(server.requestCount("/final.jpg"), 1);
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("User-Agent"), net::userAgent().toStdString()) << r.path;

  EXPECT_EQ(download(chain(6)), std::nullopt);
  EXPECT_EQ(server.requestCount("/a/6/hop5"), 1);   // the sixth redirect is answered...
  EXPECT_EQ(server.requestCount("/final.jpg"), 1);  // ...but not followed
}

TEST(WebcamDownload, NeverLeavesTheWeb) {
  HttpTestServer server;
  server.get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "file:///etc/hostname");
  });
  EXPECT_EQ(download(server.url("/to-file")), std::nullopt);

  for (const char* uri :
       {"", "not a web address", "ftp://127.0.0.1/cam.jpg", "file:///etc/hostname", "http://", "http://[::1"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(download(QString::fromLatin1(uri)), std::nullopt);
  }
}

TEST(WebcamDownload, ConnectionFailuresGiveNone) {
  QString refused;
  {
    HttpTestServer gone;
    refused = gone.url("/cam.jpg");
  }
  EXPECT_EQ(download(refused), std::nullopt);

  // A reset in the middle of the body.
  HttpTestServer server;
  server.get("/cut.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write(std::string(1000, 'x').data(), 1000);
      return false;  // drops the connection
    });
  });
  EXPECT_EQ(download(server.url("/cut.jpg")), std::nullopt);
}

TEST(WebcamDownload, AbandonsAServerThatNeverAnswersAfter30Seconds) {
  testing::ScopedManualClock clock;
  HttpTestServer server;
  server.get("/hang.jpg", [&server](const httplib::Request&, httplib::Response& res) {
    // Keeps the handler from returning, so no status line goes out while the test runs and the
    // download is left waiting for headers.
    server.holdUntilStopped();
    res.status = 200;
  });
  // The outer optional tells whether the download has ended, the inner one what it gave. A plain
  // optional could not tell "still running" from "ended without a picture".
  std::optional<std::optional<QByteArray>> result;
  // The lambda captures nothing and takes what it needs as parameters, because a coroutine copies
  // its parameters into its frame but not the captures of its lambda. The out pointer refers to a
  // local that has to outlive the task.
  auto run = [](QString uri, std::optional<std::optional<QByteArray>>* out) -> QCoro::Task<> {
    *out = co_await WebcamService::download(camAt(uri));
  };
  auto task = run(server.url("/hang.jpg"), &result);
  // The clock may move only once the request has reached the server. Advancing it earlier could
  // use up the time before the download is under way.
  ASSERT_TRUE(testing::spinUntil([&] { return server.requestCount("/hang.jpg") == 1; }));

  clock.clock.advance(std::chrono::seconds(29));
  // This wait is expected to run out, so its result is ignored. It gives the event loop 200 ms of
  // real time in which a timeout that fired too early would show up.
  testing::spinUntil([&] { return result.has_value(); }, std::chrono::milliseconds(200));
  EXPECT_FALSE(result.has_value()) << "gave up before 30 s";

  // Brings the total to 30.001 s, just past the limit, so the two advances together pin it between
  // 29 s and 30.001 s.
  clock.clock.advance(std::chrono::milliseconds(1001));
  ASSERT_TRUE(testing::spinUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::nullopt);
}

TEST(WebcamDownload, WaitsForASlowBodyOnceTheHeadersCame) {
  testing::ScopedManualClock clock;
  HttpTestServer server;
  const QByteArray body = pictureBytes(5 * 4096);
  std::atomic<int> chunksSent{0};
  server.get("/slow.jpg", [&](const httplib::Request&, httplib::Response& res) {
    // octet-stream: httplib would compress a text body and send it at once.
    res.set_content_provider(size_t(body.size()), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
                               sink.write(body.constData() + offset, 4096);
                               ++chunksSent;
                               return !server.stopping();
                             });
  });
  std::optional<std::optional<QByteArray>> result;
  auto run = [](QString uri, std::optional<std::optional<QByteArray>>* out) -> QCoro::Task<> {
    *out = co_await WebcamService::download(camAt(uri));
  };
  auto task = run(server.url("/slow.jpg"), &result);
  // More than 30 s pass while the body trickles in, 11 s per chunk: the limit on the headers
  // no longer applies, and the whole stays within the download's 60 s deadline.
  for (int chunk = 1; chunk <= 5 && !result.has_value(); ++chunk) {
    ASSERT_TRUE(testing::spinUntil([&] { return chunksSent.load() >= chunk; }));
    testing::spinUntil([] { return false; }, std::chrono::milliseconds(100));
    clock.clock.advance(std::chrono::seconds(11));
  }
  ASSERT_TRUE(testing::spinUntil([&] { return result.has_value(); }));
  EXPECT_EQ(chunksSent.load(), 5);
  EXPECT_EQ(*result, body);
}

class ImageCacheTest : public ::testing::Test {
 protected:
  QString cacheFile(const QString& uri) { return ImageCache::fileFor(camAt(uri)); }
  // A cache file whose modification time lies `age` before the clock's now.
  void placeCacheFile(const QString& uri, const QByteArray& content, std::chrono::milliseconds age) {
    const QString path = cacheFile(uri);
    ensureDirectory(QFileInfo(path).absolutePath());
    testing::writeBytes(path, content);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch((now - age).count()), QFileDevice::FileModificationTime));
  }
  QString get(const QString& uri, bool force) { return testing::runTask(cache.getOrDownload(camAt(uri), force)); }
  QString failureOf(const QString& uri, bool force) {
    try {
      get(uri, force);
    } catch (...) {
      return errorDetail(std::current_exception());
    }
    return QStringLiteral("no failure");
  }

  testing::TempHome home;
  HttpTestServer server;
  ImageCache cache;
};

TEST_F(ImageCacheTest, ReusesAFileYoungerThan300Seconds) {
  testing::ScopedManualClock clock;
  const QByteArray fresh = testing::makeJpeg(32, 18);
  serveBytes(server, "/cam.jpg", fresh);
  const QString uri = server.url("/cam.jpg");
  struct Case {
    std::chrono::milliseconds age;
    bool downloads;
  } cases[] = {
      {std::chrono::seconds(0), false},  {std::chrono::milliseconds(299'999), false},  // 299 whole seconds
      {std::chrono::seconds(300), true}, {std::chrono::hours(30), true},
      {-std::chrono::hours(2), false},  // modified in the future: fresh
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    placeCacheFile(uri, "old", c.age);
    const int before = server.requestCount("/cam.jpg");
    const QString file = get(uri, false);
    EXPECT_EQ(file, AppPaths::join(AppPaths::dataDir(), QStringLiteral("cam.jpg")));
    EXPECT_EQ(server.requestCount("/cam.jpg") - before, c.downloads ? 1 : 0);
    EXPECT_EQ(readWholeFile(file), c.downloads ? fresh : QByteArray("old"));
  }
}

TEST_F(ImageCacheTest, AFailedDownloadKeepsTheOldFileOnlyWhenForced) {
  testing::ScopedManualClock clock;
  serveBytes(server, "/gone.jpg", "not found", 404);
  const QString uri = server.url("/gone.jpg");
  const QString expected =
      QStringLiteral("Failed to download ") + uri + QStringLiteral(": the server answered 404 Not Found");

  // Not forced: the stale file is deleted before the download, so nothing is left.
  placeCacheFile(uri, "stale", std::chrono::seconds(600));
  EXPECT_EQ(failureOf(uri, false), expected);
  EXPECT_FALSE(QFileInfo::exists(cacheFile(uri)));

  // Forced: even a fresh file is fetched again, and stays when that fails.
  placeCacheFile(uri, "previous", std::chrono::seconds(10));
  EXPECT_EQ(failureOf(uri, true), expected);
  EXPECT_EQ(readWholeFile(cacheFile(uri)), QByteArray("previous"));
}

TEST_F(ImageCacheTest, ForcedDownloadReplacesAFreshFile) {
  testing::ScopedManualClock clock;
  const QByteArray latest = testing::makeJpeg(64, 36);
  serveBytes(server, "/cam.jpg", latest);
  const QString uri = server.url("/cam.jpg");
  // At 5 s old this file would be reused without force, so the one request counted below shows
  // that force skips the age check.
  placeCacheFile(uri, "fresh but old", std::chrono::seconds(5));
  EXPECT_EQ(readWholeFile(get(uri, true)), latest);
  EXPECT_EQ(server.requestCount("/cam.jpg"), 1);
}

// The preview and the wallpaper ask for the chosen picture at the same moment at start: one
// download serves both, its picture or its failure alike; once it is over, the next is anew.
TEST_F(ImageCacheTest, CallsForAPictureOnItsWayShareItsDownload) {
  testing::ScopedManualClock clock;
  const QByteArray picture = testing::makeJpeg(64, 36);
  serveBytes(server, "/cam.jpg", picture);
  serveBytes(server, "/gone.jpg", "not found", 404);
  for (const char* path : {"/cam.jpg", "/gone.jpg"}) {
    SCOPED_TRACE(path);
    const QString uri = server.url(path);
    QStringList outcomes;
    auto one = [](ImageCache* c, QString uri, bool force, QStringList* outcomes) -> QCoro::Task<> {
      try {
        auto getting = c->getOrDownload(camAt(uri), force);
        const QString file = co_await getting;
        outcomes->append(QString::fromLatin1(readWholeFile(file).left(2).toHex()));
      } catch (const std::exception& e) {
        outcomes->append(errorText(e));
      }
    };
    auto a = one(&cache, uri, true, &outcomes);
    auto b = one(&cache, uri, false, &outcomes);
    auto c = one(&cache, uri, true, &outcomes);
    ASSERT_TRUE(testing::spinUntil([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(server.requestCount(path), 1);
    EXPECT_EQ(outcomes.count(outcomes.first()), 3) << outcomes.join(QLatin1Char('\n')).toStdString();
    // Over: a forced call downloads again.
    QStringList later;
    auto d = one(&cache, uri, true, &later);
    ASSERT_TRUE(testing::spinUntil([&] { return later.size() == 1; }));
    EXPECT_EQ(server.requestCount(path), 2);
  }
}

TEST_F(ImageCacheTest, StoresAPictureAndCreatesItsDirectories) {
  const QByteArray picture = testing::makeJpeg(16, 9);
  serveBytes(server, "/cam.jpg", picture);
  // The temporary home starts without a cached file, so even an unforced call has to download, and
  // it must create the directories it writes into.
  const QString file = get(server.url("/cam.jpg"), false);
  EXPECT_EQ(readWholeFile(file), picture);
  EXPECT_TRUE(QFileInfo(AppPaths::dataDir()).isDir());
  EXPECT_TRUE(QFileInfo(AppPaths::configDir()).isDir());
}

// Counts the times a file in a folder is written whole (closed after writing, or renamed
// into place as an atomic write does).
class WriteCounter {
 public:
  WriteCounter(const QString& folder, QString name) : name_(std::move(name)) {
    ensureDirectory(folder);
    fd_ = inotify_init1(IN_NONBLOCK);
    if (fd_ >= 0) inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~WriteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int writes() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0 && QFile::decodeName(event->name) == name_) ++writes_;
        p += sizeof(inotify_event) + event->len;
      }
    return writes_;
  }
  bool watching() const { return fd_ >= 0; }

 private:
  QString name_;
  int fd_ = -1;
  int writes_ = 0;
};

// A start's downloads (or a round of the places' checks) write the validators file once,
// after the batch, not once a picture; what the batch learnt since survives a quit before
// that write: the next start's requests are conditional and get "not modified".
TEST_F(ImageCacheTest, ABatchOfAnswersWritesTheValidatorsOnceAndAQuitKeepsThem) {
  testing::ScopedManualClock clock;
  const QByteArray picture = testing::makeJpeg(32, 18);
  std::atomic<int> notModified{0};
  const std::string content(picture.constData(), size_t(picture.size()));
  server.fallback([&notModified, content](const httplib::Request& req, httplib::Response& res) {
    const std::string etag = "\"" + req.path + "\"";
    res.set_header("ETag", etag);
    if (req.get_header_value("If-None-Match") == etag) {
      ++notModified;
      res.status = 304;
      return;
    }
    res.set_content(content, "image/jpeg");
  });
  const QString validators = ImageCache::validatorsFile();
  WriteCounter counter(QFileInfo(validators).absolutePath(), QFileInfo(validators).fileName());
  ASSERT_TRUE(counter.watching());
  auto uri = [&](int i) { return server.url("/cam" + std::to_string(i) + ".jpg"); };
  auto recorded = [&] { return ImageCache::recordedFiles().size(); };

  constexpr int kBatch = 12;
  for (int i = 0; i < kBatch; ++i) get(uri(i), true);
  EXPECT_EQ(counter.writes(), 0);
  // Read while the batch is under way, the records are already the batch's.
  EXPECT_EQ(recorded(), kBatch);
  EXPECT_FALSE(ImageCache::contentId(camAt(uri(3))).isEmpty());
  clock.clock.advance(ImageCache::kValidatorsDelay);
  EXPECT_EQ(counter.writes(), 1);
  EXPECT_GT(QFileInfo(validators).size(), 0);
  // Nothing changed since: nothing more is written, however long the app runs.
  clock.clock.advance(std::chrono::hours(1));
  EXPECT_EQ(counter.writes(), 1);

  // Unchanged pictures: 304 answers, the copies kept.
  for (int i = 0; i < kBatch; ++i) get(uri(i), true);
  EXPECT_EQ(notModified.load(), kBatch);

  // A new place, then the app quits before the batch's write is due: the cache's end (as
  // the app's at quit) writes it.
  const int before = counter.writes();
  {
    ImageCache app;
    const QString file = testing::runTask(app.getOrDownload(camAt(uri(kBatch)), true));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(counter.writes(), before);
  }
  EXPECT_EQ(counter.writes(), before + 1);
  // The next start knows all of them from the file alone.
  clock.clock.advance(std::chrono::hours(1));
  ImageCache next;
  notModified = 0;
  for (int i = 0; i <= kBatch; ++i) testing::runTask(next.getOrDownload(camAt(uri(i)), true));
  EXPECT_EQ(notModified.load(), kBatch + 1);
}

// Why a picture could not be had, as the status line words it, for what webcams really do.
TEST_F(ImageCacheTest, AFailedDownloadSaysWhyInWordsAndKeepsTheAddressInTheFullText) {
  testing::ScopedManualClock clock;
  server.get("/teapot.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_content("short and stout", "text/plain");
  });
  serveBytes(server, "/gone.jpg", "missing", 404);
  serveBytes(server, "/busy.jpg", "later", 503);
  server.get("/maintenance.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><html><body>Camera under maintenance</body></html>", "text/html");
  });
  // The same page sent as image/jpeg, as some camera portals do.
  serveBytes(server, "/disguised.jpg", "\n  <html><head><title>Login</title></head></html>");
  serveBytes(server, "/noise.jpg", pictureBytes(3000));
  // 12 KB that claim 32000 × 18000 pixels: over the pixel budget.
  serveBytes(server, "/bomb.jpg", testing::withClaimedSize(testing::makeJpeg(64, 36), 32000, 18000));
  QString refused;
  {
    HttpTestServer gone;
    refused = gone.url("/cam.jpg");
  }

  struct Case {
    QString uri;
    QString words;
  } cases[] = {
      {server.url("/gone.jpg"), "the server answered 404 Not Found"},
      {server.url("/busy.jpg"), "the server answered 503 Service Unavailable"},
      {server.url("/teapot.jpg"), "the server answered 418 I'm a teapot"},
      {refused, "the connection was refused"},
      {QStringLiteral("http://camera.invalid/latest.jpg"), "the webcam's server was not found (no network?)"},
      {server.url("/maintenance.jpg"), "the camera sent a web page, not a picture"},
      {server.url("/disguised.jpg"), "the camera sent a web page, not a picture"},
      {server.url("/noise.jpg"), "the camera sent something that is not a picture"},
      {server.url("/bomb.jpg"), "the picture is too large (32000 × 18000)"},
      {QStringLiteral("ftp://127.0.0.1/cam.jpg"), "the address is not a web address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri.toStdString());
    std::optional<DownloadFailure> cause;
    QString text;
    try {
      get(c.uri, true);
    } catch (...) {
      cause = downloadFailureOf(std::current_exception());
      text = errorDetail(std::current_exception());
    }
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(downloadFailureStatus(QStringLiteral("Zermatt"), *cause),
              c.words.left(1).toUpper() + c.words.mid(1) + QStringLiteral(": no new picture from Zermatt"));
    EXPECT_EQ(text, QStringLiteral("Failed to download ") + c.uri + QStringLiteral(": ") + c.words);
    // Nothing that failed is kept as the place's picture.
    EXPECT_FALSE(QFileInfo::exists(cacheFile(c.uri)));
  }
}

TEST_F(ImageCacheTest, AServerSilentFor30SecondsIsSaidToHaveNotAnswered) {
  testing::ScopedManualClock clock;
  server.get("/hang.jpg", [this](const httplib::Request&, httplib::Response&) { server.holdUntilStopped(); });
  std::optional<DownloadFailure> cause;
  bool done = false;
  auto run = [](ImageCache* cache, QString uri, std::optional<DownloadFailure>* out, bool* finished) -> QCoro::Task<> {
    try {
      co_await cache->getOrDownload(camAt(uri), true);
    } catch (...) {
      *out = downloadFailureOf(std::current_exception());
    }
    *finished = true;
  };
  auto task = run(&cache, server.url("/hang.jpg"), &cause, &done);
  ASSERT_TRUE(testing::spinUntil([&] { return server.requestCount("/hang.jpg") == 1; }));
  clock.clock.advance(std::chrono::seconds(31));
  ASSERT_TRUE(testing::spinUntil([&] { return done; }));
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(downloadFailureStatus(QStringLiteral("Zermatt"), *cause),
            QStringLiteral("The webcam did not answer within 30 s: no new picture from Zermatt"));
}

TEST(DownloadFailureWords, OfflineBlamesNoWebcamAndCardsReadAsSentences) {
  EXPECT_EQ(downloadFailureStatus(QStringLiteral("Zermatt"), {DownloadFailure::Kind::offline, 0, {}}),
            QStringLiteral("You are offline: the picture will refresh when the network is back"));
  EXPECT_EQ(downloadFailureSentence({DownloadFailure::Kind::webPage, 0, {}}),
            QStringLiteral("The camera sent a web page, not a picture."));
  // A server's own reason phrase is outside text: control characters go, length is capped.
  const DownloadFailure odd =
      failureFromReply(0, 299, QByteArray("Fine\x1b[31m\nBut Odd") + QByteArray(80, 'x'), {}, false);
  const QString words = downloadFailureWords(odd);
  EXPECT_TRUE(words.startsWith(QStringLiteral("the server answered 299 Fine[31mBut Odd"))) << words.toStdString();
  EXPECT_LE(words.size(), QStringLiteral("the server answered 299 ").size() + 40);
}

TEST_F(ImageCacheTest, LocationsWithTheSameLastSegmentShareOneFile) {
  const QByteArray north = testing::makeJpeg(20, 10);
  const QByteArray south = testing::makeJpeg(10, 20);
  serveBytes(server, "/north/cam.jpg", north);
  serveBytes(server, "/south/cam.jpg", south);
  const QString northFile = get(server.url("/north/cam.jpg"), false);
  // Just written, so fresh: the other location gets the same file without a request.
  const QString southFile = get(server.url("/south/cam.jpg"), false);
  EXPECT_EQ(northFile, southFile);
  // The file is named after the last path segment alone, so "south" gets the north picture while
  // that is fresh.
  EXPECT_EQ(server.requestCount("/south/cam.jpg"), 0);
  // Force goes to the south address and overwrites the shared file, so from here on north would be
  // given the south picture.
  EXPECT_EQ(readWholeFile(get(server.url("/south/cam.jpg"), true)), south);
}

TEST_F(ImageCacheTest, FileSystemFailuresAreReported) {
  // The data directory cannot be made where a file stands.
  testing::writeBytes(QDir(home.path()).filePath(QStringLiteral(".cache")), "a file");
  serveBytes(server, "/cam.jpg", "bytes");
  EXPECT_TRUE(failureOf(server.url("/cam.jpg"), false).contains(QStringLiteral("the folder could not be made")));
}

}  // namespace
}  // namespace quorvel
