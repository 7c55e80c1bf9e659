// The user's own place, through the real program: a webcams.json of their own in the
// configuration folder, chosen in state.json, reaches the desktop.
#include <gtest/gtest.h>
#include <QUrl>

#include "imaging/image_codec.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

TEST(OwnPlacesEndToEnd, AnOwnPlaceChosenInTheStateReachesTheDesktop) {
  codec::ensureStarted();
  testing::XvfbDisplay display(1280, 720);
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";

  // The shipped picture is red and blue halves; the user's own (with the same file name) has
  // a green bottom half.
  testing::HttpTestServer webcams;
  testing::PictureOptions quadrants;
  quadrants.quadrants = true;
  const std::string red = testing::makeJpeg(1280, 720).toStdString();
  const QByteArray ownBytes = testing::makeJpeg(1280, 720, quadrants);
  const std::string blue = ownBytes.toStdString();
  webcams.get("/shipped/image.jpg",
              [red](const httplib::Request&, httplib::Response& res) { res.set_content(red, "image/jpeg"); });
  webcams.get("/mine/image.jpg",
              [blue](const httplib::Request&, httplib::Response& res) { res.set_content(blue, "image/jpeg"); });
  const QString own = webcams.url("/mine/image.jpg");

  AppProcess app;
  app.useGnomeDesktop(display.name());
  app.writeCatalogue(QStringLiteral(R"({"webcams":[{"location":"Shipped","uri":"%1","lat":47,"lng":8}]})")
                         .arg(webcams.url("/shipped/image.jpg"))
                         .toUtf8());
  app.writeFile(
      QStringLiteral(".config/quorvel-wallpaper/webcams.json"),
      QStringLiteral(R"({"webcams":[{"location":"My harbour","uri":"%1","lat":54.3,"lng":10.1}]})").arg(own).toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QStringLiteral(R"({"selected_uri":"%1","wallpaper_active":true})").arg(own).toUtf8());
  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));

  QString set;
  ASSERT_TRUE(testing::spinUntil([&] { return !(set = app.gnomeBackground(QStringLiteral("picture-uri"))).isEmpty(); },
                                 std::chrono::seconds(60)))
      << "stderr: " << app.standardError().toStdString();
  EXPECT_GE(webcams.requestCount("/mine/image.jpg"), 1);
  // What the desktop shows is the own camera's picture (a 16:9 picture on a 16:9 screen:
  // the same picture, re-encoded), not the shipped one that shares its file name.
  const QByteArray shown = testing::readFileBytes(QUrl(set).toLocalFile());
  ASSERT_FALSE(shown.isEmpty()) << set.toStdString();
  const testing::Rgb want = testing::meanColour(ownBytes, 0, 400, 600, 300);
  const testing::Rgb got = testing::meanColour(shown, 0, 400, 600, 300);
  EXPECT_GT(got.g, 150.0);
  EXPECT_NEAR(got.r, want.r, 6.0);
  EXPECT_NEAR(got.g, want.g, 6.0);
  EXPECT_NEAR(got.b, want.b, 6.0);
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

}  // namespace
}  // namespace quorvel
