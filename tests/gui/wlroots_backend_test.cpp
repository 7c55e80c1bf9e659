// The background client for Wayland compositors beyond sway: the real swaybg on a real
// headless sway (read back with grim), on a real headless weston (which has no background layer
// for other programs), and the user's own wallpaper daemons as stand-ins that answer as theirs
// do.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

#include "host/desktop/wlroots_desktop_backend.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using host::WlrootsDesktopBackend;

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

QString writePicture(const QString& path, QColor left, QColor right) {
  QImage image(QSize(640, 400), QImage::Format_RGB32);
  image.fill(left);
  for (int y = 0; y < image.height(); ++y)
    for (int x = image.width() / 2; x < image.width(); ++x) image.setPixelColor(x, y, right);
  EXPECT_TRUE(image.save(path, "JPEG", 95));
  QFile::setPermissions(path, QFileDevice::Permissions(0x6644));
  return path;
}

bool near(QColor got, QColor want) {
  return std::abs(got.red() - want.red()) < 40 && std::abs(got.green() - want.green()) < 40 &&
         std::abs(got.blue() - want.blue()) < 40;
}

bool running(qint64 pid) {
  const QByteArray stat = testing::readFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
  const int close = stat.lastIndexOf(')');
  return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

QList<host::ScreenPicture> one(const QString& output, const QString& file) {
  return {{{output, 0, QRect(0, 0, 640, 400)}, QUrl::fromLocalFile(file)}};
}

// sway, headless, one 640×400 output and no background of its own; as nobody when the test
// runs as root (sway refuses root).
class SwayWithSwaybg : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"sway", "swaybg", "grim"})
      if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) GTEST_SKIP() << program << " not installed";
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    runtime = dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    testing::writeBytes(dir.path() + QStringLiteral("/config"), "output HEADLESS-1 resolution 640x400\n");
    QFile::setPermissions(dir.path() + QStringLiteral("/config"), QFileDevice::Permissions(0x6644));
    QStringList command{QStringLiteral("env"),
                        QStringLiteral("HOME=") + dir.path(),
                        QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                        QStringLiteral("WLR_BACKENDS=headless"),
                        QStringLiteral("WLR_HEADLESS_OUTPUTS=1"),
                        QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                        QStringLiteral("WLR_RENDERER=pixman"),
                        QStringLiteral("sway"),
                        QStringLiteral("-c"),
                        dir.path() + QStringLiteral("/config")};
    if (::geteuid() == 0) {
      ::chown(QFile::encodeName(runtime).constData(), 65534, 65534);
      QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      compositor.start(QStringLiteral("setpriv"),
                       QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups")} +
                           command);
    } else {
      compositor.start(command.takeFirst(), command);
    }
    if (!compositor.waitForStarted()) GTEST_SKIP() << "cannot start sway";
    auto socket = [&] {
      for (const QString& name : QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System))
        if (!name.endsWith(QLatin1String(".lock"))) return name;
      return QString();
    };
    testing::spinUntil([&] { return !socket().isEmpty(); }, std::chrono::seconds(10));
    if (socket().isEmpty())
      GTEST_SKIP() << "sway did not start headless here: " << compositor.readAllStandardError().toStdString();
    runtimeEnv.emplace("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    displayEnv.emplace("WAYLAND_DISPLAY", QFile::encodeName(socket()));
    // The output is there once grim can take it.
    testing::spinUntil([&] { return !screenshot().isNull(); }, std::chrono::seconds(10));
  }
  void TearDown() override {
    compositor.terminate();
    if (!compositor.waitForFinished(5000)) compositor.kill();
    compositor.waitForFinished();
    // A swaybg ends with its compositor; one that did not is ended here.
    for (qint64 pid : started) {
      testing::spinUntil([&] { return !running(pid); }, std::chrono::seconds(5));
      EXPECT_FALSE(running(pid)) << "swaybg " << pid << " outlived its compositor";
      if (running(pid)) ::kill(pid_t(pid), SIGKILL);
    }
  }
  QImage screenshot() {
    const QString png = dir.path() + QStringLiteral("/shot.png");
    QFile::remove(png);
    QProcess grim;
    grim.start(QStringLiteral("grim"), {png});
    grim.waitForFinished(10'000);
    return QImage(png);
  }
  // Whether the screen shows the picture's two halves.
  bool shows(QColor left, QColor right) {
    const QImage shot = screenshot();
    return shot.size() == QSize(640, 400) && near(shot.pixelColor(160, 200), left) &&
           near(shot.pixelColor(480, 200), right);
  }
  QTemporaryDir dir;
  QString runtime;
  QProcess compositor;
  std::optional<ScopedEnv> runtimeEnv, displayEnv;
  QList<qint64> started;
};

