// The AI pipeline end to end inside the process: real webcam downloads and a fake ComfyUI
// server over loopback, real files, a host that answers the wallpaper channel, and virtual
// time for the poll pauses, the refresh cycle and the switch debounce.
#include <gtest/gtest.h>
#include <QDir>
#include <QScopeGuard>

#include "app/ai/comfyui/client.h"
#include "app/ai/plan.h"
#include "app/models/sun.h"
#include "app/services/plausible_analytics.h"
#include "imaging/errors.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/fixtures/wallpaper_cycle_fixture.h"
#include "tests/support/app_state_access.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::FakeComfyUiServer;
using testing::readFileBytes;
using testing::runTask;
using testing::spinUntil;
using testing::writeFileBytes;

constexpr unsigned kFillColour = 0xC04020;
constexpr unsigned kUpsampleColour = 0x2040C0;

// The usage-event collector. The port is fixed, so each test process takes a loopback
// address of its own: tests run side by side in separate processes.
class EventCollector {
 public:
  EventCollector() : oldHost_(qgetenv("QUORVEL_ANALYTICS_HOST")) {
    const qint64 pid = QCoreApplication::applicationPid();
    address_ = "127.78." + std::to_string((pid >> 7) & 0xff) + "." + std::to_string((pid & 0x7f) + 1);
    qputenv("QUORVEL_ANALYTICS_HOST", QByteArray::fromStdString(address_));
    server_.Post("/api/event", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      names_.push_back(Json::parse(req.body).value("name", std::string()));
      res.status = 202;
    });
    if (server_.bind_to_port(address_, PlausibleAnalytics::kPort)) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
  }
  ~EventCollector() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    qputenv("QUORVEL_ANALYTICS_HOST", oldHost_);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  QByteArray oldHost_;
  std::string address_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class AiPipeline : public testing::WallpaperCycleTest {
 protected:
  void SetUp() override {
    WallpaperCycleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    events = std::make_unique<EventCollector>();
    oldCwd = QDir::currentPath();
    QDir::setCurrent(home.path());  // no template file but the ones a test writes
    comfy = std::make_unique<FakeComfyUiServer>();
    useServer(*comfy);
    state->addListener([this] {
      if (statuses.isEmpty() || statuses.last() != state->status()) statuses << state->status();
    });
  }
  void TearDown() override {
    WallpaperCycleTest::TearDown();
    events.reset();
    if (!oldCwd.isEmpty()) QDir::setCurrent(oldCwd);
  }
  // A small picture of the generated shape, in a colour that tells fill from upsample.
  void useServer(FakeComfyUiServer& server) {
    server.setOutputProducer([](const Json&, int w, int h) {
      return FakeComfyUiServer::solidPng(w / 8, h / 8, std::max(w, h) == 3840 ? kUpsampleColour : kFillColour);
    });
    testing::fieldsOf(*state).aiPipeline.setClient(
        std::make_shared<ComfyUiService>(server.url(), std::chrono::minutes(60)));
  }

  // Moves virtual time a second at a time and lets loopback replies arrive in between.
  bool advanceUntil(const std::function<bool()>& done, int maxSeconds = 300) {
    for (int i = 0; i < maxSeconds; ++i) {
      if (spinUntil(done, 40ms)) return true;
      clock().advance(1s);
    }
    return done();
  }
  // Moves time until no run is in flight; the moment the last one ended, on the virtual clock
  // (a reply may land while a step of advanceUntil is moving time, so "now" afterwards can be
  // a second later), or nothing when runs are still in flight.
  std::optional<WallTime> advanceUntilRunsEnd() {
    std::optional<WallTime> endedAt;
    if (state->runningAiKeys().isEmpty()) endedAt = clock().now();
    const int watcher = state->addListener([&] {
      if (!endedAt && state->runningAiKeys().isEmpty()) endedAt = clock().now();
    });
    const auto unwatch = qScopeGuard([&] { state->removeListener(watcher); });
    if (!advanceUntil([&] { return state->runningAiKeys().isEmpty(); })) return std::nullopt;
    return endedAt;
  }
  // Lets replies arrive without moving time.
  void settle() {
    spinUntil([] { return false; }, 150ms);
  }

  // Where a result lands: the fake server's pictures are PNGs, kept under their own extension.
  QString aiFile(int webcam, AiVariant v, int monitor) const {
    return AppPaths::dataDir() + QStringLiteral("/ai/") + state->webcams()[webcam].fileName() + QLatin1Char('-') +
           aiVariantInfix(v) + QString::number(monitor) + QStringLiteral(".png");
  }
  // A job's key: the variant, the monitor and the place's address.
  QString jobKey(int webcam, AiVariant v, int monitor) const {
    return aiVariantText(v) + QLatin1Char(':') + QString::number(monitor) + QLatin1Char(':') +
           state->webcams()[webcam].uri;
  }
  void makeAiFile(int webcam, AiVariant v, int monitor, unsigned colour) {
    QDir().mkpath(AppPaths::dataDir() + QStringLiteral("/ai"));
    writeFileBytes(aiFile(webcam, v, monitor), FakeComfyUiServer::solidPng(192, 108, colour));
  }
  static QPair<int, int> sizeOf(const FakeComfyUiServer::Prompt& p) {
    const Json& in = p.graph.at("459:456").at("inputs");
    return {in.at("width").get<int>(), in.at("height").get<int>()};
  }

  QString oldCwd;
  std::unique_ptr<EventCollector> events;
  std::unique_ptr<FakeComfyUiServer> comfy;
  QStringList statuses;
};

