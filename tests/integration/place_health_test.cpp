// Which cameras are alive, and no download wasted: every download of a place over real
// loopback HTTP records how its camera did, the cached copy's validators turn an unchanged
// picture into a 304 without a body, and a picture the same for an hour marks a frozen camera.
#include <gtest/gtest.h>
#include <time.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/services/image_cache.h"
#include "app/utils/app_paths.h"
#include "app/widgets/add_webcam_dialog.h"
#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/file_io.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::HttpTestServer;
using namespace std::chrono_literals;

// Local time is UTC here, so that the texts' times of day are known.
class UtcZone {
 public:
  UtcZone() : old_(qgetenv("TZ")) {
    // The C library keeps the zone it read earlier, so changing the variable has no sure effect
    // until tzset() reads it again. The destructor needs the same pair of calls.
    qputenv("TZ", "UTC");
    ::tzset();
  }
  ~UtcZone() {
    qputenv("TZ", old_);
    ::tzset();
  }

 private:
  QByteArray old_;
};

// Shared setup for the tests that go through HTTP. fetch() runs one download through the image
// cache of `state` against `server`, and the tests then read what that download recorded from
// state.placeHealth(). Times come from `manual`, so an hour passes by advancing it, not by
// waiting.
class PlaceHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock starts at 08:00 UTC; the tests run from 14:05.
    manual.clock.advance(6h + 5min);
    QDir().mkpath(AppPaths::configDir());
  }
  // The path tells one test's cameras apart; the name stays "Harbour", which the status texts
  // below repeat.
  Webcam cam(const std::string& path) { return Webcam{QStringLiteral("Harbour"), server.url(path)}; }
  // One download as the wallpaper refresh makes it; the failure text, or empty.
  QString fetch(const Webcam& w) {
    try {
      testing::runTask(testing::fieldsOf(state).imageCache.getOrDownload(w, true));
    } catch (...) {
      // The text has to be taken inside the handler, where std::current_exception() still refers
      // to the failed download. Success falls through to the empty string, so tests compare with
      // QString().
      return errorDetail(std::current_exception());
    }
    return {};
  }
  QString at(const std::string& path) const { return server.url(path); }

  // Order matters: members are built from top to bottom and destroyed in reverse. The zone, the
  // home directory and the clock are in place before `state` is built, and `state` is gone before
  // they and the server are taken away.
  UtcZone utc;
  testing::TempHome home;
  testing::ScopedManualClock manual;
  HttpTestServer server;
  AppState state;
};

