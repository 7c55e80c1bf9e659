#pragma once
// What the refresh cycle and the crop tests share: a webcam on a loopback HTTP server serving
// a real picture, a host that answers the wallpaper channel as the real one does, screens,
// virtual time, a temporary HOME and the app state under test.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/screen_service.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "engine/method_channel.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel::testing {

inline QByteArray readFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFileBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// The host side of "quorvel_wallpaper/wallpaper": records each path; answers true, or the
// "setFailed" refusal it is given, or holds the reply until released.
class FakeWallpaperHost {
 public:
  FakeWallpaperHost() {
    engine::MethodChannel(&messenger, QString::fromLatin1(WallpaperService::kChannel))
        .setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
          paths.append(call.arguments.toString());
          // What the desktop would show at this moment (the app may overwrite the slot later).
          shown.append(readFileBytes(call.arguments.toString()));
          if (hold) {
            held.push_back(std::move(r));
          } else if (refusal) {
            r->error(QStringLiteral("setFailed"), *refusal);
          } else {
            r->success(true);
          }
        });
  }
  void releaseHeld() {
    for (auto& r : held) r->success(true);
    held.clear();
  }
  engine::BinaryMessenger messenger;
  QStringList paths;
  QList<QByteArray> shown;
  std::optional<QString> refusal;
  bool hold = false;
  std::vector<std::unique_ptr<engine::MethodResult>> held;
};

class FakeScreens final : public ScreenService {
 public:
  QList<Display> getAllDisplays() override {
    if (fail) throw std::runtime_error("screen service unavailable");
    return displays;
  }
  QList<Display> displays;
  bool fail = false;
};

class WallpaperCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString images = testImagesDir();
    if (images.isEmpty()) GTEST_SKIP() << "shared test images absent";
    picture = readFileBytes(images + QStringLiteral("/derived/cam_1920x1080.jpg"));
    ASSERT_FALSE(picture.isEmpty());
    servePicture("/a.jpg");
    servePicture("/b.jpg");
    // Virtual wall time starts at the real time, so the cache's file times (real) and the
    // app's clock agree on how old a download is.
    clock().jumpWallClock(std::chrono::duration_cast<Duration>(std::chrono::system_clock::now() - clock().now()));
    platformServices().messenger = &host.messenger;
    platformServices().screens = screens;
    QDir().mkpath(AppPaths::configDir());
    state = std::make_unique<AppState>();
    state->webcams = {Webcam{QStringLiteral("Place A"), server.url("/a.jpg")},
                      Webcam{QStringLiteral("Place B"), server.url("/b.jpg")}};
    state->monitors = {QSizeF(1920, 1080)};
    state->addListener([this] { ++notifications; });
  }
  void TearDown() override {
    state.reset();
    platformServices().messenger = nullptr;
    platformServices().screens = nullptr;
  }

  void servePicture(const std::string& path) { serveBytes(path, picture, "image/jpeg"); }
  void serveBytes(const std::string& path, const QByteArray& bytes, const char* type, int status = 200) {
    const std::string body = bytes.toStdString();
    server.get(path, [body, type, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }

  ManualClock& clock() { return manualClock.clock; }
  std::optional<QString> label() const { return state->nextRefreshLabel(); }
  QString stateFileText() const { return QString::fromUtf8(readFileBytes(AppState::stateFile())); }
  QString cacheFile(int i) const { return ImageCache::fileFor(state->webcams[i]); }

  TempHome home;
  ScopedManualClock manualClock;
  HttpTestServer server;
  FakeWallpaperHost host;
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  QByteArray picture;
  int notifications = 0;
  std::unique_ptr<AppState> state;
};

}  // namespace quorvel::testing
