// Selection, preview and the wallpaper refresh cycle in virtual time: real downloads over
// loopback, real files, a host that answers like the real one.
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>

#include "app/platform/network_status.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::readFileBytes;
using testing::runTask;
using testing::spinUntil;

class FakeNetwork final : public NetworkStatus {
 public:
  bool isOnline() const override { return online; }
  void setChangeListener(std::function<void(bool)> l) override { listener = std::move(l); }
  void set(bool on) {
    online = on;
    if (listener) listener(on);
  }
  bool online = true;
  std::function<void(bool)> listener;
};

class RefreshCycle : public testing::WallpaperCycleTest {
 protected:
  // Lets pending event-loop work (replies, finished downloads) run without moving time.
  void settle() {
    spinUntil([] { return false; }, 150ms);
  }
};

TEST_F(RefreshCycle, StartCountsDownRefreshesAnewEvery120sAndStopEndsIt) {
  std::vector<bool> busySeen;
  state->addListener([&] { busySeen.push_back(state->busy()); });
  runTask(state->toggleWallpaper());

  ASSERT_FALSE(busySeen.empty());
  EXPECT_TRUE(busySeen.front());  // the control is disabled while the first picture goes up
  EXPECT_FALSE(state->busy());
  EXPECT_TRUE(state->wallpaperMode());
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active: Place A"));
  ASSERT_EQ(host.paths.size(), 1);
  EXPECT_EQ(host.shown[0], picture);  // 16:9 on a 16:9 monitor: the picture itself, byte for byte
  EXPECT_EQ(state->currentFile(), cacheFile(0));
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"wallpaper_active\":true")));
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));

  clock().advance(1s);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 1:59"));
  const int before = notifications;
  clock().advance(3s);
  EXPECT_GE(notifications - before, 3);  // the countdown repaints every second
  EXPECT_EQ(label(), QStringLiteral("Next picture in 1:56"));

  // At 120 s the refresh downloads anew although the cached copy is only two minutes old;
  // the camera has a new picture by then.
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");
  clock().advance(116s);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2 && state->nextRefreshAt() == clock().now() + 120s; }));
  EXPECT_EQ(server.requestCount("/a.jpg"), 2);
  EXPECT_NE(host.paths[1], host.paths[0]);  // a new name, so the desktop reloads it
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active: Place A"));
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));

  runTask(state->toggleWallpaper());
  EXPECT_FALSE(state->wallpaperMode());
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper mode stopped"));
  EXPECT_EQ(label(), std::nullopt);
  EXPECT_EQ(testing::fieldsOf(*state).refreshTimer, nullptr);
  EXPECT_EQ(testing::fieldsOf(*state).countdownTimer, nullptr);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"wallpaper_active\":false")));
  const int afterStop = notifications;
  clock().advance(10min);
  settle();
  EXPECT_EQ(server.requestCount("/a.jpg"), 2);
  EXPECT_EQ(host.paths.size(), 2);
  EXPECT_EQ(notifications, afterStop);
}

TEST_F(RefreshCycle, ARefreshOfTheSamePictureForTheSameScreensSetsNothingAgain) {
  runTask(state->toggleWallpaper());
  ASSERT_EQ(host.paths.size(), 1);
  const QString status = state->status();

  // The same bytes again (this server sends no validators): nothing is cut or set, and the
  // cycle goes on as after any refresh.
  clock().advance(120s);
  ASSERT_TRUE(
      spinUntil([&] { return server.requestCount("/a.jpg") == 2 && state->nextRefreshAt() == clock().now() + 120s; }));
  settle();
  EXPECT_EQ(host.paths.size(), 1);
  EXPECT_EQ(state->status(), status);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));

  // A server that knows its validators answers 304: one request, no body, nothing set.
  const std::string body = picture.toStdString();
  server.get("/a.jpg", [body](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("If-None-Match") == "\"p1\"") {
      res.status = 304;
      return;
    }
    res.set_header("ETag", "\"p1\"");
    res.set_content(body, "image/jpeg");
  });
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") == 3; }));
  settle();
  EXPECT_EQ(host.paths.size(), 1);  // the same bytes as before: still nothing to set
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") == 4; }));
  settle();
  EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"p1\"");
  EXPECT_EQ(host.paths.size(), 1);

  // Another monitor shape, a moved crop or a new picture set it again.
  testing::fieldsOf(*state).monitors = {QSizeF(1280, 1024)};
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 3; }));
  EXPECT_EQ(state->status(), status);
}

