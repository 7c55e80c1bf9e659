// The AI pipeline on its own: requests in, results and failures out by signal, against the
// fake ComfyUI over loopback with real files and virtual time; no app state around it.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <set>

#include "app/ai/ai.h"
#include "app/ai/comfyui/client.h"
#include "imaging/errors.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::FakeComfyUiServer;
using testing::spinUntil;

class AiPipelineAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir::setCurrent(home.path());  // no template file on disk: the built-in one
    resultsDir = home.path() + QStringLiteral("/results");
    pipeline = std::make_unique<ai::Pipeline>(resultsDir);
    useServer(comfy);
    QObject::connect(pipeline.get(), &ai::Pipeline::finished, [this](const ai::Result& r) { results.push_back(r); });
    QObject::connect(pipeline.get(), &ai::Pipeline::failed, [this](const ai::Failure& f) { failures.push_back(f); });
    QObject::connect(pipeline.get(), &ai::Pipeline::jobChanged, [this](const QString& key) {
      const AiJob* job = pipeline->job(key);
      if (job && job->liveProgress && (progress.empty() || progress.back() != *job->liveProgress))
        progress.push_back(*job->liveProgress);
    });
  }
  void TearDown() override {
    pipeline.reset();
    QDir::setCurrent(oldCwd);
  }
  void useServer(FakeComfyUiServer& server) {
    pipeline->setClient(std::make_shared<ComfyUiService>(server.url(), std::chrono::minutes(60)));
  }
  QString writePicture(const QString& name, int width, int height) {
    const QString path = home.path() + QLatin1Char('/') + name;
    testing::writeBytes(path, FakeComfyUiServer::solidPng(width, height, 0x336699));
    return path;
  }
  ai::Request request(AiVariant variant, QString input, int monitor = 0, QSizeF monitorSize = QSizeF(1920, 1080)) {
    ai::Request r;
    r.webcam = place;
    r.variant = variant;
    r.monitor = monitor;
    r.monitorSize = monitorSize;
    r.input = std::move(input);
    return r;
  }
  // Moves virtual time a second at a time and lets loopback replies arrive in between.
  bool advanceUntil(const std::function<bool()>& done, int maxSeconds = 300) {
    for (int i = 0; i < maxSeconds; ++i) {
      if (spinUntil(done, 40ms)) return true;
      clock.clock.advance(1s);
    }
    return done();
  }
  bool runsEnd() {
    return advanceUntil([&] { return pipeline->runningKeys().isEmpty(); });
  }
  static QPair<int, int> sizeOf(const FakeComfyUiServer::Prompt& p) {
    const Json& in = p.graph.at("459:456").at("inputs");
    return {in.at("width").get<int>(), in.at("height").get<int>()};
  }

  testing::TempHome home;
  QString oldCwd = QDir::currentPath();
  testing::ScopedManualClock clock;
  FakeComfyUiServer comfy;
  const Webcam place{QStringLiteral("Place A"), QStringLiteral("http://127.0.0.1:9/a.jpg")};
  QString resultsDir;
  std::unique_ptr<ai::Pipeline> pipeline;
  std::vector<ai::Result> results;
  std::vector<ai::Failure> failures;
  std::vector<double> progress;
};

