// The real binary with AI fill and upsample on, as a GNOME user runs it: wallpaper mode saved
// as on, a webcam on a loopback server, the settings pointing at a fake ComfyUI server in
// this process. The desktop picture (GNOME's GSettings keyfile backend) must end as the
// upsample's result cropped for the screen.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <cstdio>
#include <vips/vips8>

#include "imaging/image_codec.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;
using testing::FakeComfyUiServer;
using Json = nlohmann::ordered_json;

QByteArray pngOf(const vips::VImage& image) {
  void* buffer = nullptr;
  size_t size = 0;
  image.write_to_buffer(".png", &buffer, &size, vips::VImage::option()->set("compression", 1));
  QByteArray out(static_cast<const char*>(buffer), qsizetype(size));
  g_free(buffer);
  return out;
}

// The width of the picture in `file`, or 0 when it cannot be read (yet).
int widthOf(const QString& file) {
  const QByteArray bytes = testing::readFileBytes(file);
  if (bytes.isEmpty()) return 0;
  try {
    return vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "").width();
  } catch (const vips::VError&) {
    return 0;
  }
}

TEST(AiEndToEnd, GnomeDesktopEndsWithTheUpsampleCroppedForTheScreen) {
  const QByteArray webcamPicture = testing::makeSceneJpeg(1920, 1080);
  const QByteArray photo = testing::makeSceneJpeg(3840, 2160);
  testing::XvfbDisplay display(1440, 900);  // 16:10
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";

  // The server's results: a plain fill, and an upsample of another shape (2:1) than the
  // screen's, so that putting it up needs a real crop.
  codec::ensureStarted();
  vips::VImage photoImage = vips::VImage::new_from_buffer(photo.constData(), size_t(photo.size()), "");
  const vips::VImage upsampled = photoImage.extract_area(0, 120, 3840, 1920);
  const QByteArray upsamplePng = pngOf(upsampled);
  const QByteArray fillPng = FakeComfyUiServer::solidPng(240, 150, 0xC04020);
  // Published behind a path prefix, its address in the settings file with a trailing slash.
  FakeComfyUiServer comfy(FakeComfyUiServer::PathPrefix{"/comfy"});
  comfy.setOutputProducer([&](const Json&, int w, int h) { return std::max(w, h) == 3840 ? upsamplePng : fillPng; });

  testing::HttpTestServer webcam;
  const std::string body = webcamPicture.toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });

  AppProcess app;
  app.useGnomeDesktop(display.name());
  app.writeCatalogue(QStringLiteral(R"({"webcams":[{"location":"Loopback Cam","uri":"%1","lat":47.4,"lng":8.5}]})")
                         .arg(webcam.url("/cam.jpg"))
                         .toUtf8());
  app.writeFile(
      QStringLiteral(".config/quorvel-wallpaper/settings.toml"),
      QStringLiteral("[comfyui]\nserver_url = \"%1/\"\n\n[maps]\napi_key = \"e2e-key\"\n").arg(comfy.url()).toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QByteArrayLiteral(R"({"wallpaper_active":true,"ai_upsample":true,"ai_aspect_fill":true})"));
  // The user's own fitting, "scaled", shows a picture whole: the app must cut the screen's
  // piece itself (with GNOME's "zoom" the desktop would cut the centred one).
  app.writeFile(QStringLiteral(".config/glib-2.0/settings/keyfile"),
                QByteArrayLiteral("[org/gnome/desktop/background]\npicture-options='scaled'\n"));
  ASSERT_TRUE(app.start());

  // The plain crop holds the desktop until the upsample is made (a picture 3072 wide).
  QString shown;
  int firstWidth = 0;
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        shown = app.gnomeBackground(QStringLiteral("picture-uri"));
        if (firstWidth == 0 && !shown.isEmpty()) firstWidth = widthOf(QUrl(shown).toLocalFile());
        return !shown.isEmpty() && widthOf(QUrl(shown).toLocalFile()) == 3072;
      },
      std::chrono::seconds(90)))
      << "stderr: " << app.standardError().toStdString() << "\nrequests: " << comfy.log().size();
  EXPECT_EQ(firstWidth, 1728);  // the webcam's 1920 × 1080 cut to 16:10

  // Fill at the screen's shape from the fresh webcam picture, then the upsample of its output.
  const auto prompts = comfy.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  const auto size = [](const FakeComfyUiServer::Prompt& p) {
    const Json& in = p.graph.at("459:456").at("inputs");
    return std::pair{in.at("width").get<int>(), in.at("height").get<int>()};
  };
  EXPECT_EQ(size(prompts[0]), std::pair(1920, 1200));
  EXPECT_EQ(size(prompts[1]), std::pair(3840, 2400));
  const auto uploads = comfy.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].bytes, webcamPicture);
  EXPECT_EQ(uploads[1].bytes, fillPng);
  EXPECT_GE(webcam.requestCount("/cam.jpg"), 1);
  for (const std::string& request : comfy.log())
    EXPECT_EQ(request.find(" /comfy/"), request.find(' ')) << request;  // under the prefix, one slash

  // The desktop shows the upsample: its 2:1 picture cut to 16:10 around the centre.
  const QString slotCopy = QUrl(shown).toLocalFile();
  EXPECT_TRUE(slotCopy.startsWith(app.home() + QStringLiteral("/.cache/quorvel-wallpaper/quorvel-wallpaper-")))
      << slotCopy.toStdString();
  const QByteArray shownBytes = testing::readFileBytes(slotCopy);
  vips::VImage got = vips::VImage::new_from_buffer(shownBytes.constData(), size_t(shownBytes.size()), "");
  ASSERT_EQ(got.width(), 3072);
  ASSERT_EQ(got.height(), 1920);
  const vips::VImage expected = upsampled.extract_area(384, 0, 3072, 1920);
  const double difference = (got.cast(VIPS_FORMAT_FLOAT) - expected.cast(VIPS_FORMAT_FLOAT)).abs().avg();
  const vips::VImage aside = upsampled.extract_area(392, 0, 3072, 1920);
  const double asideDifference = (got.cast(VIPS_FORMAT_FLOAT) - aside.cast(VIPS_FORMAT_FLOAT)).abs().avg();
  EXPECT_LT(difference, 3.0);  // one JPEG encode at quality 90
  EXPECT_GT(asideDifference, difference * 1.5);
  std::printf("mean difference to the expected crop %.3f, to a crop 8 px aside %.3f\n", difference, asideDifference);

  // The results stay in the data directory under their location's and monitor's names.
  const QString ai = app.home() + QStringLiteral("/.cache/quorvel-wallpaper/ai/");
  // They are PNGs, and named so.
  EXPECT_EQ(testing::readFileBytes(ai + QStringLiteral("cam.jpg-fill-m0.png")), fillPng);
  EXPECT_EQ(testing::readFileBytes(ai + QStringLiteral("cam.jpg-upsample-m0.png")), upsamplePng);
  EXPECT_EQ(QDir(ai).entryList(QDir::Files).size(), 2);
  // The durations were remembered.
  const QByteArray stateJson =
      testing::readFileBytes(app.home() + QStringLiteral("/.config/quorvel-wallpaper/state.json"));
  EXPECT_TRUE(stateJson.contains("\"ai_durations_ms\":{")) << stateJson.toStdString();

  EXPECT_EQ(app.process().state(), QProcess::Running);
  app.process().kill();
  app.process().waitForFinished(5000);
}