TEST_F(RefreshCycle, AFailedRefreshSaysWhyKeepsTheCycleAndRetriesIn120s) {
  std::atomic<int> trickled{0};
  const auto serveTrickle = [&](const std::string& path) {
    server.get(path, [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "image/jpeg", [&](size_t, size_t, httplib::DataSink& sink) {
        QThread::msleep(5);
        if (server.stopping() || !sink.write("x", 1)) return false;
        ++trickled;
        return true;
      });
    });
  };
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(state->wallpaperMode());
  const QString dataDir = AppPaths::dataDir();
  const QString movedAway = dataDir + QStringLiteral(".away");
  // The desktop is asked only for a picture it does not show yet.
  const QByteArray newer = testing::makeJpeg(1920, 1080);
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    QString status;
    const QByteArray& lastShown;  // what the desktop was last asked to show
    bool trickles = false;        // the refresh waits for the download's deadline
  } cases[] = {
      {"data directory unusable (a file in its place)",
       [&] {
         ASSERT_TRUE(QDir().rename(dataDir, movedAway));
         testing::writeFileBytes(dataDir, "in the way");
       },
       "Could not refresh the wallpaper: the folder could not be made: ", picture},
      {"webcam answers 404", [&] { serveBytes("/a.jpg", "gone", "text/plain", 404); },
       "The server answered 404 Not Found: no new picture from Place A", picture},
      // A web page is no picture: the download itself fails, and nothing is decoded.
      {"webcam answers an error page with 200", [&] { serveBytes("/a.jpg", "<html>maintenance</html>", "text/html"); },
       "The camera sent a web page, not a picture: no new picture from Place A", picture},
      {"webcam sends a picture that does not decode",
       [&] { serveBytes("/a.jpg", "\xff\xd8\xff\xe0 cut short", "image/jpeg"); },
       "The camera sent something that is not a picture: no new picture from Place A", picture},
      {"desktop refuses the picture",
       [&] {
         serveBytes("/a.jpg", newer, "image/jpeg");
         host.refusal = QStringLiteral("The desktop refused");
       },
       "Could not refresh the wallpaper: the desktop refused", newer},
      // One byte at a time under a true Content-Length: never idle, never done.
      {"webcam trickles", [&] { serveTrickle("/a.jpg"); }, "The webcam sent too slowly: no new picture from Place A",
       picture, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString savedState = stateFileText();
    const int shownBefore = host.paths.size();
    c.breakIt();
    clock().advance(120s);
    if (c.trickles) {
      for (int half = 0; half < 2; ++half) {
        const int before = trickled.load();
        ASSERT_TRUE(spinUntil([&] { return trickled.load() > before; }));
        clock().advance(30s);
      }
    }
    ASSERT_TRUE(spinUntil([&] { return state->status() != QStringLiteral("Wallpaper active: Place A"); }));
    if (c.status.endsWith(QStringLiteral(": "))) {
      EXPECT_TRUE(state->status().startsWith(c.status)) << state->status().toStdString();
    } else {
      EXPECT_EQ(state->status(), c.status);
    }
    EXPECT_TRUE(state->wallpaperMode());
    EXPECT_EQ(state->nextRefreshAt(), clock().now() + 120s);
    EXPECT_EQ(stateFileText(), savedState);
    // The picture on the desktop is the last good one: nothing undecodable went up.
    ASSERT_FALSE(host.shown.isEmpty());
    EXPECT_EQ(host.shown.last(), c.lastShown);
    EXPECT_LE(host.paths.size(), shownBefore + 1);

    servePicture("/a.jpg");
    host.refusal.reset();
    if (QFileInfo(movedAway).isDir()) {
      QFile::remove(dataDir);
      ASSERT_TRUE(QDir().rename(movedAway, dataDir));
    }
    clock().advance(120s);
    ASSERT_TRUE(spinUntil([&] { return state->status() == QStringLiteral("Wallpaper active: Place A"); }));
    EXPECT_EQ(state->nextRefreshAt(), clock().now() + 120s);
  }
}