TEST_F(AiPipeline, UpsamplePreferredRunsFillThenUpsampleAndPutsTheUpsampleUp) {
  comfy->setPlan({.pollsBeforeDone = 1});  // each run waits one poll pause
  testing::fieldsOf(*state).upsampleOn = testing::fieldsOf(*state).aspectFillOn = true;
  runTask(state->toggleWallpaper());
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active (waiting for AI...): Place A"));
  EXPECT_TRUE(state->aiWorking());
  // Until an AI picture is made, the plain one is on the desktop.
  ASSERT_EQ(host.shown.size(), 1);
  EXPECT_EQ(host.shown[0], picture);
  ASSERT_TRUE(advanceUntil([&] { return host.paths.size() == 2; }));

  const auto prompts = comfy->prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(sizeOf(prompts[0]), qMakePair(1920, 1080));  // the picture's long side, the monitor's shape
  EXPECT_EQ(sizeOf(prompts[1]), qMakePair(3840, 2160));
  for (const auto& p : prompts) {
    EXPECT_EQ(p.graph["459:458"]["inputs"]["seed"], aiSeedFor(state->webcams()[0]));
    EXPECT_EQ(p.graph["461"]["inputs"]["filename_prefix"], "qvl_ajpg");
  }
  // The fill works on the fresh webcam picture, the upsample on the fill's output.
  const auto uploads = comfy->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].bytes, picture);
  EXPECT_EQ(uploads[1].bytes, readFileBytes(aiFile(0, AiVariant::fill, 0)));
  EXPECT_EQ(uploads[1].bytes, FakeComfyUiServer::solidPng(240, 135, kFillColour));

  // Of the AI pictures only the upsample reaches the desktop.
  EXPECT_EQ(host.shown[1], FakeComfyUiServer::solidPng(480, 270, kUpsampleColour));
  EXPECT_EQ(state->currentFile(), aiFile(0, AiVariant::upsample, 0));
  EXPECT_TRUE(statuses.contains(QStringLiteral("AI fill ready, upsample starting: Place A")));
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active: Place A"));
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));

  // The ComfyUI part of each run (at least its one poll pause) is remembered and saved.
  const auto ms = [&](AiVariant v) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(testing::fieldsOf(*state).aiDurations[v]).count();
  };
  EXPECT_GE(ms(AiVariant::fill), 2000);
  EXPECT_GE(ms(AiVariant::upsample), 2000);
  EXPECT_TRUE(stateFileText().contains(QStringLiteral("\"ai_durations_ms\":{\"fill\":%1,\"upsample\":%2}")
                                           .arg(ms(AiVariant::fill))
                                           .arg(ms(AiVariant::upsample))))
      << stateFileText().toStdString();
  EXPECT_TRUE(state->runningAiKeys().isEmpty());
  EXPECT_TRUE(state->aiPipeline().jobs().isEmpty());  // runs that ended well leave nothing behind
  EXPECT_FALSE(state->aiWorking());
  clock().advance(1s);
  EXPECT_EQ(testing::fieldsOf(*state).progressTicker, nullptr);  // gone at the first tick with nothing running
}

