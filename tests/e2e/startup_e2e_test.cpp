// The real binary under the test display: first-run files, the catalogue, start in tray,
// a desktop without a tray host, the informational arguments.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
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
  // The first run writes the template, then adds the maps section to it; the app's work starts
  // once the window is painted, so the file may still be on its first write here.
  QString text;
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        text = QString::fromUtf8(testing::readFileBytes(settings));
        return text.contains(QStringLiteral("[maps]"));
      },
      std::chrono::seconds(10)))
      << text.toStdString();
  EXPECT_TRUE(
      text.startsWith("# Quorvel Wallpaper settings.\n\n[comfyui]\n"
                      "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
                      "server_url = \"http://localhost:8189\"\n\n[maps]\n"
                      "# Google Maps JS API key (3D map view).\napi_key = \""))
      << text.toStdString();
  EXPECT_EQ(QFile::permissions(settings) & 0x0077, 0);

  QThread::msleep(500);
  const auto saved =
      nlohmann::json::parse(testing::readFileBytes(app.home() + "/.config/quorvel-wallpaper/state.json").toStdString());
  EXPECT_EQ(saved["selected_uri"], "http://127.0.0.1:9/b.jpg");
  EXPECT_EQ(saved["wallpaper_active"], false);
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

// A desktop without a tray host (twm here, like stock GNOME): the window must stay reachable.
// The first seconds of a start can keep the app's event loop busy (the web engine's GPU
// process) on a loaded machine: window changes get a generous wait.
constexpr std::chrono::seconds kWindowWait{30};

class TraylessDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display_.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
    wm_ = std::make_unique<testing::TraylessWindowManager>(display_.name());
    if (const QString why = wm_->unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    app_.env().insert(QStringLiteral("DISPLAY"), display_.name());
    app_.writeCatalogue(kCatalogue);
  }
  QString state(const QString& window) const { return testing::windowState(display_.name(), window); }

  testing::XvfbDisplay display_{1280, 800};
  std::unique_ptr<testing::TraylessWindowManager> wm_;
  AppProcess app_;
};

TEST_F(TraylessDesktop, TrayArgumentStartsMinimisedAndAMissingTrayIsReportedOnce) {
  ASSERT_TRUE(app_.start({"--tray"}));
  ASSERT_TRUE(testing::spinUntil([&] { return app_.standardError().contains("tray init failed: "); },
                                 std::chrono::seconds(20)));
  // The app's window (its other windows, such as the group leader, never map).
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        const QStringList windows = app_.windows();
        return std::any_of(windows.begin(), windows.end(), [&](const QString& w) { return state(w) == "Iconic"; });
      },
      kWindowWait))
      << app_.standardError().toStdString();
  EXPECT_TRUE(app_.visibleWindows().isEmpty());
  EXPECT_EQ(app_.standardError().count("tray init failed: "), 1);
  EXPECT_EQ(app_.process().state(), QProcess::Running);
}

TEST_F(TraylessDesktop, TheCloseButtonMinimisesTheWindowAndTheAppRunsOn) {
  // Told once already that closing keeps the app running (the note itself: the host window
  // test).
  app_.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"), R"({"tray_notice_shown":true})");
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitForVisibleWindow(20000)) << app_.standardError().toStdString();
  // The desktop entry's StartupWMClass names the window's class instance.
  const QString first = app_.visibleWindows().value(0);
  EXPECT_TRUE(testing::windowProperty(display_.name(), first, "WM_CLASS").contains("\"quorvel_wallpaper\""))
      << testing::windowProperty(display_.name(), first, "WM_CLASS").toStdString();

  // The close button of the window on screen now: Qt may replace the native window while the
  // app starts (when the web view joins it), so the id is looked up at each press; pressed
  // again, as a user would, when the first press met a window that was going away.
  bool iconic = false;
  // A machine under load can let more than one press go by.
  for (int press = 0; press < 5 && !iconic; ++press) {
    const QString window = app_.visibleWindows().value(0);
    ASSERT_TRUE(testing::spinUntil([&] { return state(window) == "Normal"; }, kWindowWait));
    ASSERT_TRUE(testing::requestClose(display_.name(), window));
    iconic = testing::spinUntil([&] { return state(window) == "Iconic"; }, std::chrono::seconds(10));
  }
  ASSERT_TRUE(iconic) << app_.standardError().toStdString();
  EXPECT_TRUE(app_.visibleWindows().isEmpty());
  QThread::msleep(300);
  EXPECT_EQ(app_.process().state(), QProcess::Running);
}

