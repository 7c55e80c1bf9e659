// The ComfyUI client against a fake server speaking the real protocol over loopback: the
// probe, one complete run, every failure the client reports, and the poll loop in virtual
// time.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/ai/comfyui/client.h"
#include "app/ai/comfyui/graph.h"
#include "app/ai/comfyui/progress.h"
#include "imaging/errors.h"
#include "imaging/image_size.h"
#include "tests/fixtures/comfyui_test_peer.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeComfyUiServer;
using testing::runTask;
using testing::spinUntil;

// Runs the test in an empty working directory, so no template file is found by accident.
class ScopedCwd {
 public:
  // The initialiser list reads the current directory before the body changes it, so old_ holds the
  // directory to go back to.
  explicit ScopedCwd(const QString& dir) : old_(QDir::currentPath()) { QDir::setCurrent(dir); }
  // The working directory belongs to the whole process, so it has to be put back or the next test
  // would start in this one's directory.
  ~ScopedCwd() { QDir::setCurrent(old_); }

 private:
  QString old_;
};

// Turns a run into text, so a table row can compare failure and success alike: a throw gives
// errorText's description, a normal return gives the marker "<no failure>". PollDriver::drive uses
// another convention and returns an empty string for success.
QString failureText(const std::function<void()>& run) {
  try {
    run();
  } catch (...) {
    // std::current_exception() gives the exception being handled, so this call has to stay inside
    // the catch block.
    return errorText(std::current_exception());
  }
  return QStringLiteral("<no failure>");
}

// ---- testConnection ----------------------------------------------------------------------

TEST(ComfyUiProbe, AnswersFromSystemStatsOrTheQueueFallback) {
  // One row per shape of server answer. An expected std::nullopt means that neither /system_stats
  // nor the queue gave a usable reply, while "Connected successfully" means the server answered
  // but named no version or device.
  struct Case {
    const char* name;
    int statsStatus;
    std::string statsBody;  // empty: the server's default answer
    int queueStatus;
    std::optional<QString> expected;
  } cases[] = {
      {"version and device", 200, "", 200, QStringLiteral("Connected (v0.3.40 - cuda)")},
      {"version only", 200, R"({"system": {"comfyui_version": "0.3.40"}, "devices": []})", 200,
       QStringLiteral("Connected (v0.3.40)")},
      {"device only, no colon", 200, R"({"system": {}, "devices": [{"name": "mps", "type": "mps"}]})", 200,
       QStringLiteral("Connected (mps)")},
      {"blank before the colon goes too", 200, R"({"devices": [{"name": "cpu  : fallback"}]})", 200,
       QStringLiteral("Connected (cpu)")},
      {"neither", 200, R"({"system": {"os": "posix"}})", 200, QStringLiteral("Connected successfully")},
      {"first device not an object", 200, R"({"devices": ["cuda:0"]})", 200, QStringLiteral("Connected successfully")},
      {"version of another type", 200, R"({"system": {"comfyui_version": 3}})", 200,
       QStringLiteral("Connected successfully")},
      {"body not JSON", 200, "<html>ComfyUI</html>", 200, QStringLiteral("Connected successfully")},
      {"body a list", 200, "[1, 2]", 200, QStringLiteral("Connected successfully")},
      {"stats 404, queue answers", 404, "", 200, QStringLiteral("Connected successfully")},
      {"stats 404, queue fails", 404, "", 500, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeComfyUiServer server;
    // The default answer stays for status 200 with an empty body. A 404 row with an empty body
    // sends "Not Found" instead, and an empty body with status 200 cannot be expressed in this
    // table.
    if (c.statsStatus != 200 || !c.statsBody.empty())
      server.setSystemStats(c.statsStatus, c.statsBody.empty() ? std::string("Not Found") : c.statsBody);
    // The queue's status decides the outcome in the two 404 rows alone. With 200 from
    // /system_stats even an unreadable body counts as connected.
    server.setQueueStatus(c.queueStatus);
    EXPECT_EQ(runTask(ComfyUiService::testConnection(server.url())), c.expected) << c.name;
  }
}

TEST(ComfyUiProbe, NormalisesTheTypedUrl) {
  FakeComfyUiServer server;
  // No scheme, a trailing slash and blanks: probed over http without the slash.
  const QString typed = QStringLiteral("  127.0.0.1:%1/ ").arg(server.port());
  EXPECT_EQ(runTask(ComfyUiService::testConnection(typed)), QStringLiteral("Connected (v0.3.40 - cuda)"));
  // The whole request log is compared, so a doubled slash in the path or a needless second request
  // to the queue would fail here.
  EXPECT_EQ(server.log(), (std::vector<std::string>{"GET /system_stats"}));
}

TEST(ComfyUiProbe, NothingToReachGivesNone) {
  EXPECT_EQ(runTask(ComfyUiService::testConnection(QStringLiteral("   "))), std::nullopt);
  // Declared outside the block because the number has to outlive the server. When the block ends
  // the server is destroyed, which leaves a well-formed address with nobody behind it.
  int port = 0;
  {
    FakeComfyUiServer gone;
    port = gone.port();
  }
  EXPECT_EQ(runTask(ComfyUiService::testConnection(QStringLiteral("http://127.0.0.1:%1").arg(port))), std::nullopt);
}

// ---- One run -----------------------------------------------------------------------------

class ComfyUiRun : public ::testing::Test {
 public:
  void SetUp() override {
    input = home.path() + QStringLiteral("/in.jpg");
    testing::writeBytes(input, QByteArrayLiteral("\xFF\xD8\xFF\xE0 not really a jpeg"));
    output = home.path() + QStringLiteral("/.cache/quorvel-wallpaper/ai/cam.jpg-fill-m0.jpg");
    result = home.path() + QStringLiteral("/.cache/quorvel-wallpaper/ai/cam.jpg-fill-m0.png");
  }
  // Whether a result was written under either name.
  bool anyResult() const { return QFile::exists(output) || QFile::exists(result); }
  QString run(ComfyUiService& service, int width = 1920, int height = 1080, qint64 seed = 42) {
    return runTask(service.generate(input, QStringLiteral("qvl_cam"), width, height, seed, output,
                                    [this](int p) { positions.push_back(p); }));
  }
  QString runFailure(ComfyUiService& service) {
    return failureText([&] { run(service); });
  }

  testing::TempHome home;
  ScopedCwd cwd{home.path()};
  testing::ScopedManualClock clock;
  FakeComfyUiServer server;
  QString input;
  QString output;  // where the run is asked to write
  QString result;  // where a PNG result lands
  std::vector<int> positions;
};

TEST_F(ComfyUiRun, UploadsQueuesTheFilledBuiltInWorkflowAndStoresTheResult) {
  server.setUploadRename(" (1)");  // the server may keep the file under another name
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  EXPECT_EQ(run(service), result);

  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The file name carries the wall clock's milliseconds.
  EXPECT_EQ(uploads[0].sentFileName, "quorvel-wallpaper-1800000000000.jpg");
  EXPECT_EQ(uploads[0].contentType, "application/octet-stream");
  EXPECT_EQ(uploads[0].typeField, "input");
  EXPECT_EQ(uploads[0].overwriteField, "true");
  QFile in(input);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(uploads[0].bytes, in.readAll());

  const auto prompts = server.prompts();
  ASSERT_EQ(prompts.size(), 1u);
  // Each run has a client id of its own, so the progress socket hears only its prompt.
  EXPECT_EQ(prompts[0].clientId.rfind("quorvel-wallpaper-", 0), 0u) << prompts[0].clientId;
  // The expected graph: the built-in template with this run's values, every other input
  // and the order of every object unchanged.
  Json expected = Json::parse(comfyui::builtInTemplate());
  expected["461"]["inputs"]["filename_prefix"] = "qvl_cam";
  expected["470"]["inputs"]["image"] = "quorvel-wallpaper-1800000000000.jpg (1)";
  expected["459:456"]["inputs"]["width"] = 1920;
  expected["459:456"]["inputs"]["height"] = 1080;
  expected["459:458"]["inputs"]["seed"] = 42;
  expected["459:474"]["inputs"]["prompt"] = ComfyUiService::kPrompt;
  expected["459:474"]["inputs"]["resolution"] = 1080;
  EXPECT_EQ(prompts[0].graph.dump(2), expected.dump(2));
  EXPECT_TRUE(prompts[0].graph["459:456"]["inputs"]["width"].is_number_integer());
  EXPECT_TRUE(prompts[0].graph["459:458"]["inputs"]["seed"].is_number_integer());

  // The result is fetched with the three query parameters, in order, into a new directory.
  EXPECT_EQ(server.viewTargets(),
            (std::vector<std::string>{"/view?filename=qvl_cam_00001_.png&subfolder=&type=output"}));
  QFile out(result);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), FakeComfyUiServer::solidPng(1920, 1080, 0x4080C0));
}

