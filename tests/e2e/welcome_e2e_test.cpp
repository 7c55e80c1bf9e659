// The real binary's very first start against a collector on loopback: the welcome comes
// first, nothing is counted before it is answered, and only a yes sends the start's count.
#include <gtest/gtest.h>
#include <httplib.h>
#include <QThread>
#include <mutex>
#include <thread>

#include "app/services/plausible_analytics.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

// A loopback address of this test's own: collectors of other tests use the same port.
constexpr const char* kCollectorAddress = "127.77.34.1";

class Collector {
 public:
  Collector() {
    server_.Post("/api/event", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_.push_back(req.body);
      res.status = 202;
    });
    bound_ = server_.bind_to_port(kCollectorAddress, PlausibleAnalytics::kPort);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Collector() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  size_t hits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_.size();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  bool bound_ = false;
};

const QByteArray kCatalogue = R"({"webcams":[
  {"location":"Nowhere A","uri":"http://127.0.0.1:9/a.jpg","lat":1,"lng":2}]})";

TEST(WelcomeEndToEnd, NothingIsCountedBeforeTheAnswerAndOnlyAYesSends) {
  if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
  Collector collector;
  ASSERT_TRUE(collector.bound());
  const struct {
    const char* what;
    bool doNotTrack;
    bool inTray;       // started with --tray, then opened by a second start
    const char* keys;  // the answer, as typed
    bool sends;
  } cases[] = {
      {"yes (the box as it comes)", false, false, "Return", true},
      {"no (the box unticked)", false, false, "alt+s alt+l", false},
      {"DO_NOT_TRACK=1 (the box comes unticked)", true, false, "Return", false},
      {"a start in the tray, opened later, yes", false, true, "alt+m", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppProcess app;
    app.writeCatalogue(kCatalogue);
    app.env().remove(QStringLiteral("QUORVEL_NO_WELCOME"));
    app.env().insert(QStringLiteral("QUORVEL_ANALYTICS_HOST"), QString::fromLatin1(kCollectorAddress));
    if (c.doNotTrack)
      app.env().insert(QStringLiteral("DO_NOT_TRACK"), QStringLiteral("1"));
    else
      app.env().remove(QStringLiteral("DO_NOT_TRACK"));
    const size_t before = collector.hits();
    ASSERT_TRUE(app.start(c.inTray ? QStringList{QStringLiteral("--tray")} : QStringList{}));
    const QString stateFile = app.home() + QStringLiteral("/.config/quorvel-wallpaper/state.json");
    // The start is through its restore (the welcome is marked pending) before anything is
    // judged; a count would have left at the very beginning.
    ASSERT_TRUE(
        testing::spinUntil([&] { return testing::readFileBytes(stateFile).contains("\"welcome_pending\":true"); },
                           std::chrono::seconds(30)))
        << app.standardError().toStdString();
    QThread::msleep(1000);
    EXPECT_EQ(collector.hits() - before, 0u) << "counted before the welcome was answered";

    if (c.inTray) {
      // A second start brings the window forward, as a user opening it would.
      QProcess second;
      second.setProcessEnvironment(app.env());
      second.setWorkingDirectory(app.workDir());
      second.start(AppProcess::binary(), {});
      ASSERT_TRUE(second.waitForFinished(20000));
      EXPECT_EQ(collector.hits() - before, 0u);
    }
    ASSERT_TRUE(app.waitForVisibleWindow(30000)) << app.standardError().toStdString();

    bool answered = false;
    // A machine under load can let a key press go by before the window has the focus.
    for (int press = 0; press < 5 && !answered; ++press) {
      const QString window = app.visibleWindows().value(0);
      ASSERT_FALSE(window.isEmpty());
      QStringList args{QStringLiteral("windowfocus"), QStringLiteral("--sync"),  window,
                       QStringLiteral("key"),         QStringLiteral("--delay"), QStringLiteral("150")};
      args << QString::fromLatin1(c.keys).split(QLatin1Char(' '));
      testing::runCommand(QStringLiteral("xdotool"), args, 10000, app.display());
      answered = testing::spinUntil([&] { return testing::readFileBytes(stateFile).contains("\"usage_counts\""); },
                                    std::chrono::seconds(5));
    }
    ASSERT_TRUE(answered) << app.standardError().toStdString();
    const QByteArray saved = testing::readFileBytes(stateFile);
    EXPECT_TRUE(saved.contains(c.sends ? "\"usage_counts\":true" : "\"usage_counts\":false")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("welcome_pending")) << saved.toStdString();
    if (c.sends) {
      EXPECT_TRUE(testing::spinUntil([&] { return collector.hits() - before >= 1; }, std::chrono::seconds(10)));
    }
    QThread::msleep(1000);
    EXPECT_EQ(collector.hits() - before, c.sends ? 1u : 0u);
    EXPECT_EQ(app.process().state(), QProcess::Running);
  }
}

}  // namespace
}  // namespace quorvel