// Follow the daylight with AI on: the place shown in the chosen one's night gets its AI
// picture as the chosen one would, its plain picture standing in meanwhile, and the status
// keeps saying why it is shown. Nothing is made for the place in night.
TEST_F(AiPipeline, ThePlaceShownInTheChosenOnesNightGetsItsAiPicture) {
  const sun::SubsolarPoint sun = sun::subsolarPoint(clock().now());
  auto wrap = [](double lng) { return std::fmod(lng + 540.0, 360.0) - 180.0; };
  testing::fieldsOf(*state).webcams[0].lat = -sun.lat;
  testing::fieldsOf(*state).webcams[0].lng = wrap(sun.lng + 180);
  testing::fieldsOf(*state).webcams[1].lat = sun.lat;
  testing::fieldsOf(*state).webcams[1].lng = sun.lng;
  testing::fieldsOf(*state).nightMode = NightMode::followDaylight;
  testing::fieldsOf(*state).aspectFillOn = true;
  runTask(state->toggleWallpaper());
  EXPECT_TRUE(state->status().startsWith(QStringLiteral("Night in Place A: showing Place B")))
      << state->status().toStdString();
  ASSERT_EQ(host.shown.size(), 1);  // B's plain picture stands in
  ASSERT_TRUE(advanceUntil([&] { return host.shown.size() == 2; }));
  EXPECT_EQ(host.shown[1], FakeComfyUiServer::solidPng(240, 135, kFillColour));
  EXPECT_EQ(readFileBytes(aiFile(1, AiVariant::fill, 0)), FakeComfyUiServer::solidPng(240, 135, kFillColour));
  EXPECT_FALSE(QFileInfo::exists(aiFile(0, AiVariant::fill, 0)));
  EXPECT_EQ(comfy->prompts().size(), 1u);
  EXPECT_TRUE(state->status().startsWith(QStringLiteral("Night in Place A: showing Place B")))
      << state->status().toStdString();
  EXPECT_EQ(state->selectedIndex(), 0);
  EXPECT_EQ(state->currentDesktopSource(), std::optional<QString>(aiFile(1, AiVariant::fill, 0)));
}

TEST_F(AiPipeline, EveryRefreshWithFillOnGeneratesAFreshFillAndAppliesIt) {
  testing::fieldsOf(*state).aspectFillOn = true;
  runTask(state->toggleWallpaper());
  // The plain picture first, then the fill made from that very download.
  ASSERT_TRUE(advanceUntil([&] { return host.paths.size() == 2; }));
  EXPECT_EQ(host.shown[0], picture);
  EXPECT_EQ(host.shown[1], FakeComfyUiServer::solidPng(240, 135, kFillColour));
  EXPECT_EQ(server.requestCount("/a.jpg"), 1);
  EXPECT_EQ(state->status(), QStringLiteral("Wallpaper active: Place A"));
  const int downloads = server.requestCount("/a.jpg");

  // The refresh starts the next fill itself and leaves the timer to the pipeline; the fill
  // on the desktop stays until the new one replaces it.
  clock().advance(120s);
  EXPECT_TRUE(testing::fieldsOf(*state).refreshTimer == nullptr || !testing::fieldsOf(*state).refreshTimer->isActive());
  ASSERT_TRUE(advanceUntil([&] { return host.paths.size() == 3; }));
  EXPECT_EQ(server.requestCount("/a.jpg"), downloads + 1);  // downloaded anew
  EXPECT_EQ(comfy->prompts().size(), 2u);
  EXPECT_EQ(label(), QStringLiteral("Next picture in 2:00"));
}