// A fill from a picture on disk, then an upsample from the fill: each record is in place from
// the start, a second start of a running job does nothing, and the result comes by signal.
TEST_F(AiPipelineAlone, RunsARequestFromItsInputToItsResultFile) {
  comfy.setPlan({.pollsBeforeDone = 1});
  const QString input = writePicture(QStringLiteral("in.png"), 1280, 720);
  const QString fillKey = ai::jobKey(place.uri, AiVariant::fill, 1);
  QStringList startedWithRecord;
  QObject::connect(pipeline.get(), &ai::Pipeline::started, [&](const QString& key) {
    if (pipeline->running(key)) startedWithRecord << key;
  });
  ASSERT_TRUE(pipeline->start(request(AiVariant::fill, input, 1, QSizeF(1080, 1920))));
  ASSERT_TRUE(pipeline->running(fillKey));
  EXPECT_EQ(startedWithRecord, QStringList{fillKey});
  EXPECT_EQ(pipeline->job(fillKey)->startedAt, clock.clock.now());
  EXPECT_FALSE(pipeline->start(request(AiVariant::fill, input, 1, QSizeF(1080, 1920))));
  ASSERT_TRUE(runsEnd());

  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(failures.empty());
  // A copy: the list grows below, which would leave a reference dangling.
  const ai::Result fill = results[0];  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(fill.key, fillKey);
  EXPECT_EQ(fill.monitor, 1);
  EXPECT_EQ(fill.file, pipeline->resultFile(place, AiVariant::fill, 1));
  EXPECT_TRUE(fill.file.startsWith(resultsDir + QLatin1Char('/'))) << fill.file.toStdString();
  EXPECT_TRUE(fill.file.endsWith(QStringLiteral("-fill-m1.png"))) << fill.file.toStdString();
  EXPECT_TRUE(QFile::exists(fill.file));
  EXPECT_GE(fill.elapsed, 2s);                 // at least its one poll pause
  EXPECT_EQ(pipeline->job(fillKey), nullptr);  // a run that ended well leaves nothing behind
  ASSERT_EQ(comfy.uploads().size(), 1u);
  EXPECT_EQ(comfy.uploads()[0].bytes, testing::readFileBytes(input));
  // The monitor's shape at the picture's long side.
  EXPECT_EQ(sizeOf(comfy.prompts()[0]), qMakePair(720, 1280));

  // The upsample needs its fill: the plan says so, and it runs from the fill's file.
  EXPECT_EQ(pipeline->toStart(place, AiVariant::upsample, 1), std::vector<AiVariant>{AiVariant::upsample});
  EXPECT_EQ(pipeline->toStart(place, AiVariant::upsample, 0), std::vector<AiVariant>{AiVariant::fill});
  ASSERT_TRUE(pipeline->start(request(AiVariant::upsample, fill.file, 1, QSizeF(1080, 1920))));
  ASSERT_TRUE(runsEnd());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].file.endsWith(QStringLiteral("-upsample-m1.png")));
  EXPECT_EQ(comfy.uploads()[1].bytes, testing::readFileBytes(fill.file));
  EXPECT_EQ(sizeOf(comfy.prompts()[1]), qMakePair(2160, 3840));
  EXPECT_TRUE(pipeline->jobs().isEmpty());
}

// Whatever fails, the job's record keeps the reason short enough for its switch and status,
// the signal carries the whole story, and the job can start again.
TEST_F(AiPipelineAlone, AFailureStaysOnItsRecordAndGoesOutBySignal) {
  Json lacking = FakeComfyUiServer::defaultObjectInfo();
  lacking.erase("SaveImageAdvanced");
  const QString picture = writePicture(QStringLiteral("in.png"), 640, 360);
  const QString missing = home.path() + QStringLiteral("/nothing.png");
  struct Case {
    const char* name;
    std::function<void(ai::Request&)> arrange;
    QString error;   // on the record
    QString detail;  // part of the whole story
  } cases[] = {
      {"input missing", [&](ai::Request& r) { r.input = missing; }, QStringLiteral("AI fill input missing: ") + missing,
       QStringLiteral("AI fill input missing: ")},
      {"the input cannot be fetched",
       [&](ai::Request& r) {
         r.input.clear();
         r.fetchInput = []() -> QCoro::Task<QString> {
           throw StateError(QStringLiteral("the picture went away"));
           co_return QString();
         };
       },
       QStringLiteral("the picture went away"), QStringLiteral("the picture went away")},
      {"no client", [&](ai::Request&) { pipeline->setClient(nullptr); }, QStringLiteral("AI not configured"),
       QStringLiteral("AI not configured")},
      {"execution error", [&](ai::Request&) { comfy.setPlan({.outcome = FakeComfyUiServer::Outcome::fail}); },
       QStringLiteral("ComfyUI failed in KSampler: CUDA out of memory"), QStringLiteral("ComfyUI failed in KSampler")},
      {"the server lacks a node", [&](ai::Request&) { comfy.setObjectInfo(200, lacking.dump()); },
       QStringLiteral("Server lacks SaveImageAdvanced (node) \u2014 details in Settings"),
       QStringLiteral("This server cannot run the AI workflow: missing nodes SaveImageAdvanced")},
  };
  const QString key = ai::jobKey(place.uri, AiVariant::fill, 0);
  for (const Case& c : cases) {
    failures.clear();
    comfy.setPlan({});
    comfy.setObjectInfo(200, FakeComfyUiServer::defaultObjectInfo().dump());
    useServer(comfy);
    ai::Request r = request(AiVariant::fill, picture);
    c.arrange(r);
    ASSERT_TRUE(pipeline->start(std::move(r))) << c.name;
    ASSERT_TRUE(runsEnd()) << c.name;
    ASSERT_EQ(failures.size(), 1u) << c.name;
    const AiJob* job = pipeline->job(key);
    ASSERT_NE(job, nullptr) << c.name;
    EXPECT_FALSE(job->running) << c.name;
    EXPECT_EQ(job->error, c.error) << c.name;
    EXPECT_TRUE(job->errorDetail.contains(c.detail)) << c.name << ": " << job->errorDetail.toStdString();
    EXPECT_EQ(failures[0].key, key) << c.name;
    EXPECT_EQ(failures[0].words, c.error) << c.name;
    EXPECT_EQ(failures[0].detail, job->errorDetail) << c.name;
    EXPECT_TRUE(results.empty()) << c.name;
  }
  // A run cut to the record's limit: the status "AI fill failed: <error>" still fits.
  comfy.setObjectInfo(200, FakeComfyUiServer::defaultObjectInfo().dump());
  useServer(comfy);
  comfy.setPlan({.outcome = FakeComfyUiServer::Outcome::fail, .exceptionMessage = std::string(400, 'x')});
  ASSERT_TRUE(pipeline->start(request(AiVariant::fill, picture)));
  ASSERT_TRUE(runsEnd());
  const AiJob* job = pipeline->job(key);
  ASSERT_TRUE(job && job->error);
  EXPECT_EQ(ai::Pipeline::failurePrefix(AiVariant::fill).size() + job->error->size(), kMaxSentence);
  EXPECT_GT(job->errorDetail.size(), 400);

  // Started again, the record is a new one: running, the last error gone.
  comfy.setPlan({});
  ASSERT_TRUE(pipeline->start(request(AiVariant::fill, picture)));
  EXPECT_EQ(pipeline->job(key)->error, std::nullopt);
  ASSERT_TRUE(runsEnd());
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(pipeline->job(key), nullptr);
}