// Wallpaper mode left on, and the desktop refuses the picture at start: the refusal is the
// status at once and stays there when the preview arrives, until the next outcome.
TEST_F(RefreshCycle, ARefusalAtStartStaysTheStatusUntilTheNextOutcome) {
  QTemporaryDir work;
  testing::writeBytes(work.path() + QStringLiteral("/assets/webcams.json"),
                      QStringLiteral(R"([{"location":"Place A","uri":"%1"}])").arg(server.url("/a.jpg")).toUtf8());
  const QString oldCwd = QDir::currentPath();
  QDir::setCurrent(work.path());
  testing::writeBytes(AppState::stateFile(), R"({"wallpaper_active":true})");
  host.refusal = QStringLiteral("xfconf is not running");
  // Said once, in the desktop's words.
  const QString refused = QStringLiteral("Could not set the wallpaper: xfconf is not running");

  AppState started;
  runTask(started.init());
  QDir::setCurrent(oldCwd);
  EXPECT_TRUE(spinUntil([&] { return started.status() == refused; }, 5s)) << started.status().toStdString();
  // The preview's download ends after the refusal: it does not cover it.
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") >= 1 && started.currentFile().has_value(); }, 5s));
  settle();
  EXPECT_EQ(started.status(), refused);
  EXPECT_TRUE(started.wallpaperMode());  // the user's choice stays; the next refresh tries again

  host.refusal.reset();
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return started.status().startsWith(QStringLiteral("Wallpaper active: ")); }, 5s))
      << started.status().toStdString();
  EXPECT_EQ(started.wallpaperFailure(), std::nullopt);
}

TEST_F(RefreshCycle, AFirstPictureThatFailsLeavesWallpaperModeOff) {
  host.refusal = QStringLiteral("No display available to set a wallpaper on");
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("Could not set the wallpaper: no display available to set a wallpaper on"));
  EXPECT_FALSE(state->wallpaperMode());
  EXPECT_FALSE(state->busy());
  EXPECT_EQ(label(), std::nullopt);
  EXPECT_EQ(testing::fieldsOf(*state).refreshTimer, nullptr);
  EXPECT_FALSE(stateFileText().contains(QStringLiteral("\"wallpaper_active\":true")));
}

TEST_F(RefreshCycle, StoppingWhileARefreshAppliesLetsItFinishButSchedulesNothing) {
  runTask(state->toggleWallpaper());
  host.hold = true;
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");  // a new picture to set
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return host.held.size() == 1; }));
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper mode stopped"));
  EXPECT_EQ(label(), std::nullopt);

  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return state->status() == QStringLiteral("Wallpaper active: Place A"); }));
  EXPECT_FALSE(state->wallpaperMode());
  EXPECT_EQ(state->nextRefreshAt(), std::nullopt);
  EXPECT_TRUE(testing::fieldsOf(*state).refreshTimer == nullptr || !testing::fieldsOf(*state).refreshTimer->isActive());
  clock().advance(10min);
  settle();
  EXPECT_EQ(label(), std::nullopt);
  EXPECT_EQ(server.requestCount("/a.jpg"), 2);
}

