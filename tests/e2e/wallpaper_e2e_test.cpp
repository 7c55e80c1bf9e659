// The real binary on its own X display of known shapes, as a user of each desktop runs it:
// wallpaper mode saved as on, a webcam on a loopback server; the desktop picture is observed
// where that desktop keeps it (GSettings' keyfile, xfconfd, the file manager's command line,
// the X root window) and its pixels are compared with the served picture's crop per screen.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vips/vips8>

#include "imaging/image_codec.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

QString xfconfd() {
  for (const QString& path : {QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"),
                              QStringLiteral("/usr/lib/xfce4/xfconf/xfconfd")})
    if (QFileInfo(path).isExecutable()) return path;
  return {};
}

// A screen of the test display: its place and its name as Qt will list it.
struct Screen {
  QString name;
  QRect place;
};

// What a desktop needs around the app and how to read back what it shows.
struct Desktop {
  const char* name;
  // Prepares the app's environment; returns why the desktop cannot run here, if it cannot.
  std::function<QString(AppProcess&, QTemporaryDir&, const QList<Screen>&)> setUp;
  // What the desktop shows on each screen (a file or a screenshot), empty until it is set.
  std::function<QList<vips::VImage>(AppProcess&, QTemporaryDir&, const QString& display, const QList<Screen>&)> shown;
};

vips::VImage fromFile(const QString& path) {
  const QByteArray bytes = testing::readFileBytes(path);
  if (bytes.isEmpty()) return {};
  // A private copy: the image must not outlive the bytes it was decoded from. A file caught
  // while it is being replaced reads as not shown yet.
  try {
    return vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "").copy_memory();
  } catch (const vips::VError&) {
    return {};
  }
}

// The value of a key in GSettings' keyfile (any group), quotes removed.
QString keyfileValue(AppProcess& app, const QString& key) { return app.gnomeBackground(key); }

// The picture one GSettings desktop shows: its file, the same for every screen (spanned:
// each screen's part of it).
auto gsettingsShown(QString key, bool isPath) {
  return [key, isPath](AppProcess& app, QTemporaryDir&, const QString&,
                       const QList<Screen>& screens) -> QList<vips::VImage> {
    const QString value = keyfileValue(app, key);
    if (value.isEmpty()) return {};
    const vips::VImage picture = fromFile(isPath ? value : QUrl(value).toLocalFile());
    if (picture.get_image() == nullptr) return {};
    if (screens.size() == 1) return {picture};
    if (keyfileValue(app, QStringLiteral("picture-options")) != QLatin1String("spanned")) return {};
    QList<vips::VImage> parts;
    for (const Screen& s : screens)
      parts.append(picture.extract_area(s.place.x(), s.place.y(), s.place.width(), s.place.height()));
    return parts;
  };
}

QString gsettingsDesktop(AppProcess& app, const char* current, const char* schema) {
  const QString compiled = QStringLiteral("/usr/share/glib-2.0/schemas/%1.gschema.xml").arg(QLatin1String(schema));
  if (!QFileInfo::exists(compiled)) return QStringLiteral("schema %1 not installed").arg(QLatin1String(schema));
  app.env().insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
  app.env().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QLatin1String(current));
  app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), testing::noSessionBusAddress());
  return {};
}

// xfconfd on a bus of the test's own that starts nothing by itself.
class XfconfService {
 public:
  QString start() {
    if (service.state() == QProcess::Running) return {};  // one service for the whole run
    if (xfconfd().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xfconf-query")).isEmpty())
      return QStringLiteral("xfconf not installed");
    const QString address = bus.start();
    if (address.isEmpty()) return bus.error();
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/xfconf"));
    service.setProcessEnvironment(env);
    service.start(xfconfd(), {});
    if (!service.waitForStarted()) return QStringLiteral("xfconfd does not start");
    // Ready once it answers.
    for (int i = 0; i < 100 && query({QStringLiteral("-l")}).isEmpty(); ++i) QThread::msleep(50);
    // xfdesktop's name on the bus: the app counts the picture as shown only while it is there.
    desktop = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("xfdesktop")));
    if (!desktop->registerService(QStringLiteral("org.xfce.xfdesktop"))) return QStringLiteral("cannot name xfdesktop");
    return {};
  }
  ~XfconfService() {
    desktop.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("xfdesktop"));
    service.kill();
    service.waitForFinished();
  }
  QString query(const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xfconf-query"), arguments);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  QTemporaryDir dir;
  testing::PrivateSessionBus bus;
  QProcess service;
  QProcessEnvironment env;
  std::unique_ptr<QDBusConnection> desktop;
};

