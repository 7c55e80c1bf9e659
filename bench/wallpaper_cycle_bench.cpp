// One wallpaper refresh, from the refresh timer calling _tick to the host's reply, for a
// 1920 x 1080 webcam picture on a loopback server, cropped for a 16:10 monitor and set
// through the real host handler and GNOME backend (GSettings keyfile). Printed as the ratio
// of the app's own share (the refresh less its download) to cropFile alone, measured
// interleaved in one run; medians of N rounds. Target: at most 1.5. Then the same refresh for
// two screens of different shapes (each its own crop, composed into one spanned picture)
// against one screen: the time from tick to all screens set, as a ratio.
// Usage: quorvel_wallpaper_bench [rounds]
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/platform/screen_service.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "host/app_delegate.h"
#include "host/desktop/gnome_desktop_backend.h"
#include "host/main_window.h"
#include "imaging/crop_service.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

using namespace quorvel;
using Steady = std::chrono::steady_clock;

namespace {
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
template <typename F>
double timed(F&& f) {
  const auto t0 = Steady::now();
  f();
  return ms(Steady::now() - t0);
}
}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::TempHome home;
  QApplication application(argc, argv);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;

  const QString images = testing::testImagesDir();
  QFile pictureFile(images + QStringLiteral("/derived/cam_1920x1080.jpg"));
  if (images.isEmpty() || !pictureFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "needs ../shared/testdata/images (or QUORVEL_TESTDATA_IMAGES)\n");
    return 2;
  }
  const std::string body = pictureFile.readAll().toStdString();
  testing::HttpTestServer server;
  server.get("/cam.jpg",
             [&body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });

  // The host as it runs: its channel handler, the delegate, the GNOME backend.
  const QString keyfile = home.path() + QStringLiteral("/keyfile");
  GSettingsBackend* settings = g_keyfile_settings_backend_new(keyfile.toUtf8().constData(), "/", nullptr);
  engine::BinaryMessenger messenger;
  host::installWallpaperChannel(&messenger);
  host::AppDelegate delegate(std::make_shared<host::GnomeDesktopBackend>(nullptr, settings));
  host::AppDelegate::setShared(&delegate);
  platformServices().messenger = &messenger;

  AppState state;
  const Webcam cam{QStringLiteral("Loopback Cam"), server.url("/cam.jpg")};
  quorvel::testing::fieldsOf(state).webcams = {cam};
  quorvel::testing::fieldsOf(state).monitors = {QSizeF(1440, 900)};
  quorvel::testing::fieldsOf(state).wallpaperMode = true;
  QDir().mkpath(AppPaths::configDir());

  const QString cached = ImageCache::fileFor(cam);
  const QString cropOut = home.path() + QStringLiteral("/crop.jpg");
  const CropRect frame = CropService::rect(1440.0 / 900.0, 960, 540, 1080, 1920);

  std::vector<double> tick, download, crop, cropStep, copyStep, hostStep, ratio;
  for (int i = -3; i < rounds; ++i) {  // three rounds of warm-up
    const double t = timed([&] { testing::runTask(state.tick()); });
    if (!state.status().startsWith(QStringLiteral("Wallpaper active: "))) {
      std::fprintf(stderr, "refresh failed: %s\n", qPrintable(state.status()));
      return 1;
    }
    const double d =
        timed([&] { testing::runTask(quorvel::testing::fieldsOf(state).imageCache.getOrDownload(cam, true)); });
    const double c = timed([&] { testing::runTask(CropService::cropFile(cached, cropOut, frame)); });
    // The refresh's own steps after the download, one by one.
    QString toShow, slot;
    const double s1 = timed([&] { toShow = testing::runTask(state.cropForWallpaper(cached)); });
    const double s2 = timed([&] { slot = WallpaperService::copyIntoDataDir(toShow); });
    const double s3 = timed([&] { testing::runTask(WallpaperService::setThroughHost(slot)); });
    if (i < 0) continue;
    cropStep.push_back(s1);
    copyStep.push_back(s2);
    hostStep.push_back(s3);
    ratio.push_back((t - d) / c);  // paired within the round: steadier on a busy machine
    tick.push_back(t);
    download.push_back(d);
    crop.push_back(c);
  }
  const double t = median(tick), d = median(download), c = median(crop);
  std::printf("rounds %d, medians: tick-to-reply %.2f ms, download %.2f ms, cropFile %.2f ms\n", rounds, t, d, c);
  std::printf(
      "app's own share (tick-to-reply less download) %.2f ms = %.2f x cropFile; median of per-round ratios "
      "%.2f (target <= 1.5)\n",
      t - d, (t - d) / c, median(ratio));
  std::printf("steps: _cropForWallpaper %.2f ms, slot and fixed-name copies %.2f ms, channel and host %.2f ms\n",
              median(cropStep), median(copyStep), median(hostStep));

  // Two screens against one, interleaved round by round.
  const QList<quorvel::Display> one{{QSizeF(1440, 900), QRect(0, 0, 1440, 900), QStringLiteral("DP-1")}};
  const QList<quorvel::Display> two{one.first(),
                                    {QSizeF(900, 1600), QRect(1440, 0, 900, 1600), QStringLiteral("HDMI-2")}};
  std::vector<double> oneScreen, twoScreens, screensRatio;
  for (int i = -3; i < rounds; ++i) {
    double t[2];
    for (int n = 0; n < 2; ++n) {
      const QList<quorvel::Display>& screens = n == 0 ? one : two;
      quorvel::testing::fieldsOf(state).monitorScreens = screens;
      quorvel::testing::fieldsOf(state).monitors.clear();
      for (const quorvel::Display& d : screens) quorvel::testing::fieldsOf(state).monitors.append(d.size);
      t[n] = timed([&] { testing::runTask(state.tick()); });
      if (!state.status().startsWith(QStringLiteral("Wallpaper active: "))) {
        std::fprintf(stderr, "refresh failed: %s\n", qPrintable(state.status()));
        return 1;
      }
    }
    if (i < 0) continue;
    oneScreen.push_back(t[0]);
    twoScreens.push_back(t[1]);
    screensRatio.push_back(t[1] / t[0]);
  }
  std::printf(
      "tick to all screens set: one screen %.2f ms, two screens (1440x900 + 900x1600, composed) %.2f ms; "
      "two against one %.2f (median of per-round ratios %.2f)\n",
      median(oneScreen), median(twoScreens), median(twoScreens) / median(oneScreen), median(screensRatio));
  host::AppDelegate::setShared(nullptr);
  platformServices().messenger = nullptr;
  g_object_unref(settings);
  return 0;
}