TEST_F(ComfyUiRun, FindsTheFirstOutputWithImages) {
  FakeComfyUiServer::Plan plan;
  plan.outputs = Json::parse(R"({"9": {"text": ["a caption"]}, "12": {"images": []},
                                 "461": {"images": [{"filename": "x y.png", "subfolder": "sub/dir", "type": "temp"},
                                                    {"filename": "second.png"}]}})");
  server.setPlan(plan);
  server.setViewAnswer(std::pair{200, FakeComfyUiServer::solidPng(8, 8, 0x102030).toStdString()});
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  run(service);
  EXPECT_EQ(server.viewTargets(), (std::vector<std::string>{"/view?filename=x%20y.png&subfolder=sub%2Fdir&type=temp"}));
}

// The picture a run gives is kept under the extension of its format; a format other than
// PNG or JPEG is made a JPEG once. An earlier result in the other format goes.
TEST_F(ComfyUiRun, TheResultIsKeptUnderTheExtensionOfItsFormat) {
  const QByteArray png = FakeComfyUiServer::solidPng(64, 36, 0x336699);
  const QByteArray jpeg = testing::makeJpeg(64, 36);
  const QByteArray webp = testing::makePicture(64, 36, ".webp");
  struct Case {
    const char* name;
    QByteArray sent;
    QString suffix;
    bool sameBytes;
  } cases[] = {
      {"PNG", png, QStringLiteral(".png"), true},
      {"JPEG", jpeg, QStringLiteral(".jpg"), true},
      {"WebP", webp, QStringLiteral(".jpg"), false},
      {"PNG again", png, QStringLiteral(".png"), true},
  };
  const QString base = output.chopped(4);
  for (const Case& c : cases) {
    server.setOutputProducer([&](const Json&, int, int) { return c.sent; });
    ComfyUiService service(server.url(), std::chrono::minutes(60));
    EXPECT_EQ(run(service), base + c.suffix) << c.name;
    const QByteArray kept = testing::readFileBytes(base + c.suffix);
    if (c.sameBytes) {
      EXPECT_EQ(kept, c.sent) << c.name;
    } else {
      ASSERT_TRUE(kept.startsWith("\xFF\xD8\xFF")) << c.name;
      const auto size = ImageSizeReader::tryReadSizeSync(base + c.suffix);
      ASSERT_TRUE(size) << c.name;
      EXPECT_EQ(size->width, 64) << c.name;
      EXPECT_EQ(size->height, 36) << c.name;
    }
    EXPECT_EQ(QFile::exists(base + QStringLiteral(".png")), c.suffix == QStringLiteral(".png")) << c.name;
    EXPECT_EQ(QFile::exists(base + QStringLiteral(".jpg")), c.suffix == QStringLiteral(".jpg")) << c.name;
    EXPECT_EQ(ComfyUiService::resultFile(output), base + c.suffix) << c.name;
  }
  // No temporary file of the re-encode is left.
  EXPECT_EQ(QDir(QFileInfo(output).absolutePath()).entryList(QDir::Files).size(), 1);
}

