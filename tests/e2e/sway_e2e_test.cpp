// The real binary on Qt's Wayland platform under a headless sway whose background program is
// a recorder: the wallpaper goes up once, and the compositor announcing its outputs again
// (which it does whenever a background client starts) is no reason to put it up again.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>

#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

// Runs `command` as the unprivileged user when the test runs as root (sway will not run as
// root, and the app must reach what sway made); as it is otherwise.
void startAsUser(QProcess& process, QStringList command) {
  // The command is taken by value because both branches change it. It must hold at least the
  // program name.
  if (::geteuid() == 0) {
    // setpriv reads its own options first and then executes the rest in its place, so signals sent
    // through the QProcess reach the command itself.
    command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups")} +
              command;
    process.start(QStringLiteral("setpriv"), command);
  } else {
    const QString program = command.takeFirst();
    process.start(program, command);
  }
}

// One entry per recorder launch: "a\nb\n" gives 2 lines, the empty piece after the last newline
// being dropped, so the size is a launch count.
QStringList recordedLines(const QString& record) {
  return QString::fromUtf8(testing::readFileBytes(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(SwayEndToEnd, TheWallpaperGoesUpOncePerRealChangeOfTheOutputs) {
  if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()) GTEST_SKIP() << "sway not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
  const QString runtime = dir.path() + QStringLiteral("/run");
  QDir().mkpath(runtime);
  const QString record = dir.path() + QStringLiteral("/swaybg-args");
  const QString recorder = dir.path() + QStringLiteral("/record-bg");
  // The recorder stays as long as sway holds the other end of its client socket (until the
  // next background or sway's end), as swaybg does; bash, as dash names no descriptor above 9.
  testing::writeBytes(recorder, QStringLiteral("#!/bin/bash\nprintf '%s\\n' \"$*\" >> '%1'\n"
                                               "exec cat <&\"$WAYLAND_SOCKET\" >/dev/null\n")
                                    .arg(record)
                                    .toUtf8());
  QFile::setPermissions(recorder, QFileDevice::Permissions(0x7755));
  // Two outputs at scale 2, side by side.
  testing::writeBytes(dir.path() + QStringLiteral("/config"),
                      QStringLiteral("swaybg_command %1\noutput HEADLESS-1 scale 2\noutput HEADLESS-2 scale 2\n")
                          .arg(recorder)
                          .toUtf8());
  if (::geteuid() == 0) {
    ::chown(QFile::encodeName(runtime).constData(), 65534, 65534);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QProcess compositor;
  startAsUser(compositor, {QStringLiteral("env"), QStringLiteral("HOME=") + dir.path(),
                           QStringLiteral("XDG_RUNTIME_DIR=") + runtime, QStringLiteral("WLR_BACKENDS=headless"),
                           QStringLiteral("WLR_HEADLESS_OUTPUTS=2"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                           QStringLiteral("WLR_RENDERER=pixman"), QStringLiteral("sway"), QStringLiteral("-c"),
                           dir.path() + QStringLiteral("/config")});
  if (!compositor.waitForStarted()) GTEST_SKIP() << "cannot start sway";
  auto entries = [&](const QString& pattern) { return QDir(runtime).entryList({pattern}, QDir::System); };
  testing::spinUntil(
      [&] {
        return !entries(QStringLiteral("sway-ipc.*")).isEmpty() && !entries(QStringLiteral("wayland-*")).isEmpty();
      },
      std::chrono::seconds(10));
  if (entries(QStringLiteral("sway-ipc.*")).isEmpty() || entries(QStringLiteral("wayland-*")).isEmpty())
    GTEST_SKIP() << "sway did not start headless here: " << compositor.readAllStandardError().toStdString();
  QString display;
  for (const QString& name : entries(QStringLiteral("wayland-*")))
    if (!name.endsWith(QLatin1String(".lock"))) display = name;

  testing::HttpTestServer webcam;
  const std::string body = testing::makeJpeg(1920, 1080).toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });
  AppProcess app;
  app.writeCatalogue(
      QStringLiteral(R"([{"location":"Loopback Cam","uri":"%1"}])").arg(webcam.url("/cam.jpg")).toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QByteArrayLiteral(R"({"wallpaper_active":true})"));
  if (::geteuid() == 0) {
    for (const QString& path : {app.home(), app.workDir()})
      testing::runCommand(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), path});
  }
  app.env().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  app.env().insert(QStringLiteral("WAYLAND_DISPLAY"), display);
  app.env().insert(QStringLiteral("SWAYSOCK"),
                   runtime + QLatin1Char('/') + entries(QStringLiteral("sway-ipc.*")).first());
  app.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
  app.env().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
  app.env().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
  app.env().remove(QStringLiteral("DISPLAY"));
  QTemporaryDir copy;
  const QString program = testing::binaryForUnprivilegedUser(copy);
  if (program.isEmpty()) GTEST_SKIP() << "the build folder is not readable by uid 65534";
  app.setProgram(::geteuid() == 0 ? QStringLiteral("setpriv") : program);
  const QStringList arguments = ::geteuid() == 0
                                    ? QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                  QStringLiteral("--clear-groups"), program, QStringLiteral("--tray")}
                                    : QStringList{QStringLiteral("--tray")};
  ASSERT_TRUE(app.start(arguments));

  // What the app put up. It sets every output in one message; sway starts the background
  // program after each of its commands, so a put starts it first for the outputs set so far
  // and then for both, and the two starts may write their lines in either order.
  const auto puts = [&] {
    const QStringList lines = recordedLines(record);
    return int(std::count_if(lines.begin(), lines.end(), [](const QString& line) {
      return line.contains(QStringLiteral("-o HEADLESS-1 -i ")) && line.contains(QStringLiteral("-o HEADLESS-2 -i "));
    }));
  };
  // Wallpaper mode resumes at start: both outputs get a picture.
  ASSERT_TRUE(testing::spinUntil([&] { return puts() >= 1; }, std::chrono::seconds(60)))
      << recordedLines(record).join(QLatin1Char('\n')).toStdString()
      << "\nstderr: " << app.standardError().toStdString();
  const int first = puts();

  // Nothing about the outputs changes from here on: no picture goes up again. The window
  // watched is longer than the app's settling time for screen changes and several times the
  // compositor's own re-announcements.
  QElapsedTimer watched;
  watched.start();
  testing::spinUntil([] { return false; }, std::chrono::seconds(15));
  const int again = puts() - first;
  std::printf("[ figure ] re-applies on sway with nothing changed: %d in %.1f s (%.1f per minute)\n", again,
              double(watched.elapsed()) / 1000, again * 60'000.0 / double(watched.elapsed()));
  EXPECT_EQ(again, 0) << recordedLines(record).join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(app.process().state(), QProcess::Running) << app.standardError().toStdString();

  app.process().kill();
  app.process().waitForFinished(5000);
  compositor.terminate();
  if (!compositor.waitForFinished(5000)) compositor.kill();
  compositor.waitForFinished();
}

}  // namespace
}  // namespace quorvel
