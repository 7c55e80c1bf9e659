// Bytes downloaded per hour in wallpaper mode (a refresh every 120 s) for a camera whose
// picture changes every 10 minutes: every refresh downloading the whole picture, against
// refreshes that send the cached copy's validators (a 304 without a body while the picture
// is unchanged). Virtual time, a real loopback server, the real cache. Printed as a ratio.
// Usage: quorvel_conditional_download_bench
#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <cstdio>

#include "app/services/image_cache.h"
#include "app/services/webcam_service.h"
#include "app/utils/app_paths.h"
#include "imaging/file_io.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

using namespace quorvel;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  testing::TempHome home;
  QCoreApplication application(argc, argv);
  testing::ScopedManualClock manual;

  const QString images = testing::testImagesDir();
  QFile pictureFile(images + QStringLiteral("/derived/cam_1920x1080.jpg"));
  if (images.isEmpty() || !pictureFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "needs ../shared/testdata/images (or QUORVEL_TESTDATA_IMAGES)\n");
    return 2;
  }
  const std::string picture = pictureFile.readAll().toStdString();

  testing::HttpTestServer server;
  std::atomic<long long> bodyBytes{0};
  std::atomic<int> requests{0}, notModified{0};
  const auto start = Clock::instance().now();
  server.get("/cam.jpg", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    // A new picture every 10 minutes of virtual time; its version is its validator.
    const long long version =
        std::chrono::duration_cast<std::chrono::minutes>(Clock::instance().now() - start).count() / 10;
    const std::string etag = "\"v" + std::to_string(version) + "\"";
    if (req.get_header_value("If-None-Match") == etag) {
      ++notModified;
      res.status = 304;
      return;
    }
    std::string body = picture;
    body.append(std::to_string(version));  // different bytes for each version
    bodyBytes += (long long)body.size();
    res.set_header("ETag", etag);
    res.set_content(body, "image/jpeg");
  });
  const Webcam cam{QStringLiteral("Bench"), server.url("/cam.jpg")};

  auto hour = [&](bool conditional) {
    bodyBytes = 0;
    requests = 0;
    notModified = 0;
    QFile::remove(ImageCache::fileFor(cam));
    QFile::remove(ImageCache::validatorsFile());
    ImageCache cache;
    for (int refresh = 0; refresh < 30; ++refresh) {
      if (conditional)
        testing::runTask(cache.getOrDownload(cam, true));
      else
        testing::runTask(WebcamService::download(cam));
      manual.clock.advance(120s);
    }
    return (long long)bodyBytes;
  };
  const long long before = hour(false);
  const int requestsBefore = requests;
  const long long after = hour(true);
  std::printf("one hour, refresh every 120 s, picture changes every 10 min (%zu bytes):\n", picture.size());
  std::printf("  every refresh downloads:  %d requests, %lld body bytes\n", requestsBefore, before);
  std::printf("  with validators:          %d requests (%d answered 304), %lld body bytes\n", requests.load(),
              notModified.load(), after);
  std::printf("  ratio after/before: %.3f\n", double(after) / double(before));
  return 0;
}