// Without a tray host the window's Ctrl+Q is the way out: the app ends, cleanly, and frees
// its single-instance guard so the next start runs.
TEST_F(TraylessDesktop, CtrlQQuitsTheAppWithoutATray) {
  ASSERT_TRUE(app_.start());
  ASSERT_TRUE(app_.waitForVisibleWindow(20000)) << app_.standardError().toStdString();
  const QString instance = app_.home() + QStringLiteral("/.config/quorvel-wallpaper/instance.json");
  ASSERT_TRUE(testing::spinUntil([&] { return QFileInfo::exists(instance); }, kWindowWait));
  int code = -1;
  // A machine under load can let a key press go by before the window has the focus.
  for (int press = 0; press < 5 && code < 0; ++press) {
    const QString window = app_.visibleWindows().value(0);
    if (window.isEmpty()) break;
    // windowfocus, not windowactivate: a window manager without _NET_ACTIVE_WINDOW (twm)
    // makes xdotool drop the rest of the chain.
    testing::runCommand(QStringLiteral("xdotool"),
                        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                         QStringLiteral("ctrl+q")},
                        10000, display_.name());
    code = app_.waitForExit(5000);
  }
  EXPECT_EQ(code, 0) << app_.standardError().toStdString();
  EXPECT_FALSE(QFileInfo::exists(instance));
}

// Named pipes nobody writes to, at the state, settings and places files: start-up goes on at
// once (the chosen place's picture is fetched), the state and settings pipes are kept aside
// and the places pipe is left where it is.
TEST(StartupEndToEnd, PipesInPlaceOfItsFilesNeitherFreezeTheStartNorGetLost) {
  if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
  testing::HttpTestServer webcams;
  const std::string picture = testing::makeJpeg(640, 360).toStdString();
  webcams.get("/cam.jpg",
              [picture](const httplib::Request&, httplib::Response& res) { res.set_content(picture, "image/jpeg"); });
  AppProcess app;
  app.writeCatalogue(QStringLiteral(R"({"webcams":[{"location":"Loopback","uri":"%1","lat":1,"lng":2}]})")
                         .arg(webcams.url("/cam.jpg"))
                         .toUtf8());
  const QString config = app.home() + "/.config/quorvel-wallpaper";
  ASSERT_TRUE(QDir().mkpath(config));
  for (const char* name : {"state.json", "settings.toml", "webcams.json"})
    ASSERT_EQ(::mkfifo(QFile::encodeName(config + '/' + name).constData(), 0600), 0) << name;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(testing::spinUntil([&] { return webcams.requestCount("/cam.jpg") >= 1; }, std::chrono::seconds(30)))
      << app.standardError().toStdString();
  auto isPipe = [](const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  EXPECT_TRUE(isPipe(config + "/state.json.unreadable"));
  EXPECT_TRUE(isPipe(config + "/settings.toml.unreadable"));
  EXPECT_TRUE(QFileInfo(config + "/settings.toml").isFile());
  EXPECT_TRUE(isPipe(config + "/webcams.json"));
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

TEST(StartupEndToEnd, HelpAndVersionAnswerWithoutStartingTheApp) {
  const struct {
    QStringList args;
    QByteArray output;
  } cases[] = {
      {{"--help"}, "Usage: quorvel-wallpaper [--tray]\n"},
      {{"-h"}, "Usage: quorvel-wallpaper [--tray]\n"},
      {{"--tray", "--help"}, "Usage: quorvel-wallpaper [--tray]\n"},
      {{"--version"}, "quorvel_wallpaper " QUORVEL_VERSION "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    AppProcess app;
    app.env().remove(QStringLiteral("DISPLAY"));  // nothing of the desktop is needed
    ASSERT_TRUE(app.start(c.args));
    ASSERT_EQ(app.waitForExit(10000), 0) << app.standardError().toStdString();
    const QByteArray out = app.process().readAllStandardOutput();
    EXPECT_TRUE(out.startsWith(c.output)) << out.toStdString();
    EXPECT_TRUE(app.standardError().isEmpty()) << app.standardError().toStdString();
    // No single-instance files, no settings: the app never started.
    EXPECT_FALSE(QFileInfo::exists(app.home() + "/.config/quorvel-wallpaper")) << out.toStdString();
  }
  AppProcess help;
  ASSERT_TRUE(help.start({"--help"}));
  ASSERT_EQ(help.waitForExit(10000), 0);
  const QString text = QString::fromUtf8(help.process().readAllStandardOutput());
  for (const char* part : {"--tray, --hidden, --minimized, -tray, -m", "--version", "settings.toml", "state.json",
                           "~/.cache/quorvel-wallpaper/", "webcams.json"})
    EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
  // The data folder named is this program's (a build tree keeps it beside the program).
  EXPECT_TRUE(text.contains(testing::binDir() + "/assets/\n")) << text.toStdString();

  // A mistyped option is an error that shows the usage, and the app does not start.
  for (const QStringList& args : {QStringList{"--trya"}, QStringList{"--tray", "extra"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    AppProcess wrong;
    wrong.env().remove(QStringLiteral("DISPLAY"));
    ASSERT_TRUE(wrong.start(args));
    ASSERT_EQ(wrong.waitForExit(10000), 2);
    const QString err = QString::fromUtf8(wrong.standardError());
    EXPECT_TRUE(err.startsWith(QStringLiteral("quorvel_wallpaper: unknown option '") + args.last() + "'"))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Usage: quorvel-wallpaper [--tray]"))) << err.toStdString();
    EXPECT_TRUE(wrong.process().readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(wrong.home() + "/.config/quorvel-wallpaper"));
  }
}

}  // namespace
}  // namespace quorvel
