// The four users of the network client over real loopback HTTP: webcam pictures, map tiles,
// ComfyUI and the usage counts. Each sends the app's User-Agent, holds to the redirect rules
// (never from the internet into this computer, at most five hops, web schemes only), and has
// its own body cap and give-up time, moved on the injected clock.
//
// The requests are for a name that does not resolve (so it counts as an internet address)
// and reach the loopback server through the system proxy, as they would behind a proxy.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/ai/comfyui/client.h"
#include "app/map/tile_source.h"
#include "app/net/http_client.h"
#include "app/services/plausible_analytics.h"
#include "app/services/webcam_service.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/tile_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::spinUntil;

// ".invalid" never resolves.
const QString kPublicHost = QStringLiteral("cams.quorvel-test.invalid");

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

// One request of a user's, started at once; `done` once it ended, `got` whether it got what
// it asked for (none when the user cannot tell, as the usage counts never look).
class Run {
 public:
  virtual ~Run() = default;
  virtual bool done() = 0;
  virtual std::optional<bool> got() = 0;
};

struct User {
  const char* name;
  // The first path the server sees for a request about `key`.
  std::function<std::string(const std::string& key)> path;
  std::function<std::unique_ptr<Run>(const QString& base, const std::string& key)> start;
  // A good answer's body and type.
  std::string goodBody;
  std::string goodType;
  bool followsRedirects;
  qint64 cap;
  // How long a body that stops after its headers is waited for.
  std::chrono::milliseconds givesUpAfter;
};

class WebcamRun final : public Run {
 public:
  explicit WebcamRun(const QString& url) { run(url, &result_); }
  bool done() override { return result_.has_value(); }
  std::optional<bool> got() override { return result_ && result_->kind == WebcamService::Fetched::Kind::picture; }

 private:
  static QCoro::Task<> run(QString url, std::optional<WebcamService::Fetched>* out) {
    auto fetching = WebcamService::fetch(Webcam{QStringLiteral("Cam"), url});
    *out = co_await fetching;
  }
  std::optional<WebcamService::Fetched> result_;
};

class TileRun final : public Run {
 public:
  explicit TileRun(const QString& urlTemplate) : source_(TileSource::Options{urlTemplate, 4}) {
    TileSource::clearMemoryCache();
    source_.want({kTile});
  }
  bool done() override { return source_.requestsInFlight() == 0; }
  std::optional<bool> got() override { return source_.image(kTile) != nullptr; }

 private:
  static constexpr mercator::TileId kTile{1, 0, 1};
  TileSource source_;
};

class NodeListRun final : public Run {
 public:
  explicit NodeListRun(const QString& base) { run(base, &done_, &got_); }
  bool done() override { return done_; }
  std::optional<bool> got() override { return got_; }

 private:
  static QCoro::Task<> run(QString base, bool* done, bool* got) {
    try {
      auto fetching = ComfyUiService::fetchObjectInfo(base);
      *got = (co_await fetching).has_value();
    } catch (...) {
      *got = false;
    }
    *done = true;
  }
  bool done_ = false;
  bool got_ = false;
};

class UsageCountRun final : public Run {
 public:
  explicit UsageCountRun(const QString& host) : host_("QUORVEL_ANALYTICS_HOST", host.toUtf8()) {
    PlausibleAnalytics::instance().event(QStringLiteral("ai_fill"));
  }
  bool done() override { return PlausibleAnalytics::instance().pendingSends() == 0; }
  std::optional<bool> got() override { return std::nullopt; }

 private:
  ScopedEnv host_;
};

