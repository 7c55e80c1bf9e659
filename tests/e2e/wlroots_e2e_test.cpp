// The real binary on Qt's Wayland platform under a real headless sway reached without its IPC
// socket (as Hyprland, river, labwc and the other layer-shell compositors are), started in the
// tray with no tray host: the real swaybg shows the crop (read back with grim, compared with
// the served picture's crop around the saved centre), no window covers it, and it stays after
// the app has quit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vips/vips8>

#include "imaging/image_codec.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/fixtures/screen_compare.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

constexpr int kWidth = 640;
constexpr int kHeight = 400;

// sway will not run as root: as root the test runs it, and the app, as nobody.
QStringList asUser(QStringList command) {
  if (::geteuid() != 0) return command;
  return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups")} +
         command;
}

bool running(qint64 pid) {
  const QByteArray stat = testing::readFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
  const int close = stat.lastIndexOf(')');
  return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

class HeadlessSway {
 public:
  // Empty when sway does not start headless here (the reason in `why`).
  QString start(QString& why) {
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    runtime = dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    if (::geteuid() == 0) ::chown(QFile::encodeName(runtime).constData(), 65534, 65534);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // One output of a screen's shape (16:10), no background of sway's own.
    testing::writeBytes(dir.path() + QStringLiteral("/config"),
                        QStringLiteral("output HEADLESS-1 resolution %1x%2\n").arg(kWidth).arg(kHeight).toUtf8());
    QFile::setPermissions(dir.path() + QStringLiteral("/config"), QFileDevice::Permissions(0x6644));
    QStringList command = asUser({QStringLiteral("env"), QStringLiteral("HOME=") + dir.path(),
                                  QStringLiteral("XDG_RUNTIME_DIR=") + runtime, QStringLiteral("WLR_BACKENDS=headless"),
                                  QStringLiteral("WLR_HEADLESS_OUTPUTS=1"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                                  QStringLiteral("WLR_RENDERER=pixman"), QStringLiteral("sway"), QStringLiteral("-c"),
                                  dir.path() + QStringLiteral("/config")});
    compositor.start(command.takeFirst(), command);
    if (!compositor.waitForStarted()) {
      why = QStringLiteral("cannot start sway");
      return {};
    }
    testing::spinUntil([&] { return !display().isEmpty() && !ipc().isEmpty(); }, std::chrono::seconds(10));
    if (display().isEmpty())
      why = QStringLiteral("sway did not start headless here: ") + compositor.readAllStandardError();
    return display();
  }
  ~HeadlessSway() {
    compositor.terminate();
    if (!compositor.waitForFinished(5000)) compositor.kill();
    compositor.waitForFinished();
  }
  QString display() const {
    for (const QString& name : QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System))
      if (!name.endsWith(QLatin1String(".lock"))) return name;
    return {};
  }
  QString ipc() const {
    const QStringList sockets = QDir(runtime).entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
    return sockets.isEmpty() ? QString() : runtime + QLatin1Char('/') + sockets.first();
  }
  QProcessEnvironment clientEnv() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), display());
    return env;
  }
  // The output as grim takes it, three bands.
  vips::VImage screenshot() const {
    const QString png = dir.path() + QStringLiteral("/shot.png");
    QFile::remove(png);
    QProcess grim;
    grim.setProcessEnvironment(clientEnv());
    grim.start(QStringLiteral("grim"), {png});
    grim.waitForFinished(10'000);
    const vips::VImage shot = testing::decodedPicture(testing::readFileBytes(png));
    if (shot.get_image() == nullptr || shot.width() != kWidth || shot.height() != kHeight) return {};
    return shot.bands() > 3 ? shot.extract_band(0, vips::VImage::option()->set("n", 3)) : shot;
  }
  // What sway's window tree holds.
  QString tree() const {
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"),
                  {QStringLiteral("-s"), ipc(), QStringLiteral("-t"), QStringLiteral("get_tree")});
    swaymsg.waitForFinished(10'000);
    return QString::fromUtf8(swaymsg.readAllStandardOutput());
  }
  QTemporaryDir dir;
  QString runtime;
  QProcess compositor;
};

