// The 3-D map view in the real web engine, against a loopback maps loader that plays the maps
// library's part: it calls the page back, fails to load, stays silent, or answers late.
#include <gtest/gtest.h>

#include <httplib.h>
#include <QLabel>
#include <QTcpServer>
#include <QVBoxLayout>
#include <condition_variable>
#include <thread>

#include "app/platform/services.h"
#include "app/platform/web_view.h"
#include "app/providers/app_state.h"
#include "app/widgets/map3d_view.h"
#include "engine/plugin_registry.h"
#include "host/plugins/plugins.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class LoaderServer {
 public:
  enum class Mode { CallsBack, NotFound, Silent, Held };

  explicit LoaderServer(Mode mode) : mode_(mode) {
    server_.Get("/maps/api/js", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      queries_.push_back(req.target.substr(req.target.find('?') + 1));
      changed_.notify_all();
      if (mode_ == Mode::NotFound) {
        res.status = 404;
        res.set_content("not here", "application/octet-stream");
        return;
      }
      if (mode_ == Mode::Held) changed_.wait(lock, [this] { return released_; });
      // Like the maps library: once loaded, call the function named by "callback".
      const std::string callback = req.get_param_value("callback");
      res.set_content(
          mode_ == Mode::Silent ? std::string("/* loaded, says nothing */") : "window['" + callback + "']();",
          "application/javascript");
    });
    server_.set_keep_alive_max_count(1);  // no idle connection holds up the shutdown
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoaderServer() {
    release();
    server_.stop();
    thread_.join();
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  Mode mode_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> queries_;
  bool released_ = false;
};

class Map3DWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::registerWebViewPlugin(registry.registrarForPlugin(QStringLiteral("WebViewPlugin")));
    platformServices().webView = registry.lookup<WebViewFactory>();
    ASSERT_TRUE(platformServices().webView);
    testing::fieldsOf(state).webcams = {
        Webcam{QStringLiteral("Zermatt"), QStringLiteral("http://cam/a.jpg"), 46.0207, 7.7491, 3200}};
    testing::fieldsOf(state).mapsApiKey = QStringLiteral("a+b/c");
  }
  void TearDown() override {
    delete window;
    platformServices().webView.reset();
    qunsetenv("QUORVEL_MAPS_LOADER_BASE_URL");
  }
  void showWith(const QString& loaderBase) {
    qputenv("QUORVEL_MAPS_LOADER_BASE_URL", loaderBase.toUtf8());
    window = new QWidget;
    window->resize(480, 360);
    auto* layout = new QVBoxLayout(window);
    view = new Map3DView(state, window);
    layout->addWidget(view);
    window->show();
  }
  bool unavailableShown() const { return view->findChild<QLabel*>(QStringLiteral("mapsUnavailable"))->isVisible(); }

  testing::TempHome home;
  engine::PluginRegistry registry{nullptr};
  AppState state;
  QWidget* window = nullptr;
  Map3DView* view = nullptr;
};

// The libraries of the web engine this process has mapped, by file name.
QStringList mappedEngineLibraries() {
  QStringList found;
  const QStringList lines = QString::fromUtf8(testing::readFileBytes(QStringLiteral("/proc/self/maps"))).split('\n');
  for (const QString& line : lines) {
    const QString file = line.section(QLatin1Char('/'), -1);
    if ((file.contains(QStringLiteral("WebEngine")) || file.contains(QStringLiteral("quorvel_web_view"))) &&
        !found.contains(file))
      found << file;
  }
  return found;
}