// A workflow with a PreviewImage: the server may list its "temp" picture before the saved
// one. The saved one is the result.
TEST_F(ComfyUiRun, TheSavedPictureWinsOverAPreviewListedFirst) {
  server.setPlan({.previewFirst = true});
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  EXPECT_EQ(run(service), result);
  EXPECT_EQ(server.viewTargets(),
            (std::vector<std::string>{"/view?filename=qvl_cam_00001_.png&subfolder=&type=output"}));
  EXPECT_EQ(testing::readFileBytes(result), FakeComfyUiServer::solidPng(1920, 1080, 0x4080C0));
}

// A server published behind a path prefix, its address with trailing slashes as a settings
// file may hold it: every request goes under the prefix, with one slash.
TEST_F(ComfyUiRun, AnAddressWithAPathPrefixAndTrailingSlashesWorks) {
  FakeComfyUiServer proxied(FakeComfyUiServer::PathPrefix{"/comfy"});
  ComfyUiService service(proxied.url() + QStringLiteral("//"), std::chrono::minutes(60));
  EXPECT_EQ(service.baseUrl, proxied.url());
  EXPECT_EQ(run(service), result);
  const auto log = proxied.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "POST /comfy/upload/image"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "POST /comfy/prompt"), log.end());
}

TEST_F(ComfyUiRun, EveryFailureEndsTheRunWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(FakeComfyUiServer&)> arrange;
    QString expected;  // the description, or its start when it ends in "…"
  } cases[] = {
      {"upload refused", [](FakeComfyUiServer& s) { s.setUploadAnswer(500); },
       QStringLiteral("ComfyUI upload failed: 500")},
      {"upload answer without a name", [](FakeComfyUiServer& s) { s.setUploadAnswer(200, R"({"subfolder": ""})"); },
       QStringLiteral("the server's answer is not in the expected form (missing JSON value at \"name\")")},
      {"queue refused with the server's error object",
       [](FakeComfyUiServer& s) {
         s.setPromptRejection(std::pair{400, Json::parse(R"({"error": {"type": "prompt_outputs_failed_validation",
             "message": "Prompt outputs failed validation"}, "node_errors": {}})")});
       },
       QStringLiteral("ComfyUI refused the workflow: Prompt outputs failed validation")},
      {"execution error with a message",
       [](FakeComfyUiServer& s) { s.setPlan({.outcome = FakeComfyUiServer::Outcome::fail}); },
       QStringLiteral("ComfyUI failed in KSampler: CUDA out of memory")},
      {"execution error without a message: its type",
       [](FakeComfyUiServer& s) {
         FakeComfyUiServer::Plan p{.outcome = FakeComfyUiServer::Outcome::fail};
         p.exceptionMessage.reset();
         p.exceptionType = "RuntimeError";
         // Another kind of message comes first.
         p.messages = Json::parse(R"([["execution_start", {"prompt_id": "x"}], [],
             ["execution_error", {"node_type": "KSampler", "exception_type": "RuntimeError"}]])");
         s.setPlan(p);
       },
       QStringLiteral("ComfyUI failed in KSampler: RuntimeError")},
      {"error status without messages",
       [](FakeComfyUiServer& s) {
         FakeComfyUiServer::Plan p{.outcome = FakeComfyUiServer::Outcome::fail};
         p.status = Json::parse(R"({"status_str": "error", "completed": false})");
         s.setPlan(p);
       },
       QStringLiteral("ComfyUI execution error")},
      {"error status without a usable execution_error",
       [](FakeComfyUiServer& s) {
         FakeComfyUiServer::Plan p{.outcome = FakeComfyUiServer::Outcome::fail};
         p.messages =
             Json::parse(R"([["execution_error"], ["execution_error", "text"], ["execution_interrupted", {}]])");
         s.setPlan(p);
       },
       QStringLiteral("ComfyUI execution error")},
      {"finished without images",
       [](FakeComfyUiServer& s) {
         FakeComfyUiServer::Plan p;
         p.outputs = Json::parse(R"({"9": {"text": ["x"]}, "10": "odd", "461": {"images": []}})");
         s.setPlan(p);
       },
       QStringLiteral("ComfyUI finished with no image output")},
      {"history body not JSON", [](FakeComfyUiServer& s) { s.setHistoryOverride("<html>Bad Gateway</html>"); },
       QStringLiteral("ComfyUI's answer to a poll is not JSON")},
      {"history nested past the limit (once a stack overflow)",
       [](FakeComfyUiServer& s) { s.setHistoryOverride(std::string(100'000, '[') + std::string(100'000, ']')); },
       QStringLiteral("the server's answer is not in the expected form (JSON nested deeper than 256 levels)")},
      {"upload answer past the 8 MiB cap",
       [](FakeComfyUiServer& s) {
         s.setUploadAnswer(200, R"({"name": "in.jpg", "pad": ")" + std::string(9 << 20, 'x') + R"("})");
       },
       QStringLiteral("ComfyUI upload failed: 200")},
      {"image entry not an object",
       [](FakeComfyUiServer& s) {
         FakeComfyUiServer::Plan p;
         p.outputs = Json::parse(R"({"461": {"images": ["x.png"]}})");
         s.setPlan(p);
       },
       QStringLiteral("the server's answer is not in the expected form (unexpected JSON value at \"images\": expected "
                      "object, got string)")},
      {"file name not a text",
       [](FakeComfyUiServer& s) {
         FakeComfyUiServer::Plan p;
         p.outputs = Json::parse(R"({"461": {"images": [{"filename": 7}]}})");
         s.setPlan(p);
       },
       QStringLiteral("the server's answer is not in the expected form (unexpected JSON value at \"filename\": "
                      "expected string, got number)")},
      {"empty download",
       [](FakeComfyUiServer& s) {
         s.setViewAnswer(std::pair{200, std::string()});
       },
       QStringLiteral("ComfyUI sent an empty result")},
      {"an endless result", [](FakeComfyUiServer& s) { s.setViewEndless(true); },
       QStringLiteral("ComfyUI's result is larger than 64 MiB")},
      {"a result over the pixel budget",
       [](FakeComfyUiServer& s) {
         s.setViewAnswer(std::pair{200, testing::jpegOf({testing::jpegFrameHeader(0xC0, 60000, 60000)}).toStdString()});
       },
       QStringLiteral("ComfyUI's result is too large a picture: 60000 \u00D7 60000")},
      {"a result that is no picture",
       [](FakeComfyUiServer& s) {
         s.setViewAnswer(std::pair{200, std::string("<html><body>Bad Gateway</body></html>")});
       },
       QStringLiteral("ComfyUI's result is not a picture the app can read")},
      {"download missing",
       [](FakeComfyUiServer& s) {
         s.setViewAnswer(std::pair{404, std::string("404: Not Found")});
       },
       QStringLiteral("ComfyUI could not hand over its result (HTTP 404)")},
  };
  for (const Case& c : cases) {
    FakeComfyUiServer s;
    c.arrange(s);
    ComfyUiService service(s.url(), std::chrono::minutes(60));
    QString text = failureText([&] { run(service); });
    if (c.expected.endsWith(QStringLiteral("…")))
      EXPECT_TRUE(text.startsWith(c.expected.chopped(1))) << c.name << ": " << text.toStdString();
    else
      EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_FALSE(anyResult()) << c.name;
    // An endless answer is left soon after the cap, not read on (what the sockets' buffers
    // and the read-ahead hold aside).
    EXPECT_LT(s.viewBytesSent(), 96LL << 20) << c.name;
  }
}