// A failed run says why in words on its switch and in the status; in wallpaper mode the plain
// picture is on the desktop (never nothing) and the cycle goes on.
TEST_F(AiPipeline, AFailedRunIsShownOnItsBoxThePlainPictureStaysUpAndTheCycleGoesOn) {
  const QString templateFile = home.path() + QStringLiteral("/assets/workflows/i2i_qwen_image_2.1.json");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString error;      // the description, or its start when it ends in "…"
    bool plain = true;  // the plain picture could be put up
  } cases[] = {
      {"webcam download fails", [&] { serveBytes("/a.jpg", "gone", "text/plain", 404); },
       QStringLiteral("the webcam picture could not be downloaded: the server answered 404 Not Found"), false},
      {"no client", [&] { testing::fieldsOf(*state).aiPipeline.setClient(nullptr); },
       QStringLiteral("AI not configured")},
      {"execution error", [&] { comfy->setPlan({.outcome = FakeComfyUiServer::Outcome::fail}); },
       QStringLiteral("ComfyUI failed in KSampler: CUDA out of memory")},
      {"server gone", [&] { comfy->stop(); }, QStringLiteral("ComfyUI is not reachable at http://127.0.0.1:…")},
      {"server stops answering while the job runs", [&] { comfy->holdHistory(); },
       QStringLiteral("ComfyUI stopped answering at http://127.0.0.1:…")},
      {"history not JSON", [&] { comfy->setHistoryOverride("<html>502 Bad Gateway</html>"); },
       QStringLiteral("ComfyUI's answer to a poll is not JSON")},
      {"template file with a syntax error",
       [&] {
         QDir().mkpath(QFileInfo(templateFile).absolutePath());
         writeFileBytes(templateFile, "{\"461\": ");
       },
       QStringLiteral("the workflow template is not valid JSON (assets/workflows/i2i_qwen_image_2.1.json: parse "
                      "error…")},
      {"empty result",
       [&] {
         comfy->setViewAnswer(std::pair{200, std::string()});
       },
       QStringLiteral("ComfyUI sent an empty result")},
  };
  testing::fieldsOf(*state).aspectFillOn = true;
  testing::fieldsOf(*state).wallpaperMode = true;
  for (const Case& c : cases) {
    // The last case's downloads are over (a call for the picture joins one under way).
    ASSERT_TRUE(spinUntil([&] { return !testing::fieldsOf(*state).imageCache.downloading(); })) << c.name;
    comfy = std::make_unique<FakeComfyUiServer>();
    useServer(*comfy);
    servePicture("/a.jpg");
    QFile::remove(templateFile);
    c.arrange();
    testing::fieldsOf(*state).refreshTimer.reset();  // as after a refresh that handed over to the pipeline
    testing::fieldsOf(*state).nextRefreshAt.reset();
    state->kickoffVariant();
    const std::optional<WallTime> endedAt = advanceUntilRunsEnd();
    ASSERT_TRUE(endedAt) << c.name;

    const QString error = state->aspectFillError().value_or(QStringLiteral("<none>"));
    if (c.error.endsWith(QStringLiteral("…")))
      EXPECT_TRUE(error.startsWith(c.error.chopped(1))) << c.name << ": " << error.toStdString();
    else
      EXPECT_EQ(error, c.error) << c.name;
    const QString shown = c.plain ? QStringLiteral(" \u2014 showing the plain picture") : QString();
    // The plain picture goes up as the run ends; the status keeps the limit, suffix and all.
    const QString start =
        QStringLiteral("AI fill failed: ") + (error.endsWith(QStringLiteral("…")) ? error.left(60) : error);
    EXPECT_TRUE(spinUntil([&] { return state->status().startsWith(start) && state->status().endsWith(shown); }))
        << c.name << ": " << state->status().toStdString();
    EXPECT_LE(state->status().size(), kMaxSentence) << c.name;
    EXPECT_EQ(state->upsampleError(), std::nullopt) << c.name;
    if (c.plain) {
      ASSERT_FALSE(host.shown.isEmpty()) << c.name;
      EXPECT_EQ(host.shown.last(), picture) << c.name;
    } else {
      EXPECT_TRUE(host.paths.isEmpty()) << c.name;
    }
    EXPECT_FALSE(QFile::exists(aiFile(0, AiVariant::fill, 0))) << c.name;
    // Wallpaper mode keeps its cycle: the next refresh retries in 120 s.
    EXPECT_EQ(state->nextRefreshAt(), *endedAt + 120s) << c.name;
  }
  // The same picture for the same screens is not handed to the desktop again.
  EXPECT_EQ(host.paths.size(), 1);
}

TEST_F(AiPipeline, AnUpsampleWithoutItsFillFailsAndCanStartAgain) {
  testing::fieldsOf(*state).upsampleOn = testing::fieldsOf(*state).aspectFillOn = true;
  const QString missing = state->variantFile(state->webcams()[0], AiVariant::fill);
  for (int attempt = 0; attempt < 2; ++attempt) {
    state->startNode(state->webcams()[0], AiVariant::upsample);
    ASSERT_TRUE(advanceUntil([&] { return state->runningAiKeys().isEmpty(); }));
    EXPECT_EQ(state->upsampleError(), QStringLiteral("AI upsample input missing: ") + missing);
    EXPECT_EQ(state->status(), QStringLiteral("AI upsample failed: AI upsample input missing: ") + missing);
  }
  EXPECT_TRUE(comfy->uploads().empty());
}