TEST_F(Map3DWebViewTest, TheEngineIsLoadedOnlyWhenTheMapIsFirstShownWithAKey) {
  if (!mappedEngineLibraries().isEmpty()) GTEST_SKIP() << "an earlier test in this process loaded the engine";
  LoaderServer loader(LoaderServer::Mode::CallsBack);
  qputenv("QUORVEL_MAPS_LOADER_BASE_URL", loader.baseUrl().toUtf8());
  window = new QWidget;
  window->resize(480, 360);
  auto* layout = new QVBoxLayout(window);
  view = new Map3DView(state, window);
  layout->addWidget(view);

  // Out of sight, then in sight without a key: nothing of the engine.
  view->setMapHidden(true);
  window->show();
  testing::fieldsOf(state).mapsApiKey.clear();
  state.notifyListeners();
  view->setMapHidden(false);
  EXPECT_FALSE(view->hasWebView());
  EXPECT_EQ(mappedEngineLibraries(), QStringList());

  // A key: the engine comes with the web view, and the page works.
  testing::fieldsOf(state).mapsApiKey = QStringLiteral("a+b/c");
  state.notifyListeners();
  ASSERT_TRUE(view->hasWebView());
  const QStringList mapped = mappedEngineLibraries();
  EXPECT_TRUE(mapped.contains(QStringLiteral("libquorvel_web_view.so"))) << mapped.join(' ').toStdString();
  EXPECT_TRUE(mapped.filter(QStringLiteral("libQt6WebEngineCore")).size() == 1) << mapped.join(' ').toStdString();
  ASSERT_TRUE(testing::spinUntil([&] { return !view->isLoading(); }, 60s));
  EXPECT_FALSE(view->isFailed());
}

TEST_F(Map3DWebViewTest, ALoaderThatCallsBackShowsTheMap) {
  LoaderServer loader(LoaderServer::Mode::CallsBack);
  showWith(loader.baseUrl());
  ASSERT_TRUE(view->hasWebView());
  EXPECT_TRUE(view->isLoading());
  ASSERT_TRUE(testing::spinUntil([&] { return !view->isLoading(); }, 60s));
  EXPECT_FALSE(view->isFailed());
  EXPECT_FALSE(unavailableShown());
  ASSERT_EQ(loader.queries().size(), 1u);
  EXPECT_EQ(loader.queries()[0], "loading=async&key=a%2Bb%2Fc&libraries=maps3d&callback=__qvlStart");
}

TEST_F(Map3DWebViewTest, ALoaderThatCannotBeFetchedShowsMapsUnavailable) {
  // Answered with an error, and a host where nothing listens.
  LoaderServer notFound(LoaderServer::Mode::NotFound);
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const QString closedPort = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
  probe.close();
  for (const QString& base : {notFound.baseUrl(), closedPort}) {
    SCOPED_TRACE(base.toStdString());
    showWith(base);
    // Well inside the 20 s limit: the page's error handler reported it.
    ASSERT_TRUE(testing::spinUntil([&] { return view->isFailed(); }, 15s));
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(unavailableShown());
    delete window;
    window = nullptr;
  }
}

TEST_F(Map3DWebViewTest, ASilentPageFailsAfterTwentySecondsAndALateReadyRecovers) {
  testing::ScopedManualClock clock;
  LoaderServer silent(LoaderServer::Mode::Silent);
  LoaderServer held(LoaderServer::Mode::Held);

  // Loaded but never calling back: failed once the 20 s are up.
  showWith(silent.baseUrl());
  ASSERT_TRUE(testing::spinUntil([&] { return !silent.queries().empty(); }, 60s));
  testing::spinUntil([] { return false; }, 500ms);  // the script runs; nothing is posted
  EXPECT_TRUE(view->isLoading());
  clock.clock.advance(20s);
  EXPECT_TRUE(view->isFailed());
  EXPECT_TRUE(unavailableShown());
  delete window;
  window = nullptr;

  // The library arrives 25 s after the load began: the map replaces "Maps unavailable".
  showWith(held.baseUrl());
  ASSERT_TRUE(testing::spinUntil([&] { return !held.queries().empty(); }, 60s));
  clock.clock.advance(20s);
  EXPECT_TRUE(view->isFailed());
  clock.clock.advance(5s);
  held.release();
  ASSERT_TRUE(testing::spinUntil([&] { return !view->isFailed(); }, 60s));
  EXPECT_FALSE(view->isLoading());
  EXPECT_FALSE(unavailableShown());
}

}  // namespace
}  // namespace quorvel