XfconfService& xfconf() {
  static XfconfService* service = nullptr;
  if (!service) {
    service = new XfconfService;
    // Ended with the application: its bus and xfconfd must not outlive the test run.
    qAddPostRoutine([] { delete std::exchange(service, nullptr); });
  }
  return *service;
}

const Desktop kDesktops[] = {
    {"GNOME",
     [](AppProcess& app, QTemporaryDir&, const QList<Screen>&) {
       return gsettingsDesktop(app, "GNOME", "org.gnome.desktop.background");
     },
     gsettingsShown(QStringLiteral("picture-uri"), false)},
    {"Cinnamon",
     [](AppProcess& app, QTemporaryDir&, const QList<Screen>&) {
       return gsettingsDesktop(app, "X-Cinnamon", "org.cinnamon.desktop.background");
     },
     gsettingsShown(QStringLiteral("picture-uri"), false)},
    {"MATE",
     [](AppProcess& app, QTemporaryDir&, const QList<Screen>&) {
       return gsettingsDesktop(app, "MATE", "org.mate.background");
     },
     gsettingsShown(QStringLiteral("picture-filename"), true)},
    {"XFCE",
     [](AppProcess& app, QTemporaryDir&, const QList<Screen>&) {
       const QString why = xfconf().start();
       if (!why.isEmpty()) return why;
       app.env().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XFCE"));
       app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                        xfconf().env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
       return QString();
     },
     [](AppProcess&, QTemporaryDir&, const QString&, const QList<Screen>& screens) -> QList<vips::VImage> {
       QList<vips::VImage> out;
       for (const Screen& s : screens) {
         const QString file =
             xfconf().query({QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-p"),
                             QStringLiteral("/backdrop/screen0/monitor%1/workspace0/last-image").arg(s.name)});
         if (file.isEmpty() || !QFileInfo::exists(file)) return {};
         out.append(fromFile(file));
       }
       return out;
     }},
    {"LXQt",
     [](AppProcess& app, QTemporaryDir& dir, const QList<Screen>&) {
       // pcmanfm-qt as a stand-in on PATH that records the picture it was given.
       const QString standIn = dir.path() + QStringLiteral("/bin/pcmanfm-qt");
       testing::writeBytes(
           standIn,
           QStringLiteral(
               "#!/bin/sh\n[ \"$1\" = --set-wallpaper ] && cp \"$2\" '%1/set.tmp' && mv '%1/set.tmp' '%1/set.jpg'\n")
               .arg(dir.path())
               .toUtf8());
       QFile::setPermissions(standIn, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
       app.env().insert(QStringLiteral("PATH"),
                        dir.path() + QStringLiteral("/bin:") + app.env().value(QStringLiteral("PATH")));
       app.env().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("LXQt"));
       return QString();
     },
     [](AppProcess&, QTemporaryDir& dir, const QString&, const QList<Screen>&) -> QList<vips::VImage> {
       // One picture for every screen.
       const QString set = dir.path() + QStringLiteral("/set.jpg");
       if (!QFileInfo::exists(set)) return {};
       return {fromFile(set)};
     }},
    {"X11 session (openbox)",
     [](AppProcess& app, QTemporaryDir&, const QList<Screen>&) {
       app.env().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("openbox"));
       app.env().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
       return QString();
     },
     [](AppProcess&, QTemporaryDir&, const QString& display, const QList<Screen>& screens) -> QList<vips::VImage> {
       const QString id = QString::fromUtf8(testing::runCommand(
           QStringLiteral("xprop"),
           {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("_XROOTPMAP_ID")}));
       if (!id.contains(QLatin1Char('#'))) return {};
       // A bare X server has no window manager to iconify the window of a start in the tray
       // (there is no tray host either): take it off the screen as a window manager would.
       testing::runCommand(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                            QStringLiteral("^Quorvel Wallpaper$"), QStringLiteral("windowunmap"),
                            QStringLiteral("--sync"), QStringLiteral("%@")},
                           10000, display);
       QTemporaryDir shots;
       QProcess xwd;
       xwd.setStandardOutputFile(shots.path() + QStringLiteral("/root.xwd"));
       xwd.start(QStringLiteral("xwd"),
                 {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-silent")});
       xwd.waitForFinished(10'000);
       testing::runCommand(QStringLiteral("convert"),
                           {QStringLiteral("xwd:") + shots.path() + QStringLiteral("/root.xwd"),
                            shots.path() + QStringLiteral("/root.png")});
       const vips::VImage root = fromFile(shots.path() + QStringLiteral("/root.png"));
       if (root.get_image() == nullptr) return {};
       QList<vips::VImage> out;
       for (const Screen& s : screens)
         out.append(root.extract_area(s.place.x(), s.place.y(), s.place.width(), s.place.height())
                        .extract_band(0, vips::VImage::option()->set("n", 3)));
       return out;
     }},
};

// What the screen shows of the picture its desktop was given: every desktop here scales it to
// cover the screen and cuts the overflow evenly, so a picture of the screen's shape shows
// whole and any other its centred piece of that shape.
vips::VImage coveredBy(const vips::VImage& picture, const Screen& screen) {
  const double aspect = double(screen.place.width()) / screen.place.height();
  double w = picture.height() * aspect, h = picture.height();
  if (w > picture.width()) {
    w = picture.width();
    h = w / aspect;
  }
  const int cw = int(std::lround(w)), ch = int(std::lround(h));
  if (std::abs(cw - picture.width()) <= 1 && std::abs(ch - picture.height()) <= 1) return picture;
  return picture.extract_area((picture.width() - cw) / 2, (picture.height() - ch) / 2, cw, ch);
}

// How far what the screen shows is from the served picture's crop for it (mean absolute
// difference per band, the crop scaled to the shown size), and from the same crop 8 px aside.
std::pair<double, double> difference(const vips::VImage& given, const vips::VImage& source, const Screen& screen) {
  const vips::VImage shown = coveredBy(given, screen);
  const double aspect = double(screen.place.width()) / screen.place.height();
  double cropW = 1080 * aspect, cropH = 1080;
  if (cropW > 1920) {
    cropW = 1920;
    cropH = 1920 / aspect;
  }
  const int w = int(std::lround(cropW)), h = int(std::lround(cropH));
  const int x = int(std::lround(960 - cropW / 2)), y = int(std::lround(540 - cropH / 2));
  auto against = [&](int dx) {
    const vips::VImage crop = source.extract_area(std::clamp(x + dx, 0, 1920 - w), y, w, h);
    const vips::VImage scaled =
        crop.resize(double(shown.width()) / w, vips::VImage::option()->set("vscale", double(shown.height()) / h));
    return (shown.cast(VIPS_FORMAT_FLOAT) - scaled.cast(VIPS_FORMAT_FLOAT)).abs().avg();
  };
  return {against(0), against(x + w + 8 <= 1920 ? 8 : -8)};
}

// Runs the app on `desktop` with an X display split into `screens` and checks each screen's
// picture; the failure text, empty on success.
void expectEachScreensCrop(const Desktop& desktop, const QList<Screen>& screens) {
  SCOPED_TRACE(desktop.name);
  codec::ensureStarted();
  const QByteArray picture = testing::makeSceneJpeg(1920, 1080);
  QRect all;
  for (const Screen& s : screens) all = all.united(s.place);
  testing::XvfbDisplay display(all.width(), all.height());
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  if (screens.size() > 1) {
    // RandR 1.5 monitors: Qt lists one screen per monitor, with its name and place.
    for (int i = 0; i < screens.size(); ++i) {
      const Screen& s = screens[i];
      QProcess xrandr;
      xrandr.start(QStringLiteral("xrandr"),
                   {QStringLiteral("-display"), display.name(), QStringLiteral("--setmonitor"), s.name,
                    QStringLiteral("%1/300x%2/200+%3+%4")
                        .arg(s.place.width())
                        .arg(s.place.height())
                        .arg(s.place.x())
                        .arg(s.place.y()),
                    i == 0 ? QStringLiteral("screen") : QStringLiteral("none")});
      xrandr.waitForFinished(10'000);
      if (xrandr.exitCode() != 0) GTEST_SKIP() << "xrandr cannot split the display into monitors";
    }
  }

  testing::HttpTestServer webcam;
  const std::string body = picture.toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });
  AppProcess app;
  QTemporaryDir dir;
  app.env().insert(QStringLiteral("DISPLAY"), display.name());
  const QString why = desktop.setUp(app, dir, screens);
  if (!why.isEmpty()) {
    // The other desktops still run.
    std::printf("%s not tried: %s\n", desktop.name, qPrintable(why));
    return;
  }
  app.writeCatalogue(QStringLiteral(R"({"webcams":[{"location":"Loopback Cam","uri":"%1","lat":47.4,"lng":8.5}]})")
                         .arg(webcam.url("/cam.jpg"))
                         .toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QByteArrayLiteral(R"({"wallpaper_active":true})"));
  // Hidden in the tray, so that no window covers the root window.
  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));

  // Wallpaper mode resumes at start: the pictures go up without waiting for a refresh.
  QList<vips::VImage> shown;
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        shown = desktop.shown(app, dir, display.name(), screens);
        return !shown.isEmpty() && std::all_of(shown.cbegin(), shown.cend(),
                                               [](const vips::VImage& i) { return i.get_image() != nullptr; });
      },
      std::chrono::seconds(60)))
      << "stderr: " << app.standardError().toStdString();
  const QByteArray sourceBytes = picture;
  const vips::VImage source = vips::VImage::new_from_buffer(sourceBytes.constData(), size_t(sourceBytes.size()), "");
  for (int i = 0; i < screens.size(); ++i) {
    // A single picture for all screens is the chosen (first) screen's crop.
    const vips::VImage& got = shown.value(i, shown.first());
    const Screen& screen = shown.size() == 1 ? screens.first() : screens[i];
    const auto [near, aside] = difference(got, source, screen);
    std::printf("%s, screen %s: mean difference to its crop %.2f, to a crop 8 px aside %.2f\n", desktop.name,
                qPrintable(screens[i].name), near, aside);
    EXPECT_LT(near, 6.0) << screens[i].name.toStdString();  // a JPEG re-encode, and a scaling for the root
    EXPECT_GT(aside, near * 1.3) << screens[i].name.toStdString();
  }
  EXPECT_EQ(app.process().state(), QProcess::Running);
  // Crops and compositions ran in the imaging helper: the app, which stays all day in the
  // tray, never mapped libvips.
  const QByteArray maps = testing::readFileBytes(QStringLiteral("/proc/%1/maps").arg(app.pid()));
  EXPECT_TRUE(maps.contains("libquorvel_imaging"));
  EXPECT_FALSE(maps.contains("libvips")) << desktop.name;
}

TEST(WallpaperEndToEnd, EveryDesktopShowsTheScreenShapedCrop) {
  const QString only = qEnvironmentVariable("QUORVEL_E2E_DESKTOP");  // one desktop, when debugging
  for (const Desktop& desktop : kDesktops)
    if (only.isEmpty() || only == QLatin1String(desktop.name))
      expectEachScreensCrop(desktop, {{QStringLiteral("screen"), QRect(0, 0, 1440, 900)}});
}

TEST(WallpaperEndToEnd, TwoScreensOfDifferentShapesEachShowTheirOwnCrop) {
  const QList<Screen> screens = {{QStringLiteral("DP-1"), QRect(0, 0, 1440, 900)},
                                 {QStringLiteral("HDMI-2"), QRect(1440, 0, 900, 1600)}};
  // One composed picture spanned (GSettings), one file per screen (xfconf), the root window.
  for (const char* name : {"GNOME", "XFCE", "X11 session (openbox)"})
    for (const Desktop& desktop : kDesktops)
      if (QLatin1String(desktop.name) == QLatin1String(name)) expectEachScreensCrop(desktop, screens);
}

}  // namespace
}  // namespace quorvel
