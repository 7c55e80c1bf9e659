// A first start without a network, with the real home screen on Qt's offscreen platform:
// places whose servers cannot be found (".invalid" never resolves) and one real loopback
// camera. The failure is the network's: said once, in the same words everywhere, and no row
// or dot is marked broken for it; a place's own failure keeps its mark.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/widgets/list_pane.h"
#include "app/widgets/status_line.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::HttpTestServer;
using testing::spinUntil;

TEST(OfflineStart, TheNetworksFailureIsSaidOnceAndMarksNoPlace) {
  testing::TempHome home;
  HttpTestServer server;
  const std::string picture = testing::makeJpeg(320, 180).toStdString();
  server.get("/good.jpg",
             [picture](const httplib::Request&, httplib::Response& res) { res.set_content(picture, "image/jpeg"); });
  QTemporaryDir work;
  QString catalogue = QStringLiteral("[");
  const int unreachable = 6;
  for (int i = 0; i < unreachable; ++i)
    catalogue +=
        QStringLiteral(R"({"location":"Far %1","uri":"http://cam%1.invalid/now.jpg?cam=%1","lat":%2,"lng":%3},)")
            .arg(i)
            .arg(10 + i)
            .arg(20 + i);
  // A place of its own failing: its server answers 404 (the loopback server has no such path).
  catalogue += QStringLiteral(R"({"location":"Gone cam","uri":"%1","lat":1,"lng":2}])").arg(server.url("/gone.jpg"));
  testing::writeBytes(work.path() + QStringLiteral("/assets/webcams.json"), catalogue.toUtf8());
  const QString oldCwd = QDir::currentPath();
  QDir::setCurrent(work.path());
  testing::writeBytes(AppState::stateFile(), QByteArray(R"({"selected_uri":"http://cam0.invalid/now.jpg?cam=0"})"));
  qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");

  AppState state;
  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  testing::runTask(state.init());
  auto tried = [&](const QString& uri) { return state.placeHealth().find(uri) != nullptr; };
  ASSERT_TRUE(spinUntil([&] {
    for (const Webcam& w : state.webcams())
      if (!tried(w.uri)) return false;
    return state.seenDownloadsInFlight() == 0;
  }));
  QApplication::processEvents();

  // Once, in plain words: the line, its tooltip and the preview's card agree, with no address.
  EXPECT_TRUE(state.placeHealth().networkLooksDown());
  auto* status = screen.findChild<StatusLine*>(QStringLiteral("statusLabel"));
  EXPECT_EQ(status->text().section(QStringLiteral("  ·  "), 0, 0), kOfflineStatus);
  EXPECT_EQ(status->fullText().section(QStringLiteral("  ·  "), 0, 0), kOfflineStatus);
  auto* card = screen.findChild<QLabel*>(QStringLiteral("previewErrorText"));
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->text().contains(kOfflineStatus)) << card->text().toStdString();
  for (const QString& text : {status->fullText(), card->text()})
    EXPECT_FALSE(text.contains(QStringLiteral("http"))) << text.toStdString();

  // No place is marked broken for the network; the place's own 404 keeps its mark.
  const QHash<QString, PlaceMarks> marks = placeMarks(state);
  for (const Webcam& w : state.webcams()) {
    const bool own404 = w.location == QStringLiteral("Gone cam");
    EXPECT_EQ(state.placeHealth().failed(w.uri), own404) << w.location.toStdString();
    EXPECT_EQ(!marks.value(w.uri).failure.isEmpty(), own404) << w.location.toStdString();
  }
  EXPECT_TRUE(marks.value(server.url("/gone.jpg")).failure.contains(QStringLiteral("404")));

  // A picture comes through again: the network is back, and a place still not found is now
  // its own failure, marked as such.
  testing::fieldsOf(state).webcams.append(Webcam{QStringLiteral("Good cam"), server.url("/good.jpg"), 3, 4});
  state.select(state.webcams().size() - 1);
  ASSERT_TRUE(spinUntil([&] { return !state.placeHealth().networkLooksDown(); }));
  ASSERT_TRUE(spinUntil([&] { return state.status() == QStringLiteral("Preview updated: Good cam"); }))
      << state.status().toStdString();
  EXPECT_TRUE(state.placeHealth().failed(QStringLiteral("http://cam0.invalid/now.jpg?cam=0")));

  screen.hide();
  state.dispose();
  QDir::setCurrent(oldCwd);
  qunsetenv("QUORVEL_TILE_BASE_URL");
}

}  // namespace
}  // namespace quorvel