TEST_F(AiPipeline, TheKickoffStartsOnlyWhatThePreferredVariantStillNeeds) {
  // Events of earlier tests still on their way are not this test's.
  ASSERT_TRUE(spinUntil([] { return PlausibleAnalytics::instance().pendingSends() == 0; }));
  const std::size_t earlierEvents = events->names().size();
  // Both switches off: nothing.
  state->kickoffVariant();
  settle();
  EXPECT_TRUE(state->runningAiKeys().isEmpty());

  // The fill is there: the upsample starts at once, from the fill file.
  testing::fieldsOf(*state).upsampleOn = testing::fieldsOf(*state).aspectFillOn = true;
  makeAiFile(0, AiVariant::fill, 0, kFillColour);
  state->kickoffVariant();
  ASSERT_TRUE(advanceUntil([&] { return state->runningAiKeys().isEmpty(); }));
  ASSERT_EQ(comfy->prompts().size(), 1u);
  EXPECT_EQ(sizeOf(comfy->prompts()[0]), qMakePair(3840, 2160));
  EXPECT_EQ(comfy->uploads()[0].bytes, FakeComfyUiServer::solidPng(192, 108, kFillColour));
  EXPECT_EQ(state->status(), QStringLiteral("AI upsample ready: Place A"));
  EXPECT_EQ(state->currentFile(), aiFile(0, AiVariant::upsample, 0));
  EXPECT_TRUE(host.paths.isEmpty());  // wallpaper mode is off

  // Both there: nothing more to do.
  state->kickoffVariant();
  settle();
  EXPECT_TRUE(state->runningAiKeys().isEmpty());

  // A running fill blocks its upsample, and a second start of a running node does nothing.
  state->select(1);
  comfy->setPlan({.outcome = FakeComfyUiServer::Outcome::never});
  ASSERT_TRUE(advanceUntil([&] { return comfy->prompts().size() == 2; }));
  EXPECT_EQ(state->currentGenKey(), jobKey(1, AiVariant::fill, 0));
  // Each node that started reported its usage event.
  ASSERT_TRUE(spinUntil([&] { return events->names().size() == earlierEvents + 2; }));
  const auto names = events->names();
  EXPECT_EQ(std::vector<std::string>(names.begin() + long(earlierEvents), names.end()),
            (std::vector<std::string>{"ai_upsample", "ai_fill"}));
  state->kickoffVariant();
  state->startNode(state->webcams()[1], AiVariant::fill);
  clock().advance(5s);
  settle();
  EXPECT_EQ(comfy->uploads().size(), 2u);
  EXPECT_EQ(state->runningAiKeys(), QStringList{jobKey(1, AiVariant::fill, 0)});
  EXPECT_EQ(events->names().size(), earlierEvents + 2);  // not even the event
}

TEST_F(AiPipeline, QueuePositionAndProgressFollowTheCurrentRun) {
  comfy->pauseWorker();
  comfy->addForeignPrompts(2);
  testing::fieldsOf(*state).aspectFillOn = true;
  testing::fieldsOf(*state).aiDurations[AiVariant::fill] = 100s;
  state->kickoffVariant();
  const WallTime started = clock().now();
  EXPECT_EQ(state->aiQueuePosition(), std::nullopt);  // before the first poll
  ASSERT_TRUE(advanceUntil([&] { return state->aiQueuePosition().has_value(); }));
  EXPECT_EQ(state->aiQueuePosition(), 3);
  comfy->takeNext();
  ASSERT_TRUE(advanceUntil([&] { return state->aiQueuePosition() == 2; }, 10));
  comfy->takeNext();
  comfy->takeNext();  // ours runs
  ASSERT_TRUE(advanceUntil([&] { return state->aiQueuePosition() == 0; }, 10));
  const double elapsed = std::chrono::duration<double>(clock().now() - started).count();
  EXPECT_DOUBLE_EQ(*state->aiProgress(), elapsed / 100);
  EXPECT_TRUE(state->aspectFillWorking());

  comfy->resumeWorker();
  comfy->finishRunning();
  ASSERT_TRUE(advanceUntil([&] { return state->runningAiKeys().isEmpty(); }));
  EXPECT_EQ(state->aiQueuePosition(), std::nullopt);
  EXPECT_EQ(state->aiProgress(), std::nullopt);
  EXPECT_FALSE(state->aiWorking());
}