void expectTheCropAndThatItStays(double centreX) {
  SCOPED_TRACE(centreX);
  for (const char* program : {"sway", "swaybg", "grim", "swaymsg"})
    if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) GTEST_SKIP() << program << " not installed";
  codec::ensureStarted();
  HeadlessSway sway;
  QString why;
  const QString display = sway.start(why);
  if (display.isEmpty()) GTEST_SKIP() << why.toStdString();

  const QByteArray picture = testing::makeSceneJpeg(1920, 1080);
  testing::HttpTestServer webcam;
  const std::string body = picture.toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });
  const QString uri = webcam.url("/cam.jpg");
  AppProcess app;
  app.writeCatalogue(
      QStringLiteral(R"({"webcams":[{"location":"Loopback Cam","uri":"%1","lat":47.4,"lng":8.5}]})").arg(uri).toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QStringLiteral(R"({"wallpaper_active":true,"selected_uri":"%1","crop_centers":{"%1":{"0":[%2,0.5]}}})")
                    .arg(uri)
                    .arg(centreX)
                    .toUtf8());
  if (::geteuid() == 0)
    for (const QString& path : {app.home(), app.workDir()})
      testing::runCommand(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), path});
  // A Wayland session of a compositor the app knows by no name and reaches by no socket of
  // its own; no session bus, so no tray host either.
  app.env().insert(QStringLiteral("XDG_RUNTIME_DIR"), sway.runtime);
  app.env().insert(QStringLiteral("WAYLAND_DISPLAY"), display);
  app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
  app.env().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "SWAYSOCK", "DISPLAY",
                           "DBUS_SESSION_BUS_ADDRESS"})
    app.env().remove(QLatin1String(name));
  QTemporaryDir copy;
  const QString program = testing::binaryForUnprivilegedUser(copy);
  if (program.isEmpty()) GTEST_SKIP() << "the build folder is not readable by uid 65534";
  QStringList command = asUser({program, QStringLiteral("--tray")});
  app.setProgram(command.takeFirst());
  ASSERT_TRUE(app.start(command));

  const vips::VImage source = testing::decodedPicture(picture);
  ASSERT_NE(source.get_image(), nullptr);
  const int cropWidth = 1728;  // 16:10 of the full height
  const int x = std::clamp(int(std::lround(centreX * 1920 - cropWidth / 2.0)), 0, 1920 - cropWidth);
  const QRect crop(x, 0, cropWidth, 1080);
  const QRect aside(x + 16 <= 1920 - cropWidth ? x + 16 : x - 16, 0, cropWidth, 1080);
  double near = 1e9;
  vips::VImage shot;
  testing::spinUntil(
      [&] {
        shot = sway.screenshot();
        if (shot.get_image() == nullptr) return false;
        near = testing::differenceToPiece(shot, source, crop);
        return near < 6.0;
      },
      std::chrono::seconds(60));
  ASSERT_NE(shot.get_image(), nullptr);
  const double off = testing::differenceToPiece(shot, source, aside);
  std::printf(
      "wlroots (sway without IPC, real swaybg), centre %.2f: mean difference to the crop %.2f, to a crop "
      "16 px aside %.2f\n",
      centreX, near, off);
  EXPECT_LT(near, 6.0) << "stderr: " << app.standardError().toStdString();
  EXPECT_GT(off, near * 1.3);
  // Started in the tray with no tray host: no window in sway's tree over the desktop.
  EXPECT_FALSE(sway.tree().contains(QStringLiteral("Quorvel Wallpaper"))) << sway.tree().toStdString();
  // A second launch (the desktop entry) brings it.
  QProcess second;
  second.setProcessEnvironment(app.env());
  second.setWorkingDirectory(app.workDir());
  QStringList again = asUser({program});
  second.start(again.takeFirst(), again);
  ASSERT_TRUE(second.waitForFinished(20'000));
  EXPECT_TRUE(testing::spinUntil([&] { return sway.tree().contains(QStringLiteral("Quorvel Wallpaper")); },
                                 std::chrono::seconds(20)))
      << sway.tree().toStdString();

  // The swaybg the app started, as its record names it: not the app's child, and still
  // showing the picture after the app has ended.
  // (Written once the swaybg has kept running for a second.)
  const QString recordFile = sway.runtime + QStringLiteral("/quorvel-wallpaper-background/swaybg.pid");
  testing::spinUntil([&] { return testing::readFileBytes(recordFile).contains(' '); }, std::chrono::seconds(10));
  const QList<QByteArray> record = testing::readFileBytes(recordFile).split(' ');
  ASSERT_EQ(record.size(), 2) << QDir(sway.runtime).entryList(QDir::AllEntries | QDir::System).join(' ').toStdString()
                              << "\nstderr: " << app.standardError().toStdString();
  const qint64 swaybg = record[0].toLongLong();
  ASSERT_TRUE(running(swaybg));
  const QByteArray status = testing::readFileBytes(QStringLiteral("/proc/%1/status").arg(swaybg));
  EXPECT_FALSE(status.contains("\nPPid:\t" + QByteArray::number(app.pid()) + "\n"));
  app.process().terminate();
  app.process().waitForFinished(10'000);
  EXPECT_TRUE(running(swaybg));
  const vips::VImage after = sway.screenshot();
  ASSERT_NE(after.get_image(), nullptr);
  const double stays = testing::differenceToPiece(after, source, crop);
  std::printf("  after the app ended: mean difference to the crop %.2f\n", stays);
  EXPECT_LT(stays, 6.0);

  // It ends with its compositor, not later.
  sway.compositor.terminate();
  sway.compositor.waitForFinished(5000);
  EXPECT_TRUE(testing::spinUntil([&] { return !running(swaybg); }, std::chrono::seconds(5)));
  if (running(swaybg)) ::kill(pid_t(swaybg), SIGKILL);
}

TEST(WlrootsEndToEnd, SwaybgShowsTheCropAndKeepsItAfterTheAppEnds) {
  for (double centreX : {0.5, 0.3}) expectTheCropAndThatItStays(centreX);
}

}  // namespace
}  // namespace quorvel
