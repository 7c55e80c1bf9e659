// The 3-D map view's life: when it makes its web view, what it loads, how it reads the page's
// messages and its 20-second limit, and when it lets the web view go. The web view here is a
// stand-in that records what the view asks of it; the real engine runs in the gui suite.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/platform/network_status.h"
#include "app/platform/services.h"
#include "app/platform/web_view.h"
#include "app/providers/app_state.h"
#include "app/widgets/map3d_view.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

struct FakeWebViews final : WebViewFactory {
  struct Controller final : WebViewController {
    Controller(FakeWebViews* owner, QWidget* parent) : owner_(owner), widget_(new QWidget(parent)) { ++owner_->alive; }
    ~Controller() override {
      --owner_->alive;
      delete widget_;
    }
    void setJavaScriptEnabled(bool on) override { owner_->javaScript = on; }
    void addJavaScriptChannel(const QString& name, std::function<void(const QString&)> onMessage) override {
      owner_->channels[name] = std::move(onMessage);
    }
    QCoro::Task<> loadHtmlString(QString html) override {
      if (owner_->failLoad) throw WebViewError("load refused");
      owner_->pages.append(html);
      co_return;
    }
    QWidget* widget() override { return widget_; }
    FakeWebViews* owner_;
    QWidget* widget_;
  };

  bool installed() const override { return !missing; }
  std::unique_ptr<WebViewController> create(QWidget* parent) override {
    if (failCreate || missing) throw WebViewError("no engine");
    ++created;
    return std::make_unique<Controller>(this, parent);
  }
  // What the page would post on the channel.
  void post(const QString& text) {
    ASSERT_TRUE(channels.contains(QStringLiteral("qvl")));
    channels[QStringLiteral("qvl")](text);
  }

  int created = 0;
  int alive = 0;
  bool javaScript = false;
  bool failCreate = false;
  bool failLoad = false;
  bool missing = false;  // as without the web engine's package
  QStringList pages;
  QHash<QString, std::function<void(const QString&)>> channels;
};

class Map3DViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformServices().webView = fake;
    state.webcams = {Webcam{QStringLiteral("Zermatt"), QStringLiteral("http://cam/a.jpg"), 46.0207, 7.7491, 3200},
                     Webcam{QStringLiteral("Oslo"), QStringLiteral("http://cam/b.jpg"), 59.91, 10.75, 1800}};
    state.selectedIndex = 0;
    state.mapsApiKey = QStringLiteral("key-1");
    window.resize(400, 300);
    auto* layout = new QVBoxLayout(&window);
    view = new Map3DView(state, &window);
    layout->addWidget(view);
  }
  void TearDown() override {
    delete view;
    platformServices().webView.reset();
  }

  bool spinnerShown() const { return view->findChild<QWidget*>(QStringLiteral("mapsSpinner"))->isVisible(); }
  bool keyPromptShown() const { return view->findChild<QWidget*>(QStringLiteral("mapsNeedKey"))->isVisible(); }
  static bool spinUntilFailed(Map3DView* v) {
    return testing::spinUntil([v] { return v->isFailed(); }, std::chrono::milliseconds(2000));
  }
  bool unavailableShown() const {
    auto* label = view->findChild<QLabel*>(QStringLiteral("mapsUnavailable"));
    return label->isVisible() && label->text() == QStringLiteral("Maps unavailable");
  }
  void changeState(const std::function<void()>& change) {
    change();
    state.notifyListeners();
  }

  testing::ScopedManualClock clock;
  std::shared_ptr<FakeWebViews> fake = std::make_shared<FakeWebViews>();
  AppState state;
  QWidget window;
  Map3DView* view = nullptr;
};