TEST_F(RefreshCycle, WakingAfterSleepingPastTheRefreshRefreshesAtOnce) {
  runTask(state->toggleWallpaper());
  clock().advance(30s);
  // The computer sleeps for ten minutes: wall time moves, elapsed-time timers do not.
  clock().jumpWallClock(10min);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 0:00"));         // never a time that has passed
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");  // the camera moved on meanwhile
  clock().advance(1s);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  ASSERT_TRUE(spinUntil([&] { return state->nextRefreshAt() == clock().now() + 120s; }));
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));
  // The refresh that the slept timer still owed is gone: one refresh per 120 s from here.
  clock().advance(119s);
  settle();
  EXPECT_EQ(server.requestCount("/a.jpg"), 2);
  clock().advance(1s);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") == 3; }));
}

TEST_F(RefreshCycle, AWallClockSetBackNeitherStretchesTheCountdownNorDelaysTheRefresh) {
  runTask(state->toggleWallpaper());
  clock().advance(30s);
  clock().jumpWallClock(-5h);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 1:30"));
  clock().advance(1s);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 1:29"));
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");
  clock().advance(89s);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") == 2; }));
  ASSERT_TRUE(spinUntil([&] { return state->nextRefreshAt() == clock().now() + 120s; }));
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));
}

TEST_F(RefreshCycle, WakingFromSleepRefreshesAtOnceInWallpaperModeOnly) {
  state->watchScreensAndSleep();
  ASSERT_TRUE(power->listener);
  runTask(state->toggleWallpaper());
  EXPECT_EQ(server.requestCount("/a.jpg"), 1);
  clock().advance(30s);
  serveBytes("/a.jpg", testing::makeJpeg(1920, 1080), "image/jpeg");  // the camera moved on meanwhile
  power->listener();
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  // The countdown starts again from the wake-up.
  ASSERT_TRUE(spinUntil([&] { return state->nextRefreshAt() == clock().now() + 120s; }));
  clock().advance(119s);
  settle();
  EXPECT_EQ(server.requestCount("/a.jpg"), 2);
  clock().advance(1s);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") == 3; }));

  state->stopWallpaperDaemon();
  power->listener();
  settle();
  EXPECT_EQ(server.requestCount("/a.jpg"), 3);
  EXPECT_EQ(label(), std::nullopt);
}

TEST_F(RefreshCycle, WithAiTheRefreshLeavesTheCycleToThePipelineAndIsReArmedWhenItWouldStall) {
  // The fills the pipeline starts stay at their upload to a ComfyUI server that never
  // answers (an upload has no time limit), so none ends in this test.
  server.post("/upload/image", [this](const httplib::Request&, httplib::Response&) { server.holdUntilStopped(); });
  testing::fieldsOf(*state).aiPipeline.configure(server.url(""), std::chrono::minutes(60), {});
  testing::fieldsOf(*state).aspectFillOn = true;
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active (waiting for AI...): Place A"));
  EXPECT_TRUE(state->wallpaperMode());
  // No AI picture yet: the plain one holds the desktop meanwhile.
  ASSERT_EQ(host.shown.size(), 1);
  EXPECT_EQ(host.shown[0], picture);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/upload/image") == 1; }));
  clock().advance(1s);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 1:59"));

  // A generation of the current location and monitor still runs: try again in 60 s.
  testing::fieldsOf(*state).aiPipeline.setJob(state->nodeKey(AiVariant::fill),
                                              AiJob{AiVariant::fill, {}, 0, true, {}, {}, {}, {}, {}});
  clock().advance(119s);
  settle();
  EXPECT_EQ(state->nextRefreshAt(), clock().now() + 60s);
  // Only the plain picture, which the fill that the waiting apply kicked off works on too.
  EXPECT_EQ(server.requestCount("/a.jpg"), 1);

  // None runs: the refresh hands over to the pipeline and arms nothing itself.
  testing::fieldsOf(*state).aiPipeline.removeJob(state->nodeKey(AiVariant::fill));
  clock().advance(60s);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/upload/image") == 2; }));
  EXPECT_TRUE(testing::fieldsOf(*state).refreshTimer == nullptr || !testing::fieldsOf(*state).refreshTimer->isActive());
  clock().advance(30s);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 0:00"));

  // The pipeline's generation ended for a key that is no longer current: the cycle goes on.
  testing::fieldsOf(*state).aiPipeline.setJob(state->nodeKey(AiVariant::fill),
                                              AiJob{AiVariant::fill, {}, 0, true, {}, {}, {}, {}, {}});
  state->ensureRefreshPending();  // a current generation will re-arm it itself
  EXPECT_EQ(label(), QStringLiteral("Next picture in 0:00"));
  testing::fieldsOf(*state).aiPipeline.removeJob(state->nodeKey(AiVariant::fill));
  state->ensureRefreshPending();
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));
  state->ensureRefreshPending();  // at most one timer
  EXPECT_EQ(state->nextRefreshAt(), clock().now() + 120s);

  runTask(state->toggleWallpaper());
  state->ensureRefreshPending();
  EXPECT_EQ(testing::fieldsOf(*state).refreshTimer, nullptr);
  EXPECT_EQ(label(), std::nullopt);
}

