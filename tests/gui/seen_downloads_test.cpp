// What a start downloads, with the real home screen on Qt's offscreen platform and a long
// catalogue on a loopback server: the chosen place first, then only the places the list rows
// and the map dots show, a few at a time.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <set>

#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/widgets/webcam_map.h"
#include "app/widgets/webcam_tile.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::HttpTestServer;
using testing::spinUntil;

std::string pathOf(int i) { return "/p" + std::to_string(i) + ".jpg"; }

TEST(SeenDownloads, AStartFetchesTheChosenPlaceFirstThenOnlyWhatTheScreenShowsFourAtATime) {
  const QByteArray picture = testing::makeJpeg(320, 180);
  for (const int places : {42, 2000}) {
    SCOPED_TRACE(places);
    testing::TempHome home;
    HttpTestServer server;
    std::atomic<int> running{0}, most{0};
    std::atomic<long long> bytes{0};
    const std::string body = picture.toStdString();
    server.fallback([&, body](const httplib::Request&, httplib::Response& res) {
      most = std::max(most.load(), ++running);
      QThread::msleep(15);
      --running;
      bytes += static_cast<long long>(body.size());
      res.set_content(body, "image/jpeg");
    });
    // The catalogue in the working directory, spread over the globe.
    QTemporaryDir work;
    QString catalogue = QStringLiteral("[");
    for (int i = 0; i < places; ++i) {
      if (i) catalogue += QLatin1Char(',');
      catalogue += QStringLiteral(R"({"location":"Place %1","uri":"%2","lat":%3,"lng":%4})")
                       .arg(i)
                       .arg(server.url(pathOf(i)))
                       .arg(-60 + (i * 37) % 120)
                       .arg(-170 + (i * 71) % 340);
    }
    catalogue += QLatin1Char(']');
    testing::writeBytes(work.path() + QStringLiteral("/assets/webcams.json"), catalogue.toUtf8());
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(work.path());
    const int chosen = places * 3 / 4;
    testing::writeBytes(AppState::stateFile(),
                        QStringLiteral(R"({"selected_uri":"%1"})").arg(server.url(pathOf(chosen))).toUtf8());
    qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");

    AppState state;
    HomeScreen screen(state);
    screen.resize(1200, 800);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    testing::runTask(state.init());
    // Settled: nothing in flight and no new request for a while.
    size_t seen = 0;
    for (int quiet = 0; quiet < 5;) {
      QTest::qWait(60);
      const size_t now = server.requests().size();
      quiet = now == seen && state.seenDownloadsInFlight() == 0 ? quiet + 1 : 0;
      seen = now;
    }

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path, pathOf(chosen));
    EXPECT_LE(most.load(), AppState::kMaxSeenDownloads);
    // Only what the list rows and the map dots show.
    std::set<std::string> shown{pathOf(chosen)};
    auto* list = screen.findChild<QWidget*>(QStringLiteral("wideList"))->findChild<WebcamListView*>();
    ASSERT_NE(list, nullptr);
    const QList<int> rows = list->indicesOnScreen();
    EXPECT_FALSE(rows.isEmpty());
    for (int i : rows) shown.insert(pathOf(i));
    for (int i : screen.findChild<WebcamMap*>()->indicesInView(AppState::kMaxSeenPlaces)) shown.insert(pathOf(i));
    std::set<std::string> asked;
    for (const auto& r : requests) {
      EXPECT_TRUE(shown.count(r.path)) << r.path << " is not on screen";
      EXPECT_TRUE(asked.insert(r.path).second) << r.path << " asked twice";
    }
    EXPECT_LE(requests.size(), size_t(1 + AppState::kMaxSeenPlaces));
    std::printf("[ figures  ] %d places: %zu requests, %lld bytes at start\n", places, requests.size(), bytes.load());

    screen.hide();
    state.dispose();
    QDir::setCurrent(oldCwd);
    qunsetenv("QUORVEL_TILE_BASE_URL");
  }
}

}  // namespace
}  // namespace quorvel