TEST_F(Map3DViewTest, MakesItsWebViewOnFirstShowAndTurnsReadyIntoTheMap) {
  EXPECT_EQ(fake->created, 0) << "nothing heavy before the view is shown";
  window.show();
  ASSERT_EQ(fake->created, 1);
  EXPECT_TRUE(fake->javaScript);
  ASSERT_EQ(fake->pages.size(), 1);
  EXPECT_TRUE(fake->pages[0].contains(QStringLiteral("center=\"46.0207,7.7491\" range=\"3200\"")));
  EXPECT_TRUE(fake->pages[0].contains(QStringLiteral("key=key-1&amp;")));
  EXPECT_TRUE(view->isLoading());
  EXPECT_TRUE(spinnerShown());
  EXPECT_FALSE(unavailableShown());

  fake->post(QStringLiteral("something else"));
  EXPECT_TRUE(view->isLoading()) << "unknown messages are ignored";
  fake->post(QStringLiteral("ready"));
  EXPECT_FALSE(view->isLoading());
  EXPECT_FALSE(view->isFailed());
  EXPECT_FALSE(spinnerShown());
  EXPECT_FALSE(unavailableShown());

  // Once loaded, the time limit is gone: nothing changes 60 s later.
  clock.clock.advance(60s);
  EXPECT_FALSE(view->isFailed());
  // A later "error" from the page still means the map is gone.
  fake->post(QStringLiteral("error"));
  EXPECT_TRUE(view->isFailed());
  EXPECT_TRUE(unavailableShown());
}

