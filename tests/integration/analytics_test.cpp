// Usage analytics against collectors on loopback: what is sent, and that a collector that
// never accepts or never answers is given up on in time (manual clock).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <mutex>
#include <thread>

#include "app/providers/app_state.h"
#include "app/providers/app_state_file.h"
#include "app/services/plausible_analytics.h"
#include "app/utils/app_paths.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::ScopedManualClock;
using testing::spinUntil;

// Every test has a loopback address of its own, so collectors on the fixed port 9093 never
// meet when tests run side by side.
class CollectorHost {
 public:
  explicit CollectorHost(const char* address)
      : old_(qgetenv("QUORVEL_ANALYTICS_HOST")), had_(qEnvironmentVariableIsSet("QUORVEL_ANALYTICS_HOST")) {
    qputenv("QUORVEL_ANALYTICS_HOST", address);
  }
  ~CollectorHost() {
    if (had_)
      qputenv("QUORVEL_ANALYTICS_HOST", old_);
    else
      qunsetenv("QUORVEL_ANALYTICS_HOST");
  }

 private:
  QByteArray old_;
  bool had_;
};

struct Hit {
  std::string method, path, body, contentType, host;
  // Counted separately because get_header_value returns a single value, which would hide a header
  // sent twice.
  size_t contentTypeHeaders = 0;
};