TEST_F(RefreshCycle, SelectingPreviewsAndPutsTheNewPlaceUpInWallpaperMode) {
  // Nothing happens for the current index or one outside the list.
  for (int index : {0, -1, 2, 99}) state->select(index);
  EXPECT_EQ(state->status(), QStringLiteral("Loading webcams…"));
  EXPECT_EQ(notifications, 0);
  EXPECT_FALSE(QFileInfo::exists(AppState::stateFile()));

  state->select(1);
  EXPECT_EQ(state->status(), QStringLiteral("Selected: Place B"));
  EXPECT_EQ(notifications, 1);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"selected_uri\":\"") + state->webcams()[1].uri));
  ASSERT_TRUE(spinUntil([&] { return state->status() == QStringLiteral("Preview updated: Place B"); }));
  EXPECT_EQ(state->currentFile(), cacheFile(1));

  // A failed preview says so and leaves the preview as it was.
  serveBytes("/a.jpg", "gone", "text/plain", 404);
  state->select(0);
  const auto previewBefore = state->currentFile();
  ASSERT_TRUE(spinUntil([&] { return state->status().contains(QStringLiteral("no new picture from")); }));
  EXPECT_EQ(state->status(), QStringLiteral("The server answered 404 Not Found: no new picture from Place A"));
  // The address stays in the full text, for copying.
  EXPECT_EQ(state->fullStatus(), state->status() + QStringLiteral("\nFailed to download ") + state->webcams()[0].uri +
                                     QStringLiteral(": the server answered 404 Not Found"));
  EXPECT_EQ(state->currentFile(), previewBefore);

  // In wallpaper mode a new selection goes up at once, freshly downloaded.
  runTask(state->toggleWallpaper());  // fails: A's webcam is down
  servePicture("/a.jpg");
  runTask(state->toggleWallpaper());
  ASSERT_TRUE(state->wallpaperMode());
  const int bRequests = server.requestCount("/b.jpg");
  state->select(1);
  ASSERT_TRUE(
      spinUntil([&] { return !host.paths.isEmpty() && host.shown.last() == picture && host.paths.size() == 2; }));
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/b.jpg") >= bRequests + 1; }));

  // A new place that fails while wallpaper mode is on: the status says the desktop did not
  // change, so no one takes the old picture for the new place.
  serveBytes("/a.jpg", "", "text/plain", 503);
  const int shownBefore = host.paths.size();
  state->select(0);
  ASSERT_TRUE(spinUntil([&] { return state->status().contains(QStringLiteral("still shows")); }));
  EXPECT_EQ(state->status(), QStringLiteral("The server answered 503 Service Unavailable: no new picture from Place A. "
                                            "The desktop still shows Place B"));
  EXPECT_EQ(host.paths.size(), shownBefore);
}