// The first download at 14:05 gets the picture with its validators. The second at 14:07 sends them
// back, gets a 304, and must leave the same file with a newer time.
TEST_F(PlaceHealthTest, AnUnchangedPictureCostsOneRequestWithoutABody) {
  const QByteArray picture = testing::makeJpeg(640, 360);
  const std::string body = picture.toStdString();
  // Atomic because the handler runs on a server thread while the test reads the count on its own.
  std::atomic<int> fullAnswers{0};
  server.get("/cam.jpg", [&, body](const httplib::Request& req, httplib::Response& res) {
    // The quotes are part of an ETag's value, so they must come back with it.
    if (req.get_header_value("If-None-Match") == "\"v1\"") {
      res.status = 304;
      return;
    }
    ++fullAnswers;
    res.set_header("ETag", "\"v1\"");
    res.set_header("Last-Modified", "Fri, 15 Jan 2027 13:02:00 GMT");
    res.set_content(body, "image/jpeg");
  });
  const Webcam w = cam("/cam.jpg");
  const QString file = ImageCache::fileFor(w);

  EXPECT_EQ(fetch(w), QString());
  EXPECT_EQ(server.requests().back().header("If-None-Match"), "");
  // Without this step both downloads would carry the same time, and the file time check below
  // could not tell a refreshed copy from an untouched one.
  manual.clock.advance(2min);
  EXPECT_EQ(fetch(w), QString());
  // Stops the test here if the second download sent nothing, since back() would then be the first
  // request again.
  ASSERT_EQ(server.requestCount("/cam.jpg"), 2);
  const auto second = server.requests().back();
  EXPECT_EQ(second.header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(second.header("If-Modified-Since"), "Fri, 15 Jan 2027 13:02:00 GMT");
  EXPECT_EQ(fullAnswers.load(), 1);
  // The copy stays, whole, and counts as downloaded at the answer.
  EXPECT_EQ(readWholeFile(file), picture);
  // The expected time is the manual clock's, 14:07, so a file left with the real time of writing
  // would not match.
  EXPECT_EQ(QFileInfo(file).lastModified().toMSecsSinceEpoch(),
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count());
  // The picture's time is the server's; it has not changed since 13:02, over an hour ago.
  EXPECT_FALSE(state.placeHealth().failed(w.uri));
  // 13:02 to 14:07 is 65 minutes, so two downloads are enough to show a frozen camera. Frozen and
  // failed are separate marks: the line above expects no failure for the same address.
  EXPECT_EQ(state.placeHealth().frozenText(w.uri, Clock::instance().now()), "Not updated since 13:02");
}

TEST_F(PlaceHealthTest, APictureTheSameForAnHourIsFrozenUntilItChanges) {
  QByteArray picture = testing::makeJpeg(320, 180);
  // Registers the path anew, so a later call changes what the camera shows. The handler owns a
  // copy of the bytes because the argument may be a temporary, as in the second call.
  auto serve = [&](const QByteArray& bytes) {
    const std::string body = bytes.toStdString();
    server.get("/still.jpg",
               [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });
  };
  serve(picture);
  const Webcam w = cam("/still.jpg");
  // No validators from this server: the same bytes say the same.
  for (int minute = 0; minute <= 60; minute += 10) {
    EXPECT_EQ(fetch(w), QString());
    const QString frozen = state.placeHealth().frozenText(w.uri, Clock::instance().now());
    // At 14:55, minute 50, there is no text yet; at 15:05, minute 60, exactly one hour is enough.
    // The text names the first download of these bytes, 14:05, not the latest one.
    EXPECT_EQ(frozen, minute < 60 ? QString() : QStringLiteral("Not updated since 14:05")) << minute;
    // Also runs after the last check, so the loop leaves the clock at 15:15, which is when the
    // changed picture below is fetched.
    manual.clock.advance(10min);
  }
  // One row taller, which is enough to make it another picture and start the hour again.
  serve(testing::makeJpeg(320, 181));
  EXPECT_EQ(fetch(w), QString());
  EXPECT_EQ(state.placeHealth().frozenText(w.uri, Clock::instance().now()), QString());
  EXPECT_EQ(state.wallpaperActiveStatus(w), "Wallpaper active: Harbour");
  // From 15:15 to 16:16 with the same bytes: past the hour, counted from the change and not from
  // the first picture.
  manual.clock.advance(61min);
  EXPECT_EQ(fetch(w), QString());
  EXPECT_EQ(state.wallpaperActiveStatus(w), "Wallpaper active: Harbour · camera not updated since 15:15");
}

TEST_F(PlaceHealthTest, EveryFailedDownloadSaysWhyOnTheTileAndLeavesNoEmptyPicture) {
  server.get("/gone.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no", "text/plain");
  });
  server.get("/page.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Cam</title>", "text/html; charset=utf-8");
  });
  server.get("/always304.jpg", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
  // A 304 has no body whatever its Content-Length says, so the 5000 promised bytes must be neither
  // waited for nor reported as missing.
  server.get("/lying304.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.status = 304;
    res.set_header("Content-Length", "5000");
  });
  QString refused;
  {
    // This server lives only to the end of the block. Its address stays well formed, but nothing
    // listens there afterwards, so connecting is refused.
    HttpTestServer gone;
    refused = gone.url("/cam.jpg");
  }
  const struct {
    QString uri;
    const char* tooltip;
  } cases[] = {
      {at("/gone.jpg"), "Last try 14:05: the server answered 404 Not Found"},
      {at("/page.jpg"), "Last try 14:05: the camera sent a web page, not a picture"},
      {at("/always304.jpg"), "Last try 14:05: the server answered 304 Not Modified, but there is no copy to keep"},
      {at("/lying304.jpg"), "Last try 14:05: the server answered 304 Not Modified, but there is no copy to keep"},
      {refused, "Last try 14:05: the connection was refused"},
      {QStringLiteral("ftp://127.0.0.1/cam.jpg"), "Last try 14:05: the address is not a web address"},
  };
  for (const auto& c : cases) {
    const Webcam w{QStringLiteral("Dead"), c.uri};
    // The error and the tooltip share their reason: mid() drops the 16 characters of "Last try
    // 14:05: " and the rest must follow the address. For /gone.jpg that leaves "the server
    // answered 404 Not Found".
    EXPECT_EQ(fetch(w), QStringLiteral("Failed to download ") + c.uri + QStringLiteral(": ") +
                            QString::fromUtf8(c.tooltip).mid(QStringLiteral("Last try 14:05: ").size()));
    EXPECT_TRUE(state.placeHealth().failed(c.uri)) << c.tooltip;
    EXPECT_EQ(state.placeHealth().failureText(c.uri), QString::fromUtf8(c.tooltip));
    EXPECT_FALSE(QFileInfo::exists(ImageCache::fileFor(w))) << c.tooltip;
  }
  // A success clears the mark.
  const std::string body = testing::makeJpeg(64, 64).toStdString();
  server.get("/gone.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });
  // A new Webcam object is enough, since health is looked up by address.
  EXPECT_EQ(fetch(Webcam{QStringLiteral("Dead"), at("/gone.jpg")}), QString());
  EXPECT_EQ(state.placeHealth().failureText(at("/gone.jpg")), QString());
}