// AI fill on, no AI picture made before, and the server unreachable: the desktop still gets
// the webcam's plain picture, cut for the screen, at once rather than never.
TEST(AiEndToEnd, AnUnreachableServerLeavesThePlainCropOnTheDesktop) {
  const QByteArray webcamPicture = testing::makeSceneJpeg(1920, 1080);
  testing::XvfbDisplay display(1440, 900);  // 16:10
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  codec::ensureStarted();
  int port = 0;
  {
    FakeComfyUiServer gone;  // its port, with nothing listening there any more
    port = gone.port();
  }
  testing::HttpTestServer webcam;
  const std::string body = webcamPicture.toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });

  AppProcess app;
  app.useGnomeDesktop(display.name());
  app.writeCatalogue(QStringLiteral(R"({"webcams":[{"location":"Loopback Cam","uri":"%1","lat":47.4,"lng":8.5}]})")
                         .arg(webcam.url("/cam.jpg"))
                         .toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/settings.toml"),
                QStringLiteral("[comfyui]\nserver_url = \"http://127.0.0.1:%1\"\n").arg(port).toUtf8());
  app.writeFile(QStringLiteral(".config/quorvel-wallpaper/state.json"),
                QByteArrayLiteral(R"({"wallpaper_active":true,"ai_aspect_fill":true})"));
  app.writeFile(QStringLiteral(".config/glib-2.0/settings/keyfile"),
                QByteArrayLiteral("[org/gnome/desktop/background]\npicture-options='scaled'\n"));
  ASSERT_TRUE(app.start());

  // Well within the first 120 s cycle.
  QString shown;
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        shown = app.gnomeBackground(QStringLiteral("picture-uri"));
        return !shown.isEmpty();
      },
      std::chrono::seconds(60)))
      << "stderr: " << app.standardError().toStdString();
  const QByteArray shownBytes = testing::readFileBytes(QUrl(shown).toLocalFile());
  vips::VImage got = vips::VImage::new_from_buffer(shownBytes.constData(), size_t(shownBytes.size()), "");
  EXPECT_EQ(got.width(), 1728);
  EXPECT_EQ(got.height(), 1080);
  // The piece of the webcam's picture around its centre.
  vips::VImage source = vips::VImage::new_from_buffer(webcamPicture.constData(), size_t(webcamPicture.size()), "")
                            .extract_area(96, 0, 1728, 1080);
  EXPECT_LT((got.cast(VIPS_FORMAT_FLOAT) - source.cast(VIPS_FORMAT_FLOAT)).abs().avg(), 3.0);
  // The AI made nothing, and the plain picture stays up.
  EXPECT_TRUE(QDir(app.home() + QStringLiteral("/.cache/quorvel-wallpaper/ai")).entryList(QDir::Files).isEmpty());
  testing::spinUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(testing::readFileBytes(QUrl(app.gnomeBackground(QStringLiteral("picture-uri"))).toLocalFile()), shownBytes);
  EXPECT_EQ(app.process().state(), QProcess::Running);
  app.process().kill();
  app.process().waitForFinished(5000);
}

}  // namespace
}  // namespace quorvel
