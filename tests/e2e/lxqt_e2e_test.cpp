// The real binary on LXQt's real desktop: pcmanfm-qt --desktop on an X display of the test's
// own (16:10), on a D-Bus of the test's own, the app started as in an LXQt session. What the
// screen shows (a screenshot of the root window) is compared with the served 16:9 picture's
// crop around the saved centre, scaled to the screen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vips/vips8>

#include "imaging/image_codec.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/screen_compare.h"
#include "tests/support/app_process.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

constexpr int kWidth = 640;
constexpr int kHeight = 400;

// The root window as a user sees it, three bands; empty when it cannot be taken.
vips::VImage screenshot(const QString& display) {
  QTemporaryDir shots;
  const QString png = shots.path() + QStringLiteral("/root.png");
  testing::runCommand(QStringLiteral("import"),
                      {QStringLiteral("-display"), display, QStringLiteral("-window"), QStringLiteral("root"), png});
  const vips::VImage root = testing::decodedPicture(testing::readFileBytes(png));
  if (root.get_image() == nullptr || root.width() != kWidth || root.height() != kHeight) return {};
  return root.bands() > 3 ? root.extract_band(0, vips::VImage::option()->set("n", 3)) : root;
}

struct Case {
  const char* name;
  const char* profile;  // pcmanfm-qt's profile of the session (its settings.conf), or none: fresh
  double centreX;       // the saved crop centre, across the picture
};

void expectTheCrop(const Case& c) {
  SCOPED_TRACE(c.name);
  if (QStandardPaths::findExecutable(QStringLiteral("pcmanfm-qt")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
    GTEST_SKIP() << "pcmanfm-qt or ImageMagick's import not installed";
  codec::ensureStarted();
  testing::XvfbDisplay display(kWidth, kHeight);
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  testing::PrivateSessionBus bus;
  const QString address = bus.start();
  if (address.isEmpty()) GTEST_SKIP() << bus.error().toStdString();

  const QByteArray picture = testing::makeSceneJpeg(1920, 1080);
  testing::HttpTestServer webcam;
  const std::string body = picture.toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });
  const QString uri = webcam.url("/cam.jpg");

  AppProcess app;
  app.env().insert(QStringLiteral("DISPLAY"), display.name());
  app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  app.env().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("LXQt"));
  app.env().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
  QStringList desktopArguments{QStringLiteral("--desktop")};
  if (c.profile) {
    app.writeFile(QStringLiteral(".config/pcmanfm-qt/lxqt/settings.conf"), QByteArray(c.profile));
    desktopArguments << QStringLiteral("--profile=lxqt");
  }
  // The session's desktop, as LXQt starts it.
  QProcess desktop;
  desktop.setProcessEnvironment(app.env());
  desktop.setProcessChannelMode(QProcess::MergedChannels);
  desktop.start(QStringLiteral("pcmanfm-qt"), desktopArguments);
  ASSERT_TRUE(desktop.waitForStarted());
  const auto endDesktop = qScopeGuard([&] {
    desktop.terminate();
    if (!desktop.waitForFinished(5000)) desktop.kill();
    desktop.waitForFinished();
  });
  // Its window is up once it answers on the bus as the running instance.
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        return !testing::runCommand(
                    QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("pcmanfm-qt")}, 5000,
                    display.name())
                    .trimmed()
                    .isEmpty();
      },
      std::chrono::seconds(30)))
      << desktop.readAll().toStdString();

  app.writeCatalogue(
      QStringLiteral(R"({"webcams":[{"location":"Loopback Cam","uri":"%1","lat":47.4,"lng":8.5}]})").arg(uri).toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QStringLiteral(R"({"wallpaper_active":true,"selected_uri":"%1","crop_centers":{"%1":{"0":[%2,0.5]}}})")
                    .arg(uri)
                    .arg(c.centreX)
                    .toUtf8());
  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));

  // The crop of the screen's shape (16:10 of a 16:9 picture: the full height, 1728 wide)
  // around the centre, kept inside the picture; and the whole picture, which a desktop that
  // stretched what it was given uncut would show.
  const vips::VImage source = testing::decodedPicture(picture);
  ASSERT_NE(source.get_image(), nullptr);
  const int cropWidth = 1728;
  const int x = std::clamp(int(std::lround(c.centreX * 1920 - cropWidth / 2.0)), 0, 1920 - cropWidth);
  const QRect crop(x, 0, cropWidth, 1080);
  const QRect whole(0, 0, 1920, 1080);
  const QRect centred(96, 0, cropWidth, 1080);

  double near = 1e9;
  vips::VImage shot;
  testing::spinUntil(
      [&] {
        // No window manager iconifies the window of a start in the tray: take it off the
        // screen as one would.
        testing::runCommand(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("^Quorvel Wallpaper$"), QStringLiteral("windowunmap"),
                             QStringLiteral("--sync"), QStringLiteral("%@")},
                            10000, display.name());
        shot = screenshot(display.name());
        if (shot.get_image() == nullptr) return false;
        near = testing::differenceToPiece(shot, source, crop);
        return near < 6.0;
      },
      std::chrono::seconds(60));
  ASSERT_NE(shot.get_image(), nullptr);
  const double uncut = testing::differenceToPiece(shot, source, whole);
  std::printf("LXQt (pcmanfm-qt), %s: mean difference to the crop %.2f, to the whole picture stretched %.2f", c.name,
              near, uncut);
  if (crop != centred) std::printf(", to the centred crop %.2f", testing::differenceToPiece(shot, source, centred));
  std::printf("\n");
  EXPECT_LT(near, 6.0) << "stderr: " << app.standardError().toStdString()
                       << "\npcmanfm-qt: " << desktop.readAll().toStdString();
  EXPECT_GT(uncut, near * 1.5);
  if (crop != centred) {
    EXPECT_GT(testing::differenceToPiece(shot, source, centred), near * 1.3);
  }
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

// LXQt's own profile stretches; a fresh one shows no picture at all until a mode is given.
constexpr const char* kLxqtProfile =
    "[Desktop]\nWallpaperMode=stretch\nWallpaper=/usr/share/lxqt/wallpapers/none.png\n";

TEST(LxqtEndToEnd, TheScreenShowsTheScreenShapedCrop) {
  const Case cases[] = {
      {"LXQt's profile, centre in the middle", kLxqtProfile, 0.5},
      {"LXQt's profile, centre at the left", kLxqtProfile, 0.1},
      {"a fresh profile, centre right of the middle", nullptr, 0.53},
  };
  for (const Case& c : cases) expectTheCrop(c);
}

}  // namespace
}  // namespace quorvel