// Offline, the app says so instead of blaming the webcam, wallpaper mode still goes on with
// the picture it has, and the network's return brings a new picture at once.
TEST_F(RefreshCycle, OfflineIsSaidAsOfflineAndTheNetworksReturnRefreshesAtOnce) {
  auto network = std::make_shared<FakeNetwork>();
  platformServices().network = network;
  state->watchScreensAndSleep();
  runTask(state->refreshPreview());
  ASSERT_EQ(state->status(), QStringLiteral("Preview updated: Place A"));

  // The network goes; the webcam cannot be reached (a closed port stands for it).
  QString unreachable;
  {
    testing::HttpTestServer gone;
    unreachable = gone.url("/a.jpg");
  }
  const QString reachable = state->webcams()[0].uri;
  testing::fieldsOf(*state).webcams[0].uri = unreachable;
  network->set(false);
  const QString offline = QStringLiteral("You are offline: the picture will refresh when the network is back");
  EXPECT_EQ(state->status(), offline);

  runTask(state->toggleWallpaper());
  EXPECT_TRUE(state->wallpaperMode());
  ASSERT_EQ(host.paths.size(), 1);
  EXPECT_EQ(host.shown.last(), picture);  // the cached picture went up
  EXPECT_EQ(state->status(), offline);

  // The refresh at 120 s fails the same way and says the same.
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return state->nextRefreshAt() == clock().now() + 120s; }));
  EXPECT_EQ(state->status(), offline);
  EXPECT_EQ(host.shown.last(), picture);

  // Back online: a new picture at once, not at the end of the countdown.
  testing::fieldsOf(*state).webcams[0].uri = reachable;
  const int requests = server.requestCount("/a.jpg");
  const int shown = host.paths.size();
  network->set(true);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/a.jpg") > requests && host.paths.size() > shown; }));
  ASSERT_TRUE(spinUntil([&] { return state->status() == QStringLiteral("Wallpaper active: Place A"); }));
  platformServices().network.reset();
}

TEST_F(RefreshCycle, PreviewPicksThePreferredAiResultThenTheCachedPicture) {
  const Webcam a = state->webcams()[0];
  const QString fill = state->variantFile(a, AiVariant::fill);
  const QString upsample = state->variantFile(a, AiVariant::upsample);
  const QString cache = cacheFile(0);
  struct Case {
    bool upsampleOn, fillOn;
    QStringList present;
    std::optional<QString> shown;
  } cases[] = {
      {false, false, {cache, fill, upsample}, cache},
      {false, false, {}, std::nullopt},
      {false, true, {cache, fill}, fill},
      {false, true, {cache, upsample}, cache},  // the fill preference never shows an upsample
      {true, true, {cache, fill, upsample}, upsample},
      {true, true, {cache, fill}, fill},
      {true, true, {cache}, cache},
  };
  for (const Case& c : cases) {
    for (const QString& f : {cache, fill, upsample}) QFile::remove(f);
    for (const QString& f : c.present) {
      QDir().mkpath(QFileInfo(f).absolutePath());
      QFile out(f);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    testing::fieldsOf(*state).upsampleOn = c.upsampleOn;
    testing::fieldsOf(*state).aspectFillOn = c.fillOn;
    testing::fieldsOf(*state).currentFile = QStringLiteral("/previous");
    state->showCurrentPreview();
    EXPECT_EQ(state->currentFile(), c.shown) << c.upsampleOn << c.fillOn << c.present.join(',').toStdString();
  }
  testing::fieldsOf(*state).webcams.clear();
  testing::fieldsOf(*state).currentFile = QStringLiteral("/previous");
  state->showCurrentPreview();
  EXPECT_EQ(state->currentFile(), QStringLiteral("/previous"));
  // With no locations the toggle does nothing at all.
  runTask(state->toggleWallpaper());
  EXPECT_EQ(notifications, 0);
  EXPECT_FALSE(state->busy());
}

}  // namespace
}  // namespace quorvel