TEST_F(ComfyUiRun, NetworkFailuresCarryTheHttpLayersDescription) {
  int port = 0;
  {
    FakeComfyUiServer gone;
    port = gone.port();
  }
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  ComfyUiService service(base, std::chrono::minutes(60));
  // The sentence names the address; the HTTP layer's own words stay in the detail.
  try {
    run(service);
    // Without this line a run that succeeds would skip the catch block and the test would pass. An
    // exception of another type is not caught here, and GoogleTest reports it as a failure.
    ADD_FAILURE() << "no failure";
  } catch (const ComfyUiError& e) {
    EXPECT_EQ(e.sentence(), QStringLiteral("ComfyUI is not reachable at ") + base);
    EXPECT_EQ(e.detail(),
              QStringLiteral("ComfyUI is not reachable at ") + base + QStringLiteral(": Connection refused"));
  }
}

// ---- Template files ----------------------------------------------------------------------

TEST_F(ComfyUiRun, ATemplateFileWinsAndABrokenOneFailsEveryRun) {
  server.setObjectInfo(404, "404: Not Found");  // nothing to check the made-up classes against
  const QString file = home.path() + QStringLiteral("/assets/workflows/i2i_qwen_image_2.1.json");
  testing::writeBytes(file, R"({"1": {"inputs": {"image": "{{input_image}}", "size": "{{width}}x{{height}}",
                      "edge": " {longest_edge} ", "short": "{short_edge}", "target": "{target_size}"},
                      "class_type": "Custom"}})");
  {
    ComfyUiService service(server.url(), std::chrono::minutes(60));
    run(service, 1280, 800);
    const Json inputs = server.prompts().back().graph["1"]["inputs"];
    EXPECT_EQ(inputs.dump(), R"({"image":"quorvel-wallpaper-1800000000000.jpg","size":"1280x800","edge":1280,)"
                             R"("short":800,"target":1280})");
  }
  // A syntax error: the parser's error, every time, and never the built-in copy.
  testing::writeBytes(file, R"({"1": {"inputs": })");
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_TRUE(runFailure(service).startsWith(
        QStringLiteral("the workflow template is not valid JSON "
                       "(assets/workflows/i2i_qwen_image_2.1.json: parse error at line 1")))
        << attempt;
  EXPECT_EQ(server.prompts().size(), 1u);
  // A valid file that is not an object fails too.
  testing::writeBytes(file, "[]");
  ComfyUiService listService(server.url(), std::chrono::minutes(60));
  EXPECT_TRUE(runFailure(listService).startsWith(QStringLiteral("Workflow template is not a JSON object")));
}

TEST_F(ComfyUiRun, TheTemplateIsReadOncePerClient) {
  server.setObjectInfo(404, "404: Not Found");
  const QString file = home.path() + QStringLiteral("/quorvel_wallpaper/assets/workflows/i2i_qwen_image_2.1.json");
  testing::writeBytes(file, R"({"1": {"inputs": {"v": 1}, "class_type": "First"}})");
  // The file is there before the client is built and changes after its first run. The test
  // therefore fixes that the template is read once, but not whether that happens in the
  // constructor or in the first run.
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  run(service);
  testing::writeBytes(file, R"({"1": {"inputs": {"v": 2}, "class_type": "Second"}})");
  run(service);
  run(service);
  EXPECT_EQ(server.prompts()[1].graph["1"]["class_type"], "First");
  EXPECT_EQ(server.prompts()[2].graph["1"]["class_type"], "First");
  // A rebuilt client (a new server URL) reads it again.
  ComfyUiService rebuilt(server.url(), std::chrono::minutes(60));
  run(rebuilt);
  EXPECT_EQ(server.prompts()[3].graph["1"]["class_type"], "Second");
}

// ---- Waiting for the result, in virtual time ---------------------------------------------