TEST_F(SwayWithSwaybg, TheNewPictureShowsTheOldSwaybgEndsAndAnothersIsLeftAlone) {
  const QString state = dir.path() + QStringLiteral("/state");
  WlrootsDesktopBackend backend(QStringLiteral("sway"), state, 1'000, true);
  EXPECT_EQ(backend.way(), WlrootsDesktopBackend::Way::swaybg);
  EXPECT_TRUE(backend.fillsCentred());
  const QString a = writePicture(dir.path() + QStringLiteral("/a.jpg"), Qt::red, Qt::blue);
  const QString b = writePicture(dir.path() + QStringLiteral("/b.jpg"), Qt::green, Qt::white);

  ASSERT_EQ(backend.setDesktopImages(one(QStringLiteral("HEADLESS-1"), a)), std::nullopt);
  const auto first = backend.ourSwaybg();
  ASSERT_TRUE(first.has_value());
  started.append(*first);
  EXPECT_TRUE(testing::spinUntil([&] { return shows(Qt::red, Qt::blue); }, std::chrono::seconds(10)));

  // The next picture: a new swaybg, which shows once the first one (on top) has ended.
  ASSERT_EQ(backend.setDesktopImages(one(QStringLiteral("HEADLESS-1"), b)), std::nullopt);
  const auto second = backend.ourSwaybg();
  ASSERT_TRUE(second.has_value());
  started.append(*second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(testing::spinUntil([&] { return !running(*first); }, std::chrono::seconds(5)));
  EXPECT_TRUE(testing::spinUntil([&] { return shows(Qt::green, Qt::white); }, std::chrono::seconds(10)));

  // A picture swaybg cannot read: said, and the one shown stays.
  const QString broken = dir.path() + QStringLiteral("/broken.jpg");
  testing::writeBytes(broken, "not a picture");
  QFile::setPermissions(broken, QFileDevice::Permissions(0x6644));
  EXPECT_EQ(backend.setDesktopImages(one(QStringLiteral("HEADLESS-1"), broken)),
            QStringLiteral("swaybg could not read the picture"));
  EXPECT_EQ(backend.ourSwaybg(), second);
  EXPECT_TRUE(shows(Qt::green, Qt::white));

  // Someone else's swaybg on this display would stay above ours: it is named, and neither
  // it nor ours is ended.
  QProcess theirs;
  theirs.start(QStringLiteral("swaybg"), {QStringLiteral("-c"), QStringLiteral("#ff00ff")});
  ASSERT_TRUE(theirs.waitForStarted());
  EXPECT_EQ(backend.setDesktopImages(one(QStringLiteral("HEADLESS-1"), a)),
            QStringLiteral("Another background program (swaybg, process %1) already shows a picture on sway and "
                           "stays above ours; end it so that the webcam's picture can show")
                .arg(theirs.processId()));
  EXPECT_EQ(theirs.state(), QProcess::Running);
  EXPECT_TRUE(running(*second));
  theirs.kill();
  theirs.waitForFinished();
}

// weston (10) has no background layer for other programs: swaybg ends at once, and the user
// reads where weston's own background is set.
TEST(WestonWithSwaybg, NoBackgroundLayerIsSaidWithWhereToSetIt) {
  for (const char* program : {"weston", "swaybg"})
    if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) GTEST_SKIP() << program << " not installed";
  QTemporaryDir dir;
  const QString runtime = dir.path() + QStringLiteral("/run");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The fullscreen shell starts no helper clients of its own; no shell of weston's offers
  // the layer.
  testing::writeBytes(dir.path() + QStringLiteral("/weston.ini"), "[core]\nshell=fullscreen-shell.so\n");
  QProcess weston;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  weston.setProcessEnvironment(env);
  weston.start(QStringLiteral("weston"),
               {QStringLiteral("--config=") + dir.path() + QStringLiteral("/weston.ini"),
                QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=wayland-test")});
  if (!weston.waitForStarted()) GTEST_SKIP() << "cannot start weston";
  const auto endWeston = qScopeGuard([&] {
    weston.terminate();
    if (!weston.waitForFinished(5000)) weston.kill();
    weston.waitForFinished();
  });
  testing::spinUntil([&] { return QFileInfo::exists(runtime + QStringLiteral("/wayland-test")); },
                     std::chrono::seconds(10));
  if (!QFileInfo::exists(runtime + QStringLiteral("/wayland-test")))
    GTEST_SKIP() << "weston did not start headless here: " << weston.readAllStandardError().toStdString();
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  ScopedEnv displayEnv("WAYLAND_DISPLAY", "wayland-test");

  const QString picture = writePicture(dir.path() + QStringLiteral("/a.jpg"), Qt::red, Qt::blue);
  WlrootsDesktopBackend backend(QStringLiteral("weston"), dir.path() + QStringLiteral("/state"), 1'000, true);
  EXPECT_EQ(backend.setDesktopImages(one(QStringLiteral("headless"), picture)),
            QStringLiteral("This desktop is not supported: Wayland compositor 'weston' has no background layer for "
                           "other programs; set its background in weston.ini"));
  EXPECT_EQ(backend.ourSwaybg(), std::nullopt);

  // Not installed at all.
  ScopedEnv path("PATH", QFile::encodeName(dir.path()));
  EXPECT_EQ(WlrootsDesktopBackend(QStringLiteral("Hyprland"), dir.path() + QStringLiteral("/state"))
                .setDesktopImages(one(QStringLiteral("DP-1"), picture)),
            QStringLiteral("swaybg is not installed; install it (Debian package swaybg) to show the pictures on "
                           "Hyprland"));
}

TEST(WlrootsBackend, SwaybgGetsAPairPerScreenOrOnePictureForAll) {
  const QList<host::ScreenPicture> two = {
      {{QStringLiteral("DP-1"), 0, QRect(0, 0, 1920, 1080)}, QUrl::fromLocalFile(QStringLiteral("/p/a b.jpg"))},
      {{QStringLiteral("HDMI-A-1"), 1, QRect(1920, 0, 1280, 1024)}, QUrl::fromLocalFile(QStringLiteral("/p/b.jpg"))}};
  EXPECT_EQ(
      WlrootsDesktopBackend::swaybgArguments(two),
      (QStringList{"-o", "DP-1", "-i", "/p/a b.jpg", "-m", "fill", "-o", "HDMI-A-1", "-i", "/p/b.jpg", "-m", "fill"}));
  // Screens not named as outputs (Qt on XWayland): the first picture on every output.
  EXPECT_EQ(WlrootsDesktopBackend::swaybgArguments(two, false),
            (QStringList{"-o", "*", "-i", "/p/a b.jpg", "-m", "fill"}));
}

// The user's own daemon, running on this display, is used instead of a swaybg of ours (which
// would stay under it). Each stand-in control program records what it was asked and answers
// as the real one does; the daemon is a process of the daemon's name.
TEST(WlrootsBackend, TheUsersOwnWallpaperDaemonIsUsedAndReadBack) {
  QTemporaryDir dir;
  const QString bin = dir.path() + QStringLiteral("/bin");
  QDir().mkpath(bin);
  const QString runtime = dir.path() + QStringLiteral("/run");
  QDir().mkpath(runtime);
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  ScopedEnv displayEnv("WAYLAND_DISPLAY", "wayland-7");
  ScopedEnv hyprland("HYPRLAND_INSTANCE_SIGNATURE", "test");
  ScopedEnv path("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
  const QString record = dir.path() + QStringLiteral("/asked");
  const QString active = dir.path() + QStringLiteral("/active");
  auto script = [&](const QString& name, const QString& body) {
    testing::writeBytes(bin + QLatin1Char('/') + name,
                        QStringLiteral("#!/bin/sh\nprintf '%s %s\\n' '%1' \"$*\" >> '%2'\n%3")
                            .arg(name, record, body.contains(QLatin1String("%1")) ? body.arg(active) : body)
                            .toUtf8());
    QFile::setPermissions(bin + QLatin1Char('/') + name, QFileDevice::Permissions(0x7755));
  };
  // hyprctl hyprpaper: "ok" to each request, listactive lists "<monitor> = <file>".
  script(QStringLiteral("hyprctl"), QStringLiteral("case \"$2\" in\n"
                                                   "  wallpaper) printf '%s = %s\\n' \"${3%%,*}\" \"${3#*,}\" >> '%1'; "
                                                   "echo ok ;;\n"
                                                   "  listactive) cat '%1' ;;\n"
                                                   "  *) echo ok ;;\nesac\n"));
  // swww img -o <output> <file>; query: "<output>: 640x400, scale: 1, currently displaying: image: <file>".
  script(QStringLiteral("swww"),
         QStringLiteral("case \"$1\" in\n"
                        "  img) echo \"$3: 640x400, scale: 1, currently displaying: image: $4\" > '%1' ;;\n"
                        "  query) cat '%1' ;;\nesac\n"));
  // wpaperctl get-wallpaper <output>: the file its settings name (here: the file in 'active').
  script(QStringLiteral("wpaperctl"), QStringLiteral("[ \"$1\" = get-wallpaper ] && cat '%1'\nexit 0\n"));

  const QString picture = writePicture(dir.path() + QStringLiteral("/a.jpg"), Qt::red, Qt::blue);
  const QString state = dir.path() + QStringLiteral("/state");
  struct Case {
    const char* daemon;
    WlrootsDesktopBackend::Way way;
    QString activeBefore;  // what the daemon shows before
    QStringList asked;
    QString failure;
  } cases[] = {
      {"hyprpaper",
       WlrootsDesktopBackend::Way::hyprpaper,
       {},
       {"hyprctl hyprpaper preload " + picture, "hyprctl hyprpaper wallpaper DP-1," + picture,
        "hyprctl hyprpaper unload unused", "hyprctl hyprpaper listactive"},
       {}},
      {"swww-daemon", WlrootsDesktopBackend::Way::swww, {}, {"swww img -o DP-1 " + picture, "swww query"}, {}},
      // wpaperd shows what its settings name: the user pointed them at our link.
      {"wpaperd",
       WlrootsDesktopBackend::Way::wpaperd,
       state + QStringLiteral("/wpaperd-DP-1.jpg"),
       {"wpaperctl reload-wallpaper DP-1", "wpaperctl get-wallpaper DP-1"},
       {}},
      {"wpaperd",
       WlrootsDesktopBackend::Way::wpaperd,
       QStringLiteral("/usr/share/backgrounds/mine.jpg"),
       {"wpaperctl reload-wallpaper DP-1", "wpaperctl get-wallpaper DP-1"},
       QStringLiteral("wpaperd shows the pictures its own settings name: to show the webcam's, set path = \"%1\" "
                      "for [DP-1] in wpaperd's config.toml")
           .arg(state + QStringLiteral("/wpaperd-DP-1.jpg"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daemon);
    QFile::remove(record);
    testing::writeBytes(active, c.activeBefore.isEmpty() ? QByteArray() : c.activeBefore.toUtf8() + '\n');
    // The daemon: a process of its name on this display.
    const QString daemon = bin + QLatin1Char('/') + QLatin1String(c.daemon);
    QFile::remove(daemon);
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), daemon));
    QProcess running;
    running.start(daemon, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    WlrootsDesktopBackend backend(QStringLiteral("Hyprland"), state, 1'000, true);
    EXPECT_EQ(backend.way(), c.way);
    EXPECT_FALSE(backend.fillsCentred());
    EXPECT_EQ(backend.setDesktopImages(one(QStringLiteral("DP-1"), picture)),
              c.failure.isEmpty() ? std::nullopt : std::optional<QString>(c.failure));
    EXPECT_EQ(QString::fromUtf8(testing::readFileBytes(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.asked);
    running.kill();
    running.waitForFinished();
    QFile::remove(daemon);
  }
  // The wpaperd link leads to the picture.
  EXPECT_EQ(QFileInfo(state + QStringLiteral("/wpaperd-DP-1.jpg")).canonicalFilePath(),
            QFileInfo(picture).canonicalFilePath());

  // hyprpaper that does not show what it was given is not a success.
  script(QStringLiteral("hyprctl"), QStringLiteral("echo ok\n"));
  const QString daemon = bin + QStringLiteral("/hyprpaper");
  ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), daemon));
  QProcess hyprpaper;
  hyprpaper.start(daemon, {QStringLiteral("60")});
  ASSERT_TRUE(hyprpaper.waitForStarted());
  EXPECT_EQ(WlrootsDesktopBackend(QStringLiteral("Hyprland"), state, 1'000, true)
                .setDesktopImages(one(QStringLiteral("DP-1"), picture)),
            QStringLiteral("hyprpaper did not take the picture for DP-1"));
  hyprpaper.kill();
  hyprpaper.waitForFinished();
}

}  // namespace
}  // namespace quorvel