// A Plausible-style collector: records each POST to /api/event and answers `status`.
class Collector {
 public:
  Collector(const char* address, int status = 202) {
    server_.Post("/api/event", [this, status](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      Hit hit{req.method,
              req.path,
              req.body,
              req.get_header_value("Content-Type"),
              req.get_header_value("Host"),
              req.get_header_value_count("Content-Type")};
      hits_.push_back(hit);
      res.status = status;
      if (status == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
      res.set_content("ok", "text/plain");
    });
    bound_ = server_.bind_to_port(address, PlausibleAnalytics::kPort);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Collector() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::vector<Hit> hits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Hit> hits_;
  bool bound_ = false;
};

TEST(Analytics, PayloadIsCompactWithNameDomainAndUrlInThatOrder) {
  EXPECT_EQ(PlausibleAnalytics::eventPayload().dump(),
            R"({"name":"pageview","domain":"quorvel-wallpaper","url":"https://quorvel-wallpaper/home"})");
  EXPECT_EQ(PlausibleAnalytics::eventPayload(QStringLiteral("ai_upsample")).dump(),
            R"({"name":"ai_upsample","domain":"quorvel-wallpaper","url":"https://quorvel-wallpaper/home"})");
}

TEST(Analytics, EventsArePostedAsPlainTextJsonToTheCollector) {
  CollectorHost host("127.77.0.2");
  Collector collector("127.77.0.2");
  ASSERT_TRUE(collector.bound());
  auto& analytics = PlausibleAnalytics::instance();
  analytics.pageview();
  analytics.event(QStringLiteral("ai_fill"));
  // Both conditions matter. A hit is recorded before its answer is sent, so a send can still be
  // pending when the second hit shows up, and a pending count of 0 alone would also be reached by
  // sends that failed.
  ASSERT_TRUE(spinUntil([&] { return collector.hits().size() == 2 && analytics.pendingSends() == 0; }));

  std::vector<std::string> bodies;
  for (const Hit& hit : collector.hits()) {
    EXPECT_EQ(hit.method, "POST");
    EXPECT_EQ(hit.path, "/api/event");
    EXPECT_EQ(hit.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(hit.contentTypeHeaders, 1u);
    EXPECT_EQ(hit.host, "127.77.0.2:9093");
    bodies.push_back(hit.body);
  }
  // The two posts may arrive in either order. Sorted, the bodies first differ at the event name,
  // so ai_fill comes before pageview.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies[0], R"({"name":"ai_fill","domain":"quorvel-wallpaper","url":"https://quorvel-wallpaper/home"})");
  EXPECT_EQ(bodies[1], R"({"name":"pageview","domain":"quorvel-wallpaper","url":"https://quorvel-wallpaper/home"})");
}

TEST(Analytics, FailuresAndErrorAnswersEndQuietly) {
  struct Case {
    const char* what;
    const char* host;
    int status;  // 0: nothing listens
  };
  const Case cases[] = {
      {"server error", "127.77.0.3", 500},     {"redirect (not followed)", "127.77.0.3", 302},
      {"connection refused", "127.77.0.4", 0}, {"unknown host", "quorvel-analytics.invalid", 0},
      {"no collector configured", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectorHost host(c.host);
    std::unique_ptr<Collector> collector;
    if (c.status) {
      collector = std::make_unique<Collector>(c.host, c.status);
      ASSERT_TRUE(collector->bound());
    }
    auto& analytics = PlausibleAnalytics::instance();
    EXPECT_NO_THROW(analytics.event(QStringLiteral("ai_fill")));
    ASSERT_TRUE(spinUntil([&] { return analytics.pendingSends() == 0; }));
    if (collector) {
      EXPECT_EQ(collector->hits().size(), 1u);
    }
  }
}

TEST(Analytics, ACollectorThatAcceptsButNeverAnswersIsAbandonedAfterFiveSeconds) {
  CollectorHost host("127.77.0.5");
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.77.0.5")), PlausibleAnalytics::kPort));
  QByteArray received;
  QTcpSocket* peer = nullptr;
  bool peerClosed = false;
  // The server accepts and reads in this thread's event loop but writes nothing back, so the
  // client is left waiting for an answer.
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    peer = silent.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
    QObject::connect(peer, &QTcpSocket::disconnected, [&] { peerClosed = true; });
  });

  ScopedManualClock clock;
  auto& analytics = PlausibleAnalytics::instance();
  analytics.pageview();
  // These are the last characters of the payload. Data may arrive in several pieces, so the end of
  // the collected bytes is what shows that the whole request is in.
  ASSERT_TRUE(spinUntil([&] { return received.endsWith("/home\"}"); }));
  // The collector can read the request before the client's own thread has reported it sent:
  // a moment for that report, as real time always gives it.
  spinUntil([] { return false; }, 100ms);
  // The 2 s for connecting no longer apply once the request is out.
  clock.clock.advance(4999ms);
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(analytics.pendingSends(), 1);
  EXPECT_FALSE(peerClosed);
  clock.clock.advance(1ms);
  // Checking peerClosed as well shows that the connection itself was closed, not merely that the
  // count dropped.
  ASSERT_TRUE(spinUntil([&] { return analytics.pendingSends() == 0 && peerClosed; }));
}

// A listening socket whose accept queue is full: the kernel drops further connection
// attempts, so a client's connect never completes.
class NeverAccepting {
 public:
  explicit NeverAccepting(const char* address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PlausibleAnalytics::kPort);
    inet_pton(AF_INET, address, &addr.sin_addr);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // On failure hangs_ stays false, so the test is skipped; the destructor still closes the
    // listener.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0) return;
    // With a backlog of 0 Linux queues very few connections, and nothing here calls accept, so
    // three attempts are enough to fill the queue. The sockets are non-blocking because a connect
    // that gets no reply would otherwise block the constructor.
    for (int i = 0; i < 3; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    // One more attempt must now hang.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{probe, POLLOUT, 0};
    // A finished or refused connect makes the socket ready and poll returns 1. Only 0, nothing
    // within 300 ms, counts as hanging.
    hangs_ = ::poll(&p, 1, 300) == 0;
    fillers_.push_back(probe);
  }
  ~NeverAccepting() {
    // The fillers stay open until here, since they are what keeps the queue full during the test.
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool hangs() const { return hangs_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  bool hangs_ = false;
};

TEST(Analytics, ACollectorThatNeverAcceptsIsAbandonedAfterTwoSeconds) {
  CollectorHost host("127.77.0.6");
  NeverAccepting collector("127.77.0.6");
  if (!collector.hangs()) GTEST_SKIP() << "this kernel accepts beyond a full backlog";

  ScopedManualClock clock;
  auto& analytics = PlausibleAnalytics::instance();
  analytics.pageview();
  // Real time for the client to begin connecting; the manual clock stands still meanwhile, so the
  // limit is reached only by the 1999 ms and 1 ms steps below.
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(analytics.pendingSends(), 1);
  clock.clock.advance(1999ms);
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(analytics.pendingSends(), 1);
  clock.clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return analytics.pendingSends() == 0; }));
}

TEST(Analytics, EachStartSendsOnePageViewAndAnUnreachableCollectorChangesNothing) {
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "reachable" : "unreachable");
    testing::TempHome home;
    CollectorHost host("127.77.0.7");
    std::unique_ptr<Collector> collector;
    if (reachable) {
      collector = std::make_unique<Collector>("127.77.0.7");
      ASSERT_TRUE(collector->bound());
    }
    testing::writeBytes(AppState::stateFile(), R"({"usage_counts":true})");
    AppState state;
    runTask(state.init());
    ASSERT_TRUE(spinUntil([&] { return PlausibleAnalytics::instance().pendingSends() == 0; }));
    if (collector) {
      ASSERT_EQ(collector->hits().size(), 1u);
      EXPECT_EQ(collector->hits()[0].body, PlausibleAnalytics::eventPayload().dump());
    }
    EXPECT_FALSE(state.status().contains(QStringLiteral("nalytics")));
    EXPECT_NE(state.status(), QStringLiteral("Loading webcams…"));
  }
}

// "Send anonymous usage counts": off, nothing reaches the collector, not even a send already
// under way, and the choice holds at the next start.
TEST(Analytics, TurningUsageCountsOffStopsEveryEventAtOnceAndIsRemembered) {
  testing::TempHome home;
  qunsetenv("DO_NOT_TRACK");
  CollectorHost host("127.77.0.8");
  Collector collector("127.77.0.8");
  ASSERT_TRUE(collector.bound());
  auto& analytics = PlausibleAnalytics::instance();
  testing::writeBytes(AppState::stateFile(), R"({"usage_counts":true})");
  {
    AppState state;
    runTask(state.init());
    ASSERT_TRUE(spinUntil([&] { return analytics.pendingSends() == 0; }));
    ASSERT_EQ(collector.hits().size(), 1u);
    EXPECT_TRUE(state.usageCountsOn());

    state.setUsageCounts(false);
    EXPECT_FALSE(analytics.enabled());
    analytics.event(QStringLiteral("ai_fill"));
    analytics.pageview();
    EXPECT_EQ(analytics.pendingSends(), 0);
    EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains("\"usage_counts\":false"));
  }
  {
    AppState state;
    runTask(state.init());
    EXPECT_FALSE(state.usageCountsOn());
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(collector.hits().size(), 1u);
  }

  // A send that is under way (a collector that never answers) is cut off when the switch
  // goes off, without waiting for its time limit.
  CollectorHost silentHost("127.77.0.9");
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.77.0.9")), PlausibleAnalytics::kPort));
  ScopedManualClock clock;
  analytics.setEnabled(true);
  analytics.pageview();
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(analytics.pendingSends(), 1);
  analytics.setEnabled(false);
  ASSERT_TRUE(spinUntil([&] { return analytics.pendingSends() == 0; }, 2000ms));
  analytics.setEnabled(true);
}

// Nothing is counted on a start the user has not said yes to: a first start waits for the
// welcome's answer, one who used the app before and never chose sends nothing and is not
// asked again, and DO_NOT_TRACK=1 changes no stored choice (it only pre-sets the welcome off).
TEST(Analytics, OnlyAYesSendsAndTheWelcomeIsDueOnlyOnAFirstStart) {
  const struct {
    const char* what;
    const char* doNotTrack;  // none: unset
    const char* stateFile;   // none: absent
    bool settingsFile;
    bool welcome;
    std::optional<bool> answer;  // the welcome's, when it is due
    bool sends;
    const char* storedAfter;  // the "usage_counts" member afterwards, or none
  } cases[] = {
      {"first start, not answered", nullptr, nullptr, false, true, std::nullopt, false, nullptr},
      {"first start, yes", nullptr, nullptr, false, true, true, true, "true"},
      {"first start, no", nullptr, nullptr, false, true, false, false, "false"},
      {"first start under DO_NOT_TRACK=1, yes", "1", nullptr, false, true, true, true, "true"},
      {"first start left unanswered, again", nullptr, R"({"welcome_pending":true})", true, true, true, true, "true"},
      {"used before, never chose (state file)", nullptr, R"({"monitor_index":0})", false, false, {}, false, "false"},
      {"used before, never chose (settings only)", nullptr, nullptr, true, false, {}, false, "false"},
      {"chose yes before", "0", R"({"usage_counts":true})", false, false, {}, true, "true"},
      {"chose yes before, DO_NOT_TRACK=1 now", "1", R"({"usage_counts":true})", false, false, {}, true, "true"},
      {"chose no before", nullptr, R"({"usage_counts":false})", false, false, {}, false, "false"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A collector of its own for each case: an event of an earlier case that arrives late
    // (a loaded machine) cannot be counted here.
    const std::string address = "127.77.0." + std::to_string(20 + n++);
    CollectorHost host(address.c_str());
    Collector collector(address.c_str());
    ASSERT_TRUE(collector.bound());
    testing::TempHome home;
    if (c.doNotTrack)
      qputenv("DO_NOT_TRACK", c.doNotTrack);
    else
      qunsetenv("DO_NOT_TRACK");
    if (c.stateFile) testing::writeBytes(AppState::stateFile(), c.stateFile);
    if (c.settingsFile) testing::writeBytes(AppPaths::settingsFile(), "[comfyui]\n");
    const size_t before = collector.hits().size();
    AppState state;
    runTask(state.init());
    spinUntil([] { return false; }, 150ms);
    ASSERT_TRUE(spinUntil([&] { return PlausibleAnalytics::instance().pendingSends() == 0; }));
    EXPECT_EQ(state.welcomeDue(), c.welcome);
    EXPECT_EQ(collector.hits().size() - before, c.welcome ? 0u : (c.sends ? 1u : 0u)) << "before the answer";
    if (c.answer) {
      state.answerWelcome(*c.answer);
      EXPECT_FALSE(state.welcomeDue());
      spinUntil([] { return false; }, 150ms);
      ASSERT_TRUE(spinUntil([&] { return PlausibleAnalytics::instance().pendingSends() == 0; }));
    }
    EXPECT_EQ(collector.hits().size() - before, c.sends ? 1u : 0u);
    EXPECT_EQ(state.usageCountsOn(), c.sends);
    state.saveState();
    const auto saved = readStateFile(testing::readFileBytes(AppState::stateFile()), 1);
    ASSERT_TRUE(saved);
    if (c.storedAfter)
      EXPECT_EQ(saved->usageCounts, std::string_view(c.storedAfter) == "true");
    else
      EXPECT_FALSE(saved->usageCounts.has_value());
    // Pending only while unanswered: the next start greets again.
    EXPECT_EQ(saved->welcomePending.value_or(false), state.welcomeDue());
  }
  qunsetenv("DO_NOT_TRACK");
  PlausibleAnalytics::instance().setEnabled(true);
}

}  // namespace
}  // namespace quorvel
