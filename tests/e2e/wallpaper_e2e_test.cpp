// The real binary on its own X display of a known shape, as a GNOME user runs it: wallpaper
// mode saved as on, a webcam on a loopback server; the desktop picture is observed where
// GNOME keeps it (the GSettings keyfile backend) and its pixels are compared with the served
// picture's crop for the screen.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <gtest/gtest.h>
#include <vips/vips8>

#include "app/utils/image_codec.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

TEST(WallpaperEndToEnd, GnomeDesktopGetsTheScreenShapedCropOfTheWebcamPicture) {
  const QString images = testing::testImagesDir();
  if (images.isEmpty()) GTEST_SKIP() << "shared test images absent";
  const QByteArray picture = testing::readFileBytes(images + QStringLiteral("/derived/cam_1920x1080.jpg"));
  ASSERT_FALSE(picture.isEmpty());
  testing::XvfbDisplay display(1440, 900);  // 16:10, a known shape
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";

  testing::HttpTestServer webcam;
  const std::string body = picture.toStdString();
  webcam.get("/cam.jpg", [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });

  AppProcess app;
  app.useGnomeDesktop(display.name());
  const QString uri = webcam.url("/cam.jpg");
  app.writeCatalogue(QStringLiteral(R"({"webcams":[{"location":"Loopback Cam","uri":"%1","lat":47.4,"lng":8.5}]})")
                         .arg(uri)
                         .toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QByteArrayLiteral(R"({"wallpaper_active":true})"));
  ASSERT_TRUE(app.start());

  // Wallpaper mode resumes at start: the picture goes up without waiting for a refresh.
  QString shown;
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        shown = app.gnomeBackground(QStringLiteral("picture-uri"));
        // Dark mode shows the same picture (written right after the light one).
        return !shown.isEmpty() && app.gnomeBackground(QStringLiteral("picture-uri-dark")) == shown;
      },
      std::chrono::seconds(60)))
      << "stderr: " << app.standardError().toStdString() << "\nkeyfile: " << testing::readFileBytes(app.gnomeKeyfile()).toStdString();
  EXPECT_GE(webcam.requestCount("/cam.jpg"), 1);

  const QString slotCopy = QUrl(shown).toLocalFile();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\.cache/quorvel-wallpaper/quorvel-wallpaper-[01]\\.jpg$"))
                  .match(slotCopy)
                  .hasMatch())
      << shown.toStdString();
  EXPECT_TRUE(slotCopy.startsWith(app.home())) << slotCopy.toStdString();

  // 1920 x 1080 on a 1440 x 900 screen: the centred 1728 x 1080 frame, x from 96.
  codec::ensureStarted();
  const QByteArray slotBytes = testing::readFileBytes(slotCopy);
  vips::VImage got = vips::VImage::new_from_buffer(slotBytes.constData(), size_t(slotBytes.size()), "");
  vips::VImage source = vips::VImage::new_from_buffer(picture.constData(), size_t(picture.size()), "");
  ASSERT_EQ(got.width(), 1728);
  ASSERT_EQ(got.height(), 1080);
  const vips::VImage expected = source.extract_area(96, 0, 1728, 1080);
  const double meanDifference = (got.cast(VIPS_FORMAT_FLOAT) - expected.cast(VIPS_FORMAT_FLOAT)).abs().avg();
  EXPECT_LT(meanDifference, 3.0);  // one JPEG re-encode at quality 90
  // The same picture shifted by a few pixels differs far more: the frame is in the right place.
  const vips::VImage shifted = source.extract_area(104, 0, 1728, 1080);
  const double shiftedDifference = (got.cast(VIPS_FORMAT_FLOAT) - shifted.cast(VIPS_FORMAT_FLOAT)).abs().avg();
  EXPECT_GT(shiftedDifference, meanDifference * 1.5);
  std::printf("mean difference to the expected crop %.3f, to a crop 8 px aside %.3f\n", meanDifference,
              shiftedDifference);

  EXPECT_EQ(app.process().state(), QProcess::Running);
  app.process().kill();
  app.process().waitForFinished(5000);
}

}  // namespace
}  // namespace quorvel