std::vector<User> users() {
  const QByteArray jpeg = testing::makeJpeg(64, 48);
  const QByteArray png = testing::makeTilePng(1, 0, 1);
  const std::string port = std::to_string(PlausibleAnalytics::kPort);
  return {
      {"webcam picture", [](const std::string& key) { return "/" + key + "/cam.jpg"; },
       [](const QString& base, const std::string& key) -> std::unique_ptr<Run> {
         return std::make_unique<WebcamRun>(base + QString::fromStdString("/" + key + "/cam.jpg"));
       },
       jpeg.toStdString(), "image/jpeg", true, kWebcamPictureCap, 60s},
      {"map tile", [](const std::string& key) { return "/" + key + "/1/0/1.png"; },
       [](const QString& base, const std::string& key) -> std::unique_ptr<Run> {
         return std::make_unique<TileRun>(base + QString::fromStdString("/" + key + "/{z}/{x}/{y}.png"));
       },
       png.toStdString(), "image/png", true, 4LL << 20, 30s},
      {"ComfyUI node list", [](const std::string& key) { return "/" + key + "/object_info"; },
       [](const QString& base, const std::string& key) -> std::unique_ptr<Run> {
         return std::make_unique<NodeListRun>(base + QString::fromStdString("/" + key));
       },
       R"({"LoadImage": {}})", "application/json", true, ComfyUiService::kObjectInfoCap,
       std::chrono::duration_cast<std::chrono::milliseconds>(ComfyUiService::kObjectInfoTimeout)},
      // The collector's address is fixed: every case asks the same path.
      {"usage count", [](const std::string&) { return "/api/event"; },
       [](const QString&, const std::string&) -> std::unique_ptr<Run> {
         return std::make_unique<UsageCountRun>(kPublicHost);
       },
       "", "text/plain", false, PlausibleAnalytics::kAnswerCap, kBodyIdleLimit},
  };
}

// The path a request asked for, whether it came through the proxy (absolute) or not.
std::string pathOf(const std::string& p) {
  if (p.rfind("http://", 0) != 0) return p;
  const size_t slash = p.find('/', 7);
  return slash == std::string::npos ? "/" : p.substr(slash);
}

class NetworkClientUsers : public ::testing::Test {
 protected:
  NetworkClientUsers() {
    // A client busy elsewhere may leave a long body unread for a while: not a server's fault.
    server.raw().set_write_timeout(60, 0);
    server.fallback([this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = pathOf(req.path);
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = routes.find(path);
        if (it != routes.end()) handler = it->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    });
  }
  using Handler = HttpTestServer::Handler;
  void route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(handler);
  }
  // Requests for `path` since the first `from` requests.
  int asked(const std::string& path, size_t from) {
    const auto all = server.requests();
    int n = 0;
    for (size_t i = from; i < all.size(); ++i) n += pathOf(all[i].path) == path;
    return n;
  }
  // "http://<public host>:<port>": the port the usage counts use, so all users look alike.
  QString publicBase() const { return QStringLiteral("http://%1:%2").arg(kPublicHost).arg(PlausibleAnalytics::kPort); }

  testing::TempHome home;
  HttpTestServer server;
  ScopedEnv proxy{"http_proxy", server.url("").toUtf8()};
  ScopedEnv noProxy{"no_proxy", QByteArray()};
  std::mutex mutex;
  std::map<std::string, Handler> routes;
};