// A job belongs to its place, variant and monitor: the same place for two monitors runs
// side by side, each with its own record and its own place in the server's queue.
TEST_F(AiPipelineAlone, JobsAreKeptPerPlaceVariantAndMonitor) {
  comfy.pauseWorker();
  comfy.addForeignPrompts(1);
  const QString picture = writePicture(QStringLiteral("in.png"), 640, 360);
  ASSERT_TRUE(pipeline->start(request(AiVariant::fill, picture, 0)));
  ASSERT_TRUE(pipeline->start(request(AiVariant::fill, picture, 1)));
  const QString first = ai::jobKey(place.uri, AiVariant::fill, 0);
  const QString second = ai::jobKey(place.uri, AiVariant::fill, 1);
  EXPECT_EQ(pipeline->runningKeys(), (QStringList{first, second}));
  // Both wait behind the other client's prompt, in the order they reached the server.
  const auto positions = [&] {
    return std::set<std::optional<int>>{pipeline->job(first)->queuePosition, pipeline->job(second)->queuePosition};
  };
  ASSERT_TRUE(advanceUntil([&] { return positions() == std::set<std::optional<int>>{2, 3}; }, 20));
  comfy.resumeWorker();
  ASSERT_TRUE(runsEnd());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0].file, results[1].file);
  EXPECT_TRUE(pipeline->jobs().isEmpty());
}

// The server's progress goes to the job's record, the one place its ring reads.
TEST_F(AiPipelineAlone, TheServersProgressGoesToTheJobsRecord) {
  FakeComfyUiServer live(/*webSocket=*/true);
  useServer(live);
  live.setPlan({.pollsBeforeDone = 3});
  ASSERT_TRUE(pipeline->start(request(AiVariant::fill, writePicture(QStringLiteral("in.png"), 640, 360))));
  const QString key = ai::jobKey(place.uri, AiVariant::fill, 0);
  for (double expected : {0.25, 0.5, 0.75})
    ASSERT_TRUE(advanceUntil([&] { return pipeline->job(key)->liveProgress == expected; }, 30)) << expected;
  ASSERT_TRUE(runsEnd());
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75}));
  EXPECT_EQ(results.size(), 1u);
}

}  // namespace
}  // namespace quorvel