TEST_F(AiPipeline, SwitchChangesWithinFiveSecondsLeadToOneKickoff) {
  state->setAiAspectFill(true);
  clock().advance(2s);
  state->setAiAspectFill(false);
  clock().advance(2s);
  state->setAiAspectFill(true);
  clock().advance(4900ms);
  settle();
  EXPECT_EQ(server.requestCount("/a.jpg"), 0);  // nothing started yet
  clock().advance(100ms);
  ASSERT_TRUE(spinUntil([&] { return comfy->uploads().size() == 1; }));
  ASSERT_TRUE(advanceUntil([&] { return state->runningAiKeys().isEmpty(); }));
  clock().advance(20s);
  settle();
  EXPECT_EQ(comfy->uploads().size(), 1u);
}

// A chained upsample belongs to its fill's location and monitor, even when the user has
// moved on while the fill ran: its result never lands under another location's or
// monitor's name, and nothing of it reaches the desktop.
TEST_F(AiPipeline, AChainedUpsampleStaysWithItsFillsLocationAndMonitor) {
  testing::fieldsOf(*state).monitors = {QSizeF(1920, 1080), QSizeF(1080, 1920)};
  testing::fieldsOf(*state).upsampleOn = testing::fieldsOf(*state).aspectFillOn = true;
  // Place A's upsample exists, so wallpaper mode starts with it; B's exists for both monitors.
  makeAiFile(0, AiVariant::upsample, 0, 0x111111);
  makeAiFile(1, AiVariant::upsample, 0, 0x222222);
  makeAiFile(0, AiVariant::upsample, 1, 0x333333);
  runTask(state->toggleWallpaper());
  ASSERT_EQ(host.paths.size(), 1);

  // The refresh starts a fill for A on monitor 0, which waits in the server's queue.
  comfy->pauseWorker();
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return comfy->prompts().size() == 1; }));
  EXPECT_EQ(state->currentGenKey(), jobKey(0, AiVariant::fill, 0));

  // Meanwhile the user moves to B (its result goes up at once), back, and to monitor 1.
  state->select(1);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  settle();
  const QByteArray bOnMonitor0 = readFileBytes(aiFile(1, AiVariant::upsample, 0));
  state->select(0);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 3; }));
  settle();
  state->setMonitorIndex(1);
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 4; }));
  settle();
  state->select(1);  // B has no result for monitor 1: its own fill starts
  ASSERT_TRUE(spinUntil([&] { return comfy->prompts().size() == 2; }));
  settle();
  const int shownBefore = int(host.paths.size());
  const int statusesBefore = int(statuses.size());

  comfy->resumeWorker();
  ASSERT_TRUE(advanceUntil([&] {
    return !state->aiRunning(jobKey(0, AiVariant::fill, 0)) && !state->aiRunning(jobKey(0, AiVariant::upsample, 0));
  }));
  // The upsample worked on A's monitor-0 fill, at monitor 0's shape, into A's monitor-0 file.
  const auto prompts = comfy->prompts();
  std::vector<QPair<int, int>> sizes;
  for (const auto& p : prompts) sizes.push_back(sizeOf(p));
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], qMakePair(1920, 1080));  // A's fill, monitor 0
  EXPECT_TRUE(std::count(sizes.begin(), sizes.end(), qMakePair(3840, 2160)) == 1);
  EXPECT_EQ(readFileBytes(aiFile(0, AiVariant::upsample, 0)), FakeComfyUiServer::solidPng(480, 270, kUpsampleColour));
  EXPECT_EQ(readFileBytes(aiFile(0, AiVariant::fill, 0)), FakeComfyUiServer::solidPng(240, 135, kFillColour));
  EXPECT_EQ(readFileBytes(aiFile(1, AiVariant::upsample, 0)), bOnMonitor0);
  EXPECT_EQ(readFileBytes(aiFile(0, AiVariant::upsample, 1)), FakeComfyUiServer::solidPng(192, 108, 0x333333));
  EXPECT_EQ(state->aiPipeline().job(jobKey(0, AiVariant::upsample, 0)), nullptr);
  // Nothing of A's run reached the screen or the status line.
  for (const QString& text : statuses.mid(statusesBefore))
    EXPECT_FALSE(text.contains(QStringLiteral("Place A"))) << text.toStdString();
  EXPECT_FALSE(std::any_of(host.shown.begin() + shownBefore, host.shown.end(), [](const QByteArray& b) {
    return b == FakeComfyUiServer::solidPng(480, 270, kUpsampleColour);
  }));
}