TEST_F(PlaceHealthTest, A304ForACopyThatWentMissingIsAFailureNotAnEmptyPicture) {
  const std::string body = testing::makeJpeg(64, 64).toStdString();
  server.get("/cam.jpg", [body](const httplib::Request& req, httplib::Response& res) {
    // Answers 304 to any condition at all, so a client that still sent the old tag after losing
    // its copy would be left with no picture.
    if (req.has_header("If-None-Match")) {
      res.status = 304;
      return;
    }
    res.set_header("ETag", "\"e\"");
    res.set_content(body, "image/jpeg");
  });
  const Webcam w = cam("/cam.jpg");
  EXPECT_EQ(fetch(w), QString());
  // Deletes the picture behind the cache's back, between two downloads that both have to succeed.
  QFile::remove(ImageCache::fileFor(w));
  // No copy: no conditions are sent, so the answer is the whole picture again.
  EXPECT_EQ(fetch(w), QString());
  EXPECT_EQ(server.requests().back().header("If-None-Match"), "");
  EXPECT_EQ(readWholeFile(ImageCache::fileFor(w)).toStdString(), body);
}

TEST_F(PlaceHealthTest, AServerThatNeverAnswersIsDeadAfter30Seconds) {
  server.get("/hang.jpg", [&](const httplib::Request&, httplib::Response& res) {
    server.holdUntilStopped();
    res.status = 200;
  });
  const Webcam w = cam("/hang.jpg");
  // Empty optional: still running. Empty text: the download succeeded. Other text: why it failed.
  std::optional<QString> failure;
  // The lambda captures nothing and takes what it needs as parameters, because those are kept in
  // the coroutine's frame while captures would stay in the lambda object. The results behind the
  // pointers must outlive the task.
  auto run = [](AppState* s, Webcam cam, std::optional<QString>* out) -> QCoro::Task<> {
    try {
      co_await testing::fieldsOf(*s).imageCache.getOrDownload(cam, true);
      *out = QString();
    } catch (const std::exception& e) {
      *out = errorText(e);
    }
  };
  auto task = run(&state, w, &failure);
  // The clock may move only once the request is at the server; moved earlier, the 30 seconds could
  // pass before the wait had begun.
  ASSERT_TRUE(testing::spinUntil([&] { return server.requestCount("/hang.jpg") == 1; }));
  manual.clock.advance(30s);
  ASSERT_TRUE(testing::spinUntil([&] { return failure.has_value(); }));
  // The clock now stands at 14:05:30, so the minute shown is still 14:05.
  EXPECT_EQ(state.placeHealth().failureText(w.uri), "Last try 14:05: the webcam did not answer within 30 s");
}