// Drives a run whose poll loop sleeps on the manual clock: after each reported position the
// test may change the server, then time moves on by the poll pause.
class PollDriver {
 public:
  // The fixture is borrowed, not owned, and has to outlive the driver. Tests use the driver as a
  // temporary inside a single statement.
  PollDriver(ComfyUiRun* fixture) : f_(fixture) {}
  // Runs one generation and returns its failure text, or an empty string for success. The run
  // proceeds by itself until it reports a position; then onPosition gets the number of reports so
  // far, counted from 1, and the clock moves by 2 s. A change made to the server in onPosition is
  // thus in place before the next poll.
  template <typename Step>
  QString drive(ComfyUiService& service, Step onPosition, int maxPolls = 100, ComfyUiService::RunOptions options = {}) {
    // Shared with the coroutine, so both flags stay valid if the run is still going when drive
    // returns after a failed wait.
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<QString>();
    // The lambda captures nothing and takes everything as parameters. A coroutine copies its value
    // parameters into its own frame, whereas captures stay in the lambda object and would dangle
    // once that is gone. The service and the positions are still plain pointers and must outlive
    // the run.
    auto body = [](ComfyUiService* s, QString in, QString out, std::vector<int>* positions, std::shared_ptr<bool> done,
                   std::shared_ptr<QString> failure, ComfyUiService::RunOptions options) -> QCoro::Task<> {
      try {
        co_await s->generate(
            in, QStringLiteral("qvl_cam"), 1920, 1080, 42, out, [positions](int p) { positions->push_back(p); },
            options);
      } catch (...) {
        *failure = errorText(std::current_exception());
      }
      *done = true;
    };
    auto task = body(&service, f_->input, f_->output, &f_->positions, done, failure, std::move(options));
    // Counting starts at 0, so the fixture's positions must be empty on entry. Entries left from
    // an earlier run would satisfy the first wait at once, move time too early and shift the poll
    // numbers.
    std::size_t seen = 0;
    // maxPolls bounds a run that does not end. The loop then stops and the last wait below reports
    // the failure, so the test does not hang.
    for (int i = 0; i < maxPolls && !*done; ++i) {
      EXPECT_TRUE(spinUntil([&] { return *done || f_->positions.size() > seen; }));
      // A run that has ended makes no further report, so onPosition must not be called again and
      // time must stay where it is. The tests that compare the elapsed time rely on this.
      if (*done) break;
      seen = f_->positions.size();
      onPosition(int(seen));
      f_->clock.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_TRUE(spinUntil([&] { return *done; }));
    return *failure;
  }

 private:
  ComfyUiRun* f_;
};

TEST_F(ComfyUiRun, ReportsTheRealPlaceInAHeapOrderedQueue) {
  // Two prompts of other clients ahead, ours, four more behind; the worker then takes the
  // first, which leaves the pending list in heap order: numbers [1, 3, 2, 6, 4, 5].
  server.pauseWorker();
  server.addForeignPrompts(2);
  std::vector<int> seenPositions;
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  const QString failure = PollDriver(this).drive(service, [&](int poll) {
    // Position 3 has just been reported. Seven prompts, numbered from 0, are then known to the
    // server and ours is number 2. With number 0 taken by the worker, only number 1 is smaller
    // than ours, so the next poll must report 2 whatever the order of the list.
    if (poll == 1) {
      server.addForeignPrompts(4);
      server.takeNext();
    } else if (poll == 2) {
      server.takeNext();  // the prompt ahead of ours starts: ours is next in line
    } else if (poll == 3) {
      server.takeNext();  // ours runs
    } else {
      // After the fourth report, position 0, the worker may finish our prompt. The next poll finds
      // the result and reports no position, which is why four values are expected.
      server.resumeWorker();
    }
  });
  EXPECT_EQ(failure, QString());
  // Before the others arrived ours was third; then second (fourth in the listed order);
  // then next in line; then running.
  EXPECT_EQ(positions, (std::vector<int>{3, 2, 1, 0}));
}

TEST_F(ComfyUiRun, AOneMinuteLimitEndsAServerThatNeverFinishes) {
  server.setPlan({.outcome = FakeComfyUiServer::Outcome::never});
  ComfyUiService service(server.url(), std::chrono::minutes(1));
  const WallTime start = clock.clock.now();
  const QString failure = PollDriver(this).drive(service, [](int) {});
  EXPECT_EQ(failure, QStringLiteral("ComfyUI did not finish within 1 minute"));
  // A poll at once and then every 2 s until the minute is over, each reporting "running".
  EXPECT_EQ(positions, std::vector<int>(30, 0));
  EXPECT_EQ(clock.clock.now() - start, std::chrono::seconds(60));
  EXPECT_EQ(server.count("/history/"), 30);
}

TEST_F(ComfyUiRun, ASilentHistoryRequestIsAbandonedAfterTenSecondsAndTheRunGoesOn) {
  server.setPlan({.pollsBeforeDone = 1});
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  server.holdHistory();
  auto done = std::make_shared<bool>(false);
  auto body = [](ComfyUiRun* f, ComfyUiService* s, std::shared_ptr<bool> done) -> QCoro::Task<> {
    co_await s->generate(f->input, QStringLiteral("p"), 1920, 1080, 1, f->output,
                         [f](int p) { f->positions.push_back(p); });
    *done = true;
  };
  auto task = body(this, &service, done);
  ASSERT_TRUE(spinUntil([&] { return server.heldHistoryRequests() == 1; }));
  clock.clock.advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(positions.empty());
  clock.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spinUntil([&] { return positions.size() == 1; }));
  server.releaseHistory();
  for (int i = 0; i < 10 && !*done; ++i) {
    clock.clock.advance(std::chrono::seconds(2));
    spinUntil([&] { return *done; }, std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(*done);
  EXPECT_TRUE(QFile::exists(result));
}

// A server that stops while the job runs is said at the second poll in a row without an
// answer, whether it refuses connections or takes them and never answers (each poll request
// is given up after 10 s); not after the hour of the time limit.
TEST_F(ComfyUiRun, AServerThatStopsMidJobIsSaidAtTheSecondUnansweredPollInARow) {
  struct Case {
    const char* name;
    std::function<void(FakeComfyUiServer&)> stop;
    std::chrono::seconds after;  // from the stop to the end, on the app clock
  } cases[] = {
      {"refuses connections", [](FakeComfyUiServer& s) { s.stop(); }, std::chrono::seconds(4)},
      // A pause, 10 s without an answer, a pause, 10 s more.
      {"never answers", [](FakeComfyUiServer& s) { s.holdHistory(); }, std::chrono::seconds(24)},
  };
  for (const Case& c : cases) {
    FakeComfyUiServer s;
    s.setPlan({.outcome = FakeComfyUiServer::Outcome::never});
    ComfyUiService service(s.url(), std::chrono::minutes(60));
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<QString>();
    auto body = [](ComfyUiRun* f, ComfyUiService* service, std::shared_ptr<bool> done,
                   std::shared_ptr<QString> failure) -> QCoro::Task<> {
      try {
        co_await service->generate(f->input, QStringLiteral("p"), 1920, 1080, 1, f->output,
                                   [f](int p) { f->positions.push_back(p); });
      } catch (...) {
        *failure = errorText(std::current_exception());
      }
      *done = true;
    };
    positions.clear();
    auto task = body(this, &service, done, failure);
    ASSERT_TRUE(spinUntil([&] { return positions.size() == 1; })) << c.name;  // the job runs
    c.stop(s);
    const WallTime stoppedAt = clock.clock.now();
    for (int i = 0; i < 120 && !*done; ++i) {
      spinUntil([&] { return *done; }, std::chrono::milliseconds(30));
      if (!*done) clock.clock.advance(std::chrono::seconds(1));
    }
    ASSERT_TRUE(*done) << c.name;
    EXPECT_EQ(*failure, QStringLiteral("ComfyUI stopped answering at ") + s.url()) << c.name;
    const auto took = clock.clock.now() - stoppedAt;
    EXPECT_GE(took, c.after - std::chrono::seconds(1)) << c.name;
    EXPECT_LE(took, c.after + std::chrono::seconds(1)) << c.name;
    EXPECT_FALSE(anyResult()) << c.name;
  }
}

TEST_F(ComfyUiRun, QueuePositionIsZeroWhenTheQueueCannotBeRead) {
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  server.setQueueStatus(500);
  // Asks for the position directly through the test peer, without a run. With the queue answering
  // 500 the result is 0, the same value that stands for "running".
  EXPECT_EQ(runTask(ComfyUiServiceTestPeer::queuePosition(service, QStringLiteral("nope"))), 0);
}

// ---- Readiness, lost jobs, other workflows, live progress --------------------------------

TEST_F(ComfyUiRun, AServerThatCannotRunTheWorkflowIsFoundOutBeforeAnythingIsSent) {
  Json info = FakeComfyUiServer::defaultObjectInfo();
  info.erase("SaveImageAdvanced");
  info.erase("QwenImage21Cache");
  info["VAELoader"]["input"]["required"]["vae_name"] = Json::parse("[[]]");
  server.setObjectInfo(200, info.dump());
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  try {
    run(service);
    ADD_FAILURE() << "no failure";
  } catch (const ComfyUiError& e) {
    EXPECT_EQ(e.sentence(),
              QStringLiteral("Server lacks SaveImageAdvanced and 1 more node, 1 model \u2014 details in Settings"));
    EXPECT_EQ(e.detail(), QStringLiteral("This server cannot run the AI workflow: missing nodes SaveImageAdvanced, "
                                         "QwenImage21Cache; missing models qwen_image_2.1_vae_bf16.safetensors "
                                         "(VAELoader)"));
  }
  EXPECT_TRUE(server.uploads().empty());
  EXPECT_EQ(server.count("/prompt"), 0);

  // Once the server has what it lacked, the next run checks again and goes through; later
  // runs of the same client do not ask again.
  server.setObjectInfo(200, FakeComfyUiServer::defaultObjectInfo().dump());
  EXPECT_EQ(run(service), result);
  EXPECT_EQ(run(service), result);
  EXPECT_EQ(server.count("/object_info"), 2);
}

TEST_F(ComfyUiRun, ANodeListThatCannotBeUsedSkipsTheCheckAndTheRunGoesOn) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"an older server or a proxy: 404", 404, "404: Not Found"},
      {"not JSON", 200, "<html>ComfyUI</html>"},
      {"nested past the JSON limit", 200, std::string(100'000, '[') + std::string(100'000, ']')},
      {"past the body cap", 200, R"({"pad": ")" + std::string(ComfyUiService::kObjectInfoCap + 1024, 'x') + R"("})"},
  };
  for (const Case& c : cases) {
    FakeComfyUiServer s;
    s.setObjectInfo(c.status, c.body);
    ComfyUiService service(s.url(), std::chrono::minutes(60));
    // The marker from failureText is the expected value here: an unusable node list must not stop
    // the run.
    EXPECT_EQ(runFailure(service), QStringLiteral("<no failure>")) << c.name;
    EXPECT_EQ(s.prompts().size(), 1u) << c.name;
  }
  // What "Test connection" says about such a server.
  FakeComfyUiServer deep;
  deep.setObjectInfo(200, std::string(100'000, '[') + std::string(100'000, ']'));
  const auto check = runTask(ComfyUiService::checkServer(deep.url(), {}));
  EXPECT_EQ(check.connection, QStringLiteral("Connected (v0.3.40 - cuda)"));
  // No value means that the workflow was not checked, which differs from a check that found
  // nothing missing. The note gives the reason.
  EXPECT_EQ(check.gaps, std::nullopt);
  EXPECT_EQ(check.note, QStringLiteral("The AI workflow was not checked: The server's list of nodes is not readable "
                                       "JSON: JSON nested deeper than 256 levels"));
}

TEST_F(ComfyUiRun, AJobTheServerForgetsEndsAtTheSecondPollThatFindsItNowhere) {
  server.setPlan({.outcome = FakeComfyUiServer::Outcome::never});
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  const WallTime start = clock.clock.now();
  const QString failure = PollDriver(this).drive(service, [&](int poll) {
    if (poll == 2) server.forgetAll();  // the server restarts
  });
  EXPECT_EQ(failure, QStringLiteral("ComfyUI lost the job (was the server restarted?)"));
  // Two polls while it ran, then two that found it nowhere: not the hour of the time limit.
  EXPECT_EQ(positions.size(), 4u);
  // Polls fall at 0, 2, 4 and 6 s. The job is forgotten after the one at 2 s, so 4 s is the first
  // miss and 6 s the second, where the run ends. A single miss is not enough.
  EXPECT_EQ(clock.clock.now() - start, std::chrono::seconds(6));
}

TEST_F(ComfyUiRun, TheCoreWorkflowRunsTheChosenCheckpointWithTheAppsPads) {
  ComfyUiService service(server.url(), std::chrono::minutes(60), {WorkflowChoice::Kind::core, "sd15.safetensors", {}});
  ComfyUiService::RunOptions fill;
  fill.innerWidth = 1440;
  fill.innerHeight = 1080;
  fill.padLeft = fill.padRight = 240;
  EXPECT_EQ(runTask(service.generate(input, QStringLiteral("qvl_cam"), 1920, 1080, 42, output, nullptr, fill)), result);
  ComfyUiService::RunOptions upsample;
  upsample.upsample = true;
  runTask(service.generate(input, QStringLiteral("qvl_cam"), 3840, 2160, 42, output, nullptr, upsample));

  const auto prompts = server.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  const Json& f = prompts[0].graph;
  EXPECT_EQ(f["1"]["inputs"]["ckpt_name"], "sd15.safetensors");
  EXPECT_EQ(f["3"]["inputs"].dump(),
            R"({"image":["2",0],"upscale_method":"lanczos","width":1440,"height":1080,"crop":"disabled"})");
  EXPECT_EQ(f["4"]["inputs"].dump(), R"({"image":["3",0],"left":240,"top":0,"right":240,"bottom":0,"feathering":40})");
  EXPECT_EQ(f["8"]["inputs"]["seed"], 42);
  EXPECT_EQ(f["10"]["class_type"], "SaveImage");
  const Json& u = prompts[1].graph;
  EXPECT_EQ(u["3"]["inputs"]["width"], 3840);
  EXPECT_EQ(u["4"]["class_type"], "VAEEncode");
  EXPECT_EQ(u["8"]["inputs"]["denoise"], 0.35);
  // Every class and choice of both graphs is one a stock server has: the check passed.
  EXPECT_EQ(server.count("/object_info"), 1);
}

TEST_F(ComfyUiRun, AUsersOwnWorkflowRunsWithLiveProgressWhateverTheSocketSends) {
  const QString file = home.path() + QStringLiteral("/my_workflow_api.json");
  testing::writeBytes(file, R"({"3": {"inputs": {"image": "{input_image}"}, "class_type": "LoadImage"},
      "5": {"inputs": {"width": "{width}", "height": "{height}", "batch_size": 1}, "class_type": "EmptyLatentImage"},
      "9": {"inputs": {"images": ["3", 0], "filename_prefix": "{filename_prefix}"}, "class_type": "SaveImage"}})");
  FakeComfyUiServer live(/*webSocket=*/true);
  live.setPlan({.pollsBeforeDone = 3});
  ComfyUiService service(live.url(), std::chrono::minutes(60), {WorkflowChoice::Kind::file, {}, file});
  std::vector<double> progress;
  ComfyUiService::RunOptions options;
  options.onProgress = [&](double f) { progress.push_back(f); };
  const QString failure = PollDriver(this).drive(
      service,
      [&](int poll) {
        // The server's steps arrive between the polls.
        spinUntil([&] { return progress.size() >= std::size_t(poll); }, std::chrono::seconds(5));
        if (poll == 1) {
          live.wsSend("not json at all");
          live.wsSend(std::string(200'000, '{'));  // past the message limit
          live.wsSend("\x89PNG preview", /*binary=*/true, 50);
          live.wsSend(R"({"type": "progress", "data": {"value": 9, "max": 10, "prompt_id": "someone-else"}})", false,
                      2000);
          live.wsSend(R"({"type": "progress", "data": {"value": "x", "max": 0}})");
          live.wsSend(R"({"type": "progress_state", "data": {"nodes": {}}})");
        }
      },
      100, options);
  EXPECT_EQ(failure, QString());
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75}));
  EXPECT_TRUE(QFile::exists(result));
  // The run listened under its own client id, and closed the socket when it ended.
  ASSERT_EQ(live.wsClientIds().size(), 1u);
  EXPECT_EQ(live.wsClientIds()[0], live.prompts()[0].clientId);
  EXPECT_TRUE(spinUntil([&] { return live.wsClients() == 0; }));
  EXPECT_EQ(live.prompts()[0].graph["5"]["inputs"].dump(), R"({"width":1920,"height":1080,"batch_size":1})");