TEST_F(Map3DViewTest, FailsAfterTwentySilentSecondsAndRecoversOnALateReady) {
  window.show();
  clock.clock.advance(19'999ms);
  EXPECT_TRUE(view->isLoading());
  EXPECT_FALSE(unavailableShown());
  clock.clock.advance(1ms);
  EXPECT_TRUE(view->isFailed());
  EXPECT_FALSE(view->isLoading());
  EXPECT_TRUE(unavailableShown());
  EXPECT_FALSE(spinnerShown());

  clock.clock.advance(5s);  // "ready" 25 s after the load began
  fake->post(QStringLiteral("ready"));
  EXPECT_FALSE(view->isFailed());
  EXPECT_FALSE(unavailableShown());
  EXPECT_EQ(fake->pages.size(), 1) << "recovering does not reload";
}

TEST_F(Map3DViewTest, AnErrorFromThePageFailsAtOnce) {
  window.show();
  fake->post(QStringLiteral("error"));
  EXPECT_TRUE(view->isFailed());
  EXPECT_TRUE(unavailableShown());
  // The time-out of that load can no longer fire anything.
  EXPECT_EQ(clock.clock.pendingTimers(), 0);
}

TEST_F(Map3DViewTest, ReloadsForAnotherPlaceOrKeyOnlyAndRestartsTheTimer) {
  window.show();
  fake->post(QStringLiteral("ready"));
  // Notifications that leave place and key alone (the countdown ticks every second) and a
  // change of `hidden` load nothing.
  changeState([&] { state.status = QStringLiteral("tick"); });
  view->setMapHidden(true);
  view->setMapHidden(false);
  EXPECT_EQ(fake->pages.size(), 1);
  EXPECT_FALSE(view->isLoading());

  clock.clock.advance(15s);
  changeState([&] { state.selectedIndex = 1; });
  ASSERT_EQ(fake->pages.size(), 2);
  EXPECT_TRUE(fake->pages[1].contains(QStringLiteral("center=\"59.91,10.75\" range=\"1800\"")));
  EXPECT_TRUE(view->isLoading());
  EXPECT_TRUE(spinnerShown());
  clock.clock.advance(15s);  // 30 s after the first load, 15 s after this one
  EXPECT_TRUE(view->isLoading()) << "the timer starts again with each load";
  clock.clock.advance(5s);
  EXPECT_TRUE(view->isFailed());

  // A new key reloads from the failed state too; the key reaches the loader encoded.
  changeState([&] { state.mapsApiKey = QStringLiteral("a+b/c"); });
  ASSERT_EQ(fake->pages.size(), 3);
  EXPECT_TRUE(fake->pages[2].contains(QStringLiteral("key=a%2Bb%2Fc&amp;")));
  EXPECT_TRUE(view->isLoading());
  EXPECT_FALSE(unavailableShown());

  // No selection: the default place.
  changeState([&] { state.webcams.clear(); });
  ASSERT_EQ(fake->pages.size(), 4);
  EXPECT_TRUE(fake->pages[3].contains(QStringLiteral("center=\"39.0,-98.0\" range=\"2500\"")));
}

TEST_F(Map3DViewTest, HiddenShowsNothingAndMakesNothingUntilShown) {
  view->setMapHidden(true);
  window.show();
  EXPECT_EQ(fake->created, 0);
  EXPECT_FALSE(spinnerShown());
  view->setMapHidden(false);
  EXPECT_EQ(fake->created, 1);
  EXPECT_TRUE(spinnerShown());
  fake->post(QStringLiteral("error"));
  view->setMapHidden(true);
  EXPECT_FALSE(unavailableShown());
  EXPECT_TRUE(view->hasWebView()) << "hiding keeps the page";
  view->setMapHidden(false);
  EXPECT_TRUE(unavailableShown());
  EXPECT_EQ(fake->pages.size(), 1);
}

TEST_F(Map3DViewTest, WithoutAKeyMakesNoWebViewUntilOneIsSet) {
  changeState([&] { state.mapsApiKey.clear(); });
  window.show();
  EXPECT_EQ(fake->created, 0) << "no engine for a page that can only fail";
  EXPECT_TRUE(keyPromptShown());
  EXPECT_FALSE(unavailableShown());
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(clock.clock.pendingTimers(), 0) << "no load, no time limit";

  // A key arrives while the map is in sight: the page loads with the spinner and its limit.
  changeState([&] { state.mapsApiKey = QStringLiteral("key-2"); });
  ASSERT_EQ(fake->created, 1);
  ASSERT_EQ(fake->pages.size(), 1);
  EXPECT_TRUE(fake->pages[0].contains(QStringLiteral("key=key-2&amp;")));
  EXPECT_TRUE(spinnerShown());
  clock.clock.advance(20s);
  EXPECT_TRUE(view->isFailed());

  // The key is taken away: the web view goes at once.
  changeState([&] { state.mapsApiKey.clear(); });
  EXPECT_EQ(fake->alive, 0);
  EXPECT_TRUE(keyPromptShown());
}

TEST_F(Map3DViewTest, AnyFailureToMakeOrLoadTheWebViewShowsMapsUnavailable) {
  struct Case {
    const char* name;
    std::function<void(FakeWebViews&)> arrange;
  };
  const Case cases[] = {
      {"no web view service", [](FakeWebViews&) { platformServices().webView.reset(); }},
      {"the engine refuses a view", [](FakeWebViews& f) { f.failCreate = true; }},
      {"the page is refused", [](FakeWebViews& f) { f.failLoad = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platformServices().webView = fake;
    fake->failCreate = fake->failLoad = false;
    c.arrange(*fake);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* other = new Map3DView(state, &host);
    layout->addWidget(other);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(other->isFailed());
    EXPECT_FALSE(other->isLoading());
    auto* label = other->findChild<QLabel*>(QStringLiteral("mapsUnavailable"));
    EXPECT_TRUE(label->isVisible());
  }
}

TEST_F(Map3DViewTest, LetsTheWebViewGoAfterThirtySecondsOutOfSight) {
  window.show();
  fake->post(QStringLiteral("ready"));
  ASSERT_EQ(fake->alive, 1);

  // Hidden briefly: the web view stays and nothing reloads.
  window.hide();
  clock.clock.advance(29s);
  window.show();
  clock.clock.advance(60s);
  EXPECT_EQ(fake->alive, 1);
  EXPECT_EQ(fake->created, 1);
  EXPECT_EQ(fake->pages.size(), 1);

  // Hidden for good: the web view goes after 30 s, with the load timer of any load.
  window.hide();
  clock.clock.advance(30s);
  EXPECT_EQ(fake->alive, 0);
  EXPECT_FALSE(view->hasWebView());
  EXPECT_EQ(clock.clock.pendingTimers(), 0);

  // Shown again: a fresh web view loads the current place with the spinner and a new limit.
  changeState([&] { state.selectedIndex = 1; });
  EXPECT_EQ(fake->pages.size(), 1) << "no load while there is no web view";
  window.show();
  EXPECT_EQ(fake->created, 2);
  ASSERT_EQ(fake->pages.size(), 2);
  EXPECT_TRUE(fake->pages[1].contains(QStringLiteral("center=\"59.91,10.75\"")));
  EXPECT_TRUE(spinnerShown());
  clock.clock.advance(20s);
  EXPECT_TRUE(view->isFailed());
}

// A failed map says why when it can, and offers Retry where trying again may help.
TEST_F(Map3DViewTest, AFailedMapSaysWhyAndOffersRetryWhereItCanHelp) {
  struct Offline final : NetworkStatus {
    bool isOnline() const override { return online; }
    void setChangeListener(std::function<void(bool)>) override {}
    bool online = true;
  };
  auto network = std::make_shared<Offline>();
  platformServices().network = network;
  auto* label = view->findChild<QLabel*>(QStringLiteral("mapsUnavailable"));
  auto* retry = view->findChild<QPushButton*>(QStringLiteral("mapsRetry"));
  ASSERT_TRUE(label && retry);

  // Offline: the loader cannot arrive; the panel says so and Retry loads the page again.
  network->online = false;
  window.show();
  ASSERT_EQ(fake->pages.size(), 1);
  clock.clock.advance(21s);
  ASSERT_TRUE(view->isFailed());
  EXPECT_EQ(label->text(), QStringLiteral("Maps unavailable: you are offline"));
  EXPECT_TRUE(label->isVisible());
  ASSERT_TRUE(retry->isVisible());
  network->online = true;
  retry->click();
  EXPECT_EQ(fake->pages.size(), 2);
  EXPECT_TRUE(spinnerShown());
  EXPECT_FALSE(retry->isVisible());
  fake->post(QStringLiteral("ready"));
  EXPECT_FALSE(label->isVisible());
  platformServices().network.reset();

  // Without the engine's package the panel says how to add it; retrying cannot help.
  Map3DView* other = nullptr;
  fake->missing = true;
  other = new Map3DView(state, &window);
  other->resize(400, 300);
  other->show();
  auto* otherLabel = other->findChild<QLabel*>(QStringLiteral("mapsUnavailable"));
  ASSERT_TRUE(spinUntilFailed(other));
  EXPECT_TRUE(otherLabel->isVisible());
  // The package, not a command that works only where it is in a configured repository.
  EXPECT_EQ(otherLabel->text(), Map3DView::kNotInstalledText);
  EXPECT_TRUE(otherLabel->text().contains(QStringLiteral("quorvel-wallpaper-3d package that comes with this one")));
  EXPECT_FALSE(otherLabel->text().contains(QStringLiteral("apt")));
  EXPECT_FALSE(other->findChild<QPushButton*>(QStringLiteral("mapsRetry"))->isVisible());
  delete other;

  // Without the package and without a key, the package comes first: a key alone cannot help.
  state.mapsApiKey.clear();
  other = new Map3DView(state, &window);
  other->resize(400, 300);
  other->show();
  auto* keyText = other->findChild<QLabel*>(QStringLiteral("mapsNeedKeyText"));
  ASSERT_TRUE(keyText);
  EXPECT_TRUE(keyText->isVisible());
  EXPECT_EQ(keyText->text(), Map3DView::kNotInstalledText);
  EXPECT_FALSE(other->findChild<QPushButton*>(QStringLiteral("mapsOpenSettings")));
  delete other;
}

}  // namespace
}  // namespace quorvel
