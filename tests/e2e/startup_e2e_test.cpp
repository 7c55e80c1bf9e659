// The real binary under the test display: first-run files, the catalogue, start in tray.
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

const QByteArray kCatalogue = R"({"webcams":[
  {"location":"Nowhere A","uri":"http://127.0.0.1:9/a.jpg","lat":1,"lng":2},
  {"location":"Nowhere B","uri":"http://127.0.0.1:9/b.jpg","lat":3,"lng":4}]})";

TEST(StartupEndToEnd, FirstRunCreatesSettingsShowsTheWindowAndKeepsTheState) {
  if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
  AppProcess app;
  app.writeCatalogue(kCatalogue);
  // A saved selection of the second location: it must survive start-up untouched.
  const QByteArray state =
      R"({"selected_uri":"http://127.0.0.1:9/b.jpg","wallpaper_active":false,"ai_upsample":false,"ai_aspect_fill":false,"monitor_index":0})";
  app.writeFile(".config/quorvel-wallpaper/state.json", state);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.waitForVisibleWindow(20000)) << app.standardError().toStdString();

  const QString settings = app.home() + "/.config/quorvel-wallpaper/settings.toml";
  ASSERT_TRUE(testing::spinUntil([&] { return QFile::exists(settings); }, std::chrono::seconds(10)));
  const QString text = QString::fromUtf8(testing::readFileBytes(settings));
  EXPECT_TRUE(text.startsWith("# Quorvel Wallpaper settings.\n\n[comfyui]\n"
                              "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
                              "server_url = \"http://localhost:8189\"\n\n[maps]\n"
                              "# Google Maps JS API key (3D map view).\napi_key = \""))
      << text.toStdString();
  EXPECT_EQ(QFile::permissions(settings) & 0x0077, 0);

  QThread::msleep(500);
  const auto saved = nlohmann::json::parse(testing::readFileBytes(app.home() + "/.config/quorvel-wallpaper/state.json").toStdString());
  EXPECT_EQ(saved["selected_uri"], "http://127.0.0.1:9/b.jpg");
  EXPECT_EQ(saved["wallpaper_active"], false);
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

TEST(StartupEndToEnd, TrayArgumentStartsHiddenAndAMissingTrayIsReportedOnce) {
  if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs a display";
  AppProcess app;
  app.writeCatalogue(kCatalogue);
  ASSERT_TRUE(app.start({"--tray"}));
  ASSERT_TRUE(testing::spinUntil([&] { return app.standardError().contains("tray init failed: "); },
                                 std::chrono::seconds(20)));
  QThread::msleep(1000);
  EXPECT_TRUE(app.visibleWindows().isEmpty());
  EXPECT_EQ(app.standardError().count("tray init failed: "), 1);
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

}  // namespace
}  // namespace quorvel