// When the user moves on while the refresh's own generation runs and nothing else will end
// for the new selection, the cycle is re-armed as that generation ends.
TEST_F(AiPipeline, AGenerationEndingForAnotherPlaceReArmsTheCycle) {
  testing::fieldsOf(*state).aspectFillOn = true;
  makeAiFile(0, AiVariant::fill, 0, 0x111111);
  makeAiFile(1, AiVariant::fill, 0, 0x222222);
  runTask(state->toggleWallpaper());
  comfy->pauseWorker();
  clock().advance(120s);
  ASSERT_TRUE(spinUntil([&] { return comfy->prompts().size() == 1; }));
  EXPECT_TRUE(testing::fieldsOf(*state).refreshTimer == nullptr || !testing::fieldsOf(*state).refreshTimer->isActive());
  // B's preview downloads beside its wallpaper, and each sets the status when it ends, in
  // either order on a busy machine: wait for both, then take the status they left.
  bool previewDone = false;
  const int watcher = state->addListener([&] {
    if (state->status().startsWith(QStringLiteral("Preview updated: "))) previewDone = true;
  });
  const auto unwatch = qScopeGuard([&] { state->removeListener(watcher); });
  state->select(1);  // B's fill exists: nothing starts for it
  ASSERT_TRUE(spinUntil([&] { return host.paths.size() == 2; }));
  ASSERT_TRUE(spinUntil([&] { return previewDone; })) << state->status().toStdString();
  settle();
  EXPECT_EQ(label(), QStringLiteral("Next picture in 0:00"));
  const QString status = state->status();

  comfy->resumeWorker();
  const std::optional<WallTime> endedAt = advanceUntilRunsEnd();
  ASSERT_TRUE(endedAt);
  EXPECT_EQ(state->nextRefreshAt(), *endedAt + 120s);
  EXPECT_EQ(state->status(), status);  // A's result changed nothing
  EXPECT_EQ(state->currentFile(), aiFile(1, AiVariant::fill, 0));
  EXPECT_EQ(host.paths.size(), 2);
}

// A job belongs to its place's address, not to its position in the list: the user removes
// one of their places ahead of it while it runs, and the job keeps its place (its ring, its
// result), handing nothing to the place that comes to its old position.
TEST_F(AiPipeline, AJobStaysWithItsPlaceWhenThePlacesListChangesMeanwhile) {
  servePicture("/x.jpg");
  servePicture("/y.jpg");
  testing::fieldsOf(*state).shippedWebcams = {state->webcams()[0]};
  testing::fieldsOf(*state).webcams = state->shippedWebcams();
  const Webcam x{QStringLiteral("Place X"), server.url("/x.jpg")};
  ASSERT_EQ(state->addOwnWebcam(x), std::nullopt);
  ASSERT_EQ(state->addOwnWebcam(Webcam{QStringLiteral("Place B"), server.url("/b.jpg")}), std::nullopt);
  ASSERT_EQ(state->webcams().size(), 3);
  testing::fieldsOf(*state).aspectFillOn = true;
  comfy->pauseWorker();
  state->select(2);  // Place B: its fill waits in the server's queue
  ASSERT_TRUE(advanceUntil([&] { return comfy->prompts().size() == 1; }, 10));
  EXPECT_TRUE(state->aspectFillWorking());

  ASSERT_EQ(state->removeOwnWebcam(x.uri), std::nullopt);
  ASSERT_EQ(state->selectedIndex(), 1);
  EXPECT_TRUE(state->aspectFillWorking());  // still B's, now at position 1
  // A new place takes B's old position: B's job is not its job.
  ASSERT_EQ(state->addOwnWebcam(Webcam{QStringLiteral("Place Y"), server.url("/y.jpg")}), std::nullopt);
  EXPECT_EQ(state->webcams()[2].label(), QStringLiteral("Place Y"));
  EXPECT_TRUE(state->aspectFillWorking());

  comfy->resumeWorker();
  ASSERT_TRUE(advanceUntilRunsEnd());
  EXPECT_EQ(state->aspectFillError(), std::nullopt);
  EXPECT_EQ(state->status(), QStringLiteral("AI fill ready: Place B"));
  EXPECT_EQ(state->currentFile(), aiFile(1, AiVariant::fill, 0));
  EXPECT_TRUE(QFile::exists(aiFile(1, AiVariant::fill, 0)));
  EXPECT_FALSE(QFile::exists(aiFile(2, AiVariant::fill, 0)));
}