  // Without a socket (refused with 404) the same run goes on, with no live progress.
  progress.clear();
  positions.clear();
  server.setPlan({.pollsBeforeDone = 1});
  ComfyUiService plain(server.url(), std::chrono::minutes(60), {WorkflowChoice::Kind::file, {}, file});
  EXPECT_EQ(PollDriver(this).drive(
                plain, [](int) {}, 100, options),
            QString());
  EXPECT_TRUE(progress.empty());
}

// The job ends when the server says so on the websocket, not at the next poll two seconds
// later: with the app's clock standing still, the result comes once the run ends.
TEST_F(ComfyUiRun, AJobEndsWhenTheServerSaysSoNotAtTheNextPoll) {
  FakeComfyUiServer live(/*webSocket=*/true);
  live.pauseWorker();
  ComfyUiService service(live.url(), std::chrono::minutes(60));
  ComfyUiService::RunOptions options;
  options.onProgress = [](double) {};
  bool done = false;
  QString failure;
  auto body = [](ComfyUiService* s, QString in, QString out, ComfyUiService::RunOptions o, bool* done,
                 QString* failure) -> QCoro::Task<> {
    try {
      co_await s->generate(
          in, QStringLiteral("qvl_cam"), 1920, 1080, 42, out, [](int) {}, o);
    } catch (...) {
      *failure = errorText(std::current_exception());
    }
    *done = true;
  };
  auto task = body(&service, input, output, options, &done, &failure);
  // Queued and polled once; the app now waits out its pause.
  ASSERT_TRUE(spinUntil([&] { return live.count("/queue") >= 1; }));
  live.takeNext();
  live.finishRunning();
  EXPECT_TRUE(spinUntil([&] { return done; }, std::chrono::seconds(10)));
  EXPECT_EQ(failure, QString());
  EXPECT_TRUE(anyResult());
  // One poll before the end, one after it: none waited for the clock.
  EXPECT_EQ(live.count("/history"), 2);
  if (!done) clock.clock.advance(std::chrono::minutes(61));
  spinUntil([&] { return done; });
}