TEST_F(NetworkClientUsers, SendTheUserAgentAndHoldToTheRedirectRules) {
  testing::ScopedManualClock clock;
  PlausibleAnalytics::instance().setEnabled(true);
  const std::string agent = net::userAgent().toStdString();
  struct Case {
    const char* what;
    std::string key;
    // Where the first answer sends the request (empty: it answers well).
    std::function<std::string(const std::string& firstPath)> redirect;
    int hops = 1;  // redirects in a row before the good answer
    int asks = 1;  // requests a user that follows redirects sends
  };
  const std::string privateTarget = server.url("/private").toStdString();
  const Case cases[] = {
      {"a good answer", "good", nullptr},
      {"a public host sending to this computer", "inward", [&](const std::string&) { return privateTarget; }},
      // Five are followed, the sixth is not.
      {"six redirects in a row", "six", [](const std::string& p) { return p + "-next"; }, 6, 6},
      {"a redirect to a file", "file", [](const std::string&) { return std::string("file:///etc/hostname"); }},
  };
  for (const User& user : users()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(user.name) + ": " + c.what);
      const std::string first = user.path(c.key);
      route("/private",
            [&](const httplib::Request&, httplib::Response& res) { res.set_content(user.goodBody, user.goodType); });
      std::string at = first;
      for (int i = 0; c.redirect && i < c.hops; ++i) {
        const std::string next = c.redirect(at);
        route(at, [next](const httplib::Request&, httplib::Response& res) {
          res.status = 302;
          res.set_header("Location", next);
        });
        at = next;
      }
      route(at, [&](const httplib::Request&, httplib::Response& res) {
        res.status = user.followsRedirects ? 200 : 202;
        // Never sent back: a cookie would make an identifier of the usage counts.
        res.set_header("Set-Cookie", "visitor=1; Path=/");
        res.set_content(user.goodBody, user.goodType);
      });
      const size_t before = server.requests().size();
      auto run = user.start(publicBase(), c.key);
      ASSERT_TRUE(spinUntil([&] { return run->done(); }));

      const auto requests = server.requests();
      ASSERT_GT(requests.size(), before);
      // Through the proxy: the request names the host it is for.
      EXPECT_EQ(requests[before].target.rfind("http://" + kPublicHost.toStdString() + ":", 0), 0u)
          << requests[before].target;
      for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("User-Agent"), agent);
        EXPECT_EQ(requests[i].header("Cookie"), "");
      }
      const int sent = int(requests.size() - before);
      EXPECT_EQ(asked("/private", before), 0);
      EXPECT_EQ(sent, user.followsRedirects ? c.asks : 1);
      if (run->got()) {
        EXPECT_EQ(*run->got(), !c.redirect);
      }
      std::lock_guard<std::mutex> lock(mutex);
      routes.clear();
    }
  }
}

TEST_F(NetworkClientUsers, CutABodyPastTheirCapAndGiveUpOnOneThatStops) {
  testing::ScopedManualClock clock;
  PlausibleAnalytics::instance().setEnabled(true);
  for (const User& user : users()) {
    SCOPED_TRACE(user.name);
    // An endless body: the user stops reading at its own cap (not before, not long after).
    auto sent = std::make_shared<std::atomic<long long>>(0);
    constexpr size_t kChunk = 16 * 1024;
    route(user.path("endless"), [&, sent](const httplib::Request&, httplib::Response& res) {
      res.status = user.followsRedirects ? 200 : 202;
      res.set_chunked_content_provider("application/octet-stream", [&, sent](size_t, httplib::DataSink& sink) {
        static const std::string chunk(kChunk, '\x5a');
        if (server.stopping() || !sink.write(chunk.data(), chunk.size())) return false;
        *sent += kChunk;
        return true;
      });
    });
    auto endless = user.start(publicBase(), "endless");
    ASSERT_TRUE(spinUntil([&] { return endless->done(); }, 60s));
    if (endless->got()) {
      EXPECT_FALSE(*endless->got());
    }
    EXPECT_GE(sent->load(), user.cap - qint64(kChunk));
    EXPECT_LT(sent->load(), user.cap + (32LL << 20));

    // Headers, then not a byte until the user has given up.
    auto headersOut = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    route(user.path("stops"), [&, headersOut, release](const httplib::Request&, httplib::Response& res) {
      res.status = user.followsRedirects ? 200 : 202;
      res.set_content_provider(1000, "application/octet-stream",
                               [&, headersOut, release](size_t, size_t, httplib::DataSink&) {
                                 *headersOut = true;
                                 while (!*release && !server.stopping()) std::this_thread::sleep_for(2ms);
                                 return false;
                               });
    });
    auto stops = user.start(publicBase(), "stops");
    ASSERT_TRUE(spinUntil([&] { return headersOut->load(); }));
    spinUntil([] { return false; }, 200ms);  // the headers reach the client
    clock.clock.advance(user.givesUpAfter - 1s);
    spinUntil([&] { return stops->done(); }, 100ms);
    EXPECT_FALSE(stops->done()) << "gave up early";
    clock.clock.advance(1001ms);
    ASSERT_TRUE(spinUntil([&] { return stops->done(); }));
    *release = true;
    if (stops->got()) {
      EXPECT_FALSE(*stops->got());
    }
  }
}

}  // namespace
}  // namespace quorvel