TEST_F(AiPipeline, ServerFailuresReachTheSwitchAsShortSentencesAndThePopupInFull) {
  Json lacking = FakeComfyUiServer::defaultObjectInfo();
  for (const char* custom : {"SaveImageAdvanced", "ComfySwitchNode", "QwenImage21Cache", "TextEncodeQwenImage21"})
    lacking.erase(custom);
  for (const char* loader : {"UNETLoader", "CLIPLoader", "VAELoader"})
    for (auto& [name, choices] : lacking[loader]["input"]["required"].items())
      if (name.find("_name") != std::string::npos) choices = Json::parse("[[]]");
  const std::string refusal =
      R"({"error": {"type": "invalid_prompt", "message": "Cannot execute because node SaveImageAdvanced does not exist.", "details": "Node ID '#461'", "extra_info": {}}, "node_errors": []})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString error;  // on the switch
    QString popup;  // the status line's popup, or its start when it ends in "…"
  } cases[] = {
      {"a stock server without the workflow's nodes and models", [&] { comfy->setObjectInfo(200, lacking.dump()); },
       QStringLiteral("Server lacks SaveImageAdvanced and 3 more nodes, 3 models \u2014 details in Settings"),
       QStringLiteral("AI fill failed: This server cannot run the AI workflow: missing nodes SaveImageAdvanced, "
                      "ComfySwitchNode, QwenImage21Cache, TextEncodeQwenImage21; missing models "
                      "qwen_image_2.1_int8_convrot.safetensors (UNETLoader), qwen3vl_8b_int8_convrot.safetensors "
                      "(CLIPLoader), qwen_image_2.1_vae_bf16.safetensors (VAELoader)")},
      {"a server without a node list refuses the prompt",
       [&] {
         comfy->setObjectInfo(404, "404: Not Found");
         comfy->setPromptRejection(std::pair{400, Json::parse(refusal)});
       },
       QStringLiteral(
           "ComfyUI refused the workflow: Cannot execute because node SaveImageAdvanced does not exist (node #461)"),
       QStringLiteral("AI fill failed: ComfyUI queue failed: 400 - {\"error\":{\"type\":\"invalid_prompt\"…")},
  };
  testing::fieldsOf(*state).aspectFillOn = true;
  for (const Case& c : cases) {
    comfy = std::make_unique<FakeComfyUiServer>();
    useServer(*comfy);
    c.arrange();
    state->kickoffVariant();
    ASSERT_TRUE(advanceUntilRunsEnd()) << c.name;
    EXPECT_EQ(state->aspectFillError(), c.error) << c.name;
    EXPECT_EQ(state->status(), QStringLiteral("AI fill failed: ") + c.error) << c.name;
    EXPECT_LE(state->status().size(), kMaxSentence) << c.name;
    const QString popup = state->statusPopupText();
    if (c.popup.endsWith(QStringLiteral("…")))
      EXPECT_TRUE(popup.startsWith(c.popup.chopped(1))) << c.name << ": " << popup.toStdString();
    else
      EXPECT_EQ(popup, c.popup) << c.name;
    EXPECT_TRUE(comfy->uploads().empty() || c.popup.contains(QStringLiteral("queue failed"))) << c.name;
  }
  // A new status leaves the old detail behind.
  testing::fieldsOf(*state).status = QStringLiteral("Wallpaper active: Place A");
  EXPECT_EQ(state->statusPopupText(), state->status());
}

TEST_F(AiPipeline, TheRingShowsTheServersOwnStepsWhileTheSocketReportsThem) {
  comfy = std::make_unique<FakeComfyUiServer>(/*webSocket=*/true);
  useServer(*comfy);
  comfy->setPlan({.pollsBeforeDone = 3});
  testing::fieldsOf(*state).aspectFillOn = true;
  ASSERT_TRUE(state->aiDurations().empty());  // no estimate to fall back on
  state->kickoffVariant();
  // One step in four, then two, then three, between the polls.
  for (double expected : {0.25, 0.5, 0.75})
    ASSERT_TRUE(advanceUntil([&] { return state->aiProgress() == expected; }, 30)) << expected;
  ASSERT_TRUE(advanceUntilRunsEnd());
  EXPECT_EQ(state->aspectFillError(), std::nullopt);
  EXPECT_TRUE(state->aiPipeline().jobs().isEmpty());
  EXPECT_TRUE(QFile::exists(aiFile(0, AiVariant::fill, 0)));
}

}  // namespace
}  // namespace quorvel