// The server may run the first nodes before its answer to the queueing reaches the app: what
// the socket heard of them still moves the ring once the prompt's id is known, instead of it
// spinning for a run whose progress did reach the app.
TEST_F(ComfyUiRun, NodesDoneBeforeTheQueueingAnswerStillMoveTheRing) {
  FakeComfyUiServer live(/*webSocket=*/true);
  live.setPlan({.nodesBeforeAnswer = 3});
  ComfyUiService service(live.url(), std::chrono::minutes(60));
  std::vector<double> heard;
  ComfyUiService::RunOptions options;
  options.onProgress = [&](double f) { heard.push_back(f); };
  EXPECT_EQ(runTask(service.generate(
                input, QStringLiteral("qvl_cam"), 1920, 1080, 42, output, [](int) {}, options)),
            result);
  ASSERT_EQ(live.prompts().size(), 1u);
  const double nodes = double(live.prompts()[0].graph.size());
  EXPECT_EQ(heard, (std::vector<double>{1 / nodes, 2 / nodes, 3 / nodes}));
}

// A result that trickles in, byte after byte with no stall, is cut a minute after it was asked
// for, in words, instead of holding the job for good.
TEST_F(ComfyUiRun, AResultThatTricklesIsCutAfterAMinute) {
  server.setViewTrickle(true);
  bool done = false;
  QString failure;
  auto body = [](ComfyUiRun* f, ComfyUiService* s, bool* done, QString* failure) -> QCoro::Task<> {
    try {
      co_await s->generate(f->input, QStringLiteral("qvl_cam"), 1920, 1080, 42, f->output, [](int) {});
    } catch (...) {
      *failure = errorText(std::current_exception());
    }
    *done = true;
  };
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  auto task = body(this, &service, &done, &failure);
  ASSERT_TRUE(spinUntil([&] { return server.count("/view") >= 1; }));
  clock.clock.advance(std::chrono::seconds(59));
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << failure.toStdString();
  clock.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(failure.startsWith(QStringLiteral("ComfyUI did not answer within 1 minute at http://127.0.0.1:")))
      << failure.toStdString();
  EXPECT_FALSE(anyResult());
}