// What the add dialog's one download says, for each kind of address.
TEST_F(PlaceHealthTest, TheNewPlaceCheckSaysWhatIsWrongInWords) {
  const QByteArray good = testing::makeJpeg(1280, 720);
  auto serve = [&](const std::string& path, const QByteArray& bytes, const char* type, int status = 200) {
    const std::string body = bytes.toStdString();
    server.get(path, [body, type, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  };
  serve("/good.jpg", good, "image/jpeg");
  serve("/gone.jpg", "x", "text/plain", 404);
  serve("/page", "<html><body>Live cam</body></html>", "text/html");
  // Declared as a JPEG, with white space before an upper-case doctype: the page has to be
  // recognised by its content, not by its type.
  serve("/page-as-jpeg.jpg", "\n <!DOCTYPE html><html></html>", "image/jpeg");
  // A small file whose header claims 60000 by 60000, or 3.6 billion pixels. The expected error
  // quotes the claimed size.
  serve("/huge.jpg", testing::withClaimedSize(good, 60000, 60000), "image/jpeg");
  serve("/noise.jpg", QByteArray(4000, '\x5a'), "image/jpeg");
  const struct {
    QString uri;
    const char* error;
  } cases[] = {
      {QStringLiteral("webcams.example/cam.jpg"), "This is not an http or https address"},
      {QStringLiteral("file:///etc/hostname"), "This is not an http or https address"},
      {at("/gone.jpg"), "The server answered 404 Not Found"},
      {at("/page"), "This address gives a web page, not a picture: copy the picture's own address"},
      {at("/page-as-jpeg.jpg"), "This address gives a web page, not a picture: copy the picture's own address"},
      {at("/huge.jpg"), "The picture is too large: 60000×60000"},
      {at("/noise.jpg"), "The camera sent something that is not a picture"},
  };
  for (const auto& c : cases) {
    const PictureCheck check = testing::runTask(checkPicture(c.uri));
    // value_or() turns a missing error into a readable mismatch instead of reading an empty
    // optional.
    EXPECT_EQ(check.error.value_or(QStringLiteral("no error")), QString::fromUtf8(c.error)) << c.uri.toStdString();
  }
  const PictureCheck ok = testing::runTask(checkPicture(at("/good.jpg")));
  EXPECT_EQ(ok.error, std::nullopt);
  EXPECT_EQ(ok.size, QSize(1280, 720));
  EXPECT_EQ(ok.bytes, good);
  // The preview is scaled down by four, 1280 to 320 and 720 to 180, while `bytes` stays exactly
  // what the server sent.
  EXPECT_EQ(ok.preview.size(), QSize(320, 180));
}

// When the network, not the place, is at fault: a few places not found within a short time
// and no picture after them. Then no place is marked for it; a place's own failure still is.
TEST(NetworkLooksDown, ManyNetworkFailuresAtOnceAreTheNetworksNotThePlaces) {
  using Kind = DownloadFailure::Kind;
  // An arbitrary fixed moment: the model is handed its times, so this test needs no clock and only
  // the distances between tries matter.
  const WallTime t0 = WallTime(std::chrono::hours(24 * 365 * 50));
  struct Try {
    const char* uri;
    std::chrono::seconds at;
    std::optional<Kind> failure;  // none: a picture came
  };
  // The cases mark out the rule from both sides: three different places within the window, failing
  // for a network reason, with no picture after them. Two places, one place three times, or
  // failures 100 s apart are not enough.
  const struct Case {
    const char* what;
    std::vector<Try> tries;
    bool down;
  } cases[] = {
      {"two places not found", {{"a", 0s, Kind::hostNotFound}, {"b", 1s, Kind::hostNotFound}}, false},
      {"three places not found",
       {{"a", 0s, Kind::hostNotFound}, {"b", 1s, Kind::offline}, {"c", 2s, Kind::hostNotFound}},
       true},
      {"three, spread over more than the window",
       {{"a", 0s, Kind::hostNotFound}, {"b", 100s, Kind::hostNotFound}, {"c", 200s, Kind::hostNotFound}},
       false},
      {"the same place three times",
       {{"a", 0s, Kind::hostNotFound}, {"a", 1s, Kind::hostNotFound}, {"a", 2s, Kind::hostNotFound}},
       false},
      {"answers of the places' own servers",
       {{"a", 0s, Kind::httpStatus}, {"b", 1s, Kind::timedOut}, {"c", 2s, Kind::notAPicture}},
       false},
      {"a picture after them: the network is back",
       {{"a", 0s, Kind::hostNotFound}, {"b", 1s, Kind::hostNotFound}, {"c", 2s, Kind::hostNotFound}, {"d", 3s, {}}},
       false},
      {"a picture before them (a camera on the LAN)",
       {{"d", 0s, {}}, {"a", 1s, Kind::hostNotFound}, {"b", 2s, Kind::hostNotFound}, {"c", 3s, Kind::hostNotFound}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case, or earlier failures would count towards the next one.
    PlaceHealthModel health;
    for (const Try& t : c.tries) {
      if (t.failure)
        health.recordFailure(QString::fromLatin1(t.uri), t0 + t.at, DownloadFailure{*t.failure, 404, {}});
      else
        health.recordPicture(QString::fromLatin1(t.uri), t0 + t.at, std::nullopt, t0 + t.at);
    }
    EXPECT_EQ(health.networkLooksDown(), c.down);
    for (const Try& t : c.tries) {
      if (!t.failure) continue;
      const bool networks = PlaceHealthModel::isNetworkCause(DownloadFailure{*t.failure, 0, {}});
      // A failure is excused only if its cause is the network's and the network looks down. With
      // two places not found, `down` is false and both stay marked; with three, none is. The
      // failure text must be empty in just the excused cases.
      EXPECT_EQ(health.failed(QString::fromLatin1(t.uri)), !(networks && c.down)) << t.uri;
      EXPECT_EQ(health.failureText(QString::fromLatin1(t.uri)).isEmpty(), networks && c.down) << t.uri;
    }
  }

  // The system says it is offline: every failure is the network's, and it looks down.
  PlaceHealthModel health;
  // A single time-out with no word from the system counts against the place.
  health.recordFailure(QStringLiteral("a"), t0, DownloadFailure{Kind::timedOut, 0, {}});
  EXPECT_TRUE(health.failed(QStringLiteral("a")));
  bool offline = true;
  // The callback reads `offline` by reference, so changing the variable later changes the model's
  // answer without recording anything new.
  health.setSystemOffline([&offline] { return offline; });
  EXPECT_TRUE(health.networkLooksDown());
  EXPECT_FALSE(health.failed(QStringLiteral("a")));
  offline = false;
  // The failure was only hidden while offline, not forgotten: it shows again once the system is
  // back.
  EXPECT_TRUE(health.failed(QStringLiteral("a")));
}

}  // namespace
}  // namespace quorvel