TEST(ComfyUiSocket, TheRingMovesWithStepsOrTheShareOfNodesDoneAndTheEndIsHeardForOurPromptOnly) {
  std::vector<double> heard;
  ComfyUiProgress socket(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("c"),
                         [&](double f) { heard.push_back(f); });
  socket.follow(QStringLiteral("ours"), 4);
  // A run of nodes without steps: the share done, from the server's states and its events.
  socket.handleText(R"({"type":"execution_cached","data":{"nodes":["1"],"prompt_id":"ours"}})");
  socket.handleText(R"({"type":"executed","data":{"node":"2","output":{},"prompt_id":"ours"}})");
  socket.handleText(R"({"type":"executed","data":{"node":"2","output":{},"prompt_id":"ours"}})");
  socket.handleText(R"({"type":"executed","data":{"node":"7","output":{},"prompt_id":"theirs"}})");
  socket.handleText(R"({"type":"progress_state","data":{"prompt_id":"ours","nodes":{
      "1":{"value":1,"max":1,"state":"finished"},"2":{"value":1,"max":1,"state":"finished"},
      "3":{"value":1,"max":1,"state":"finished"},"4":{"value":0,"max":1,"state":"running"}}}})");
  EXPECT_EQ(heard, (std::vector<double>{0.25, 0.5, 0.75}));
  // Once steps come, they are what the ring shows.
  socket.handleText(R"({"type":"progress","data":{"value":1,"max":5,"prompt_id":"ours","node":"4"}})");
  socket.handleText(R"({"type":"progress_state","data":{"prompt_id":"ours","nodes":{"1":{"state":"finished"}}}})");
  EXPECT_EQ(heard, (std::vector<double>{0.25, 0.5, 0.75, 0.2}));

  // Another prompt's end, or a node starting, is not ours.
  socket.handleText(R"({"type":"execution_success","data":{"prompt_id":"theirs"}})");
  socket.handleText(R"({"type":"executing","data":{"node":"4","prompt_id":"ours"}})");
  EXPECT_FALSE(socket.ended());
  socket.handleText(R"({"type":"executing","data":{"node":null,"prompt_id":"ours"}})");
  EXPECT_TRUE(socket.ended());
}

// The server would decode whatever it gets: a picture whose header claims more pixels than
// the budget never leaves the machine.
TEST_F(ComfyUiRun, APictureOverThePixelBudgetIsNeverUploaded) {
  testing::writeBytes(input, testing::jpegOf({testing::jpegFrameHeader(0xC0, 60000, 60000)}));
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  EXPECT_EQ(runFailure(service), QStringLiteral("the picture is too large (60000 × 60000)"));
  EXPECT_TRUE(server.uploads().empty());
  EXPECT_FALSE(anyResult());
}

}  // namespace
}  // namespace quorvel
