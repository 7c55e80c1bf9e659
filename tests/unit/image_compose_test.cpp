// Composing screens' crops into one picture of the virtual desktop, checked on decoded pixels.
#include <gtest/gtest.h>
#include <QImage>
#include <cmath>
#include <vector>

#include "imaging/errors.h"
#include "imaging/image_compose.h"
#include "imaging/image_resample.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::readFileBytes;

QString solid(const QString& path, QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(path, "JPEG", 95));
  return path;
}

bool near(const testing::Rgb& got, QColor want) {
  return std::abs(got.r - want.red()) < 30 && std::abs(got.g - want.green()) < 30 && std::abs(got.b - want.blue()) < 30;
}

TEST(ImageCompose, EachPictureFillsItsPlaceInTheVirtualDesktop) {
  testing::TempHome home;
  // A screen left of the origin and a taller one to its right, each picture larger than its
  // place and of another shape: scaled to cover, cut evenly.
  const QString left = solid(home.path() + QStringLiteral("/left.jpg"), {1920, 1080}, Qt::red);
  QImage framed(1200, 2000, QImage::Format_RGB32);
  framed.fill(Qt::green);
  for (int y = 0; y < 2000; ++y)
    for (int x = 0; x < 1200; ++x)
      if (y < 200 || y >= 1800) framed.setPixelColor(x, y, Qt::blue);  // cut away by the cover
  const QString right = home.path() + QStringLiteral("/right.jpg");
  ASSERT_TRUE(framed.save(right, "JPEG", 95));
  const QString out = home.path() + QStringLiteral("/out/composed.jpg");

  const QList<ComposePart> parts{{left, QRect(-1280, 200, 1280, 720)}, {right, QRect(0, 0, 900, 1200)}};
  EXPECT_EQ(ImageCompose::bounds(parts), QRect(-1280, 0, 2180, 1200));
  ImageCompose::composeFileSync(parts, out);
  const QByteArray bytes = readFileBytes(out);
  const auto facts = testing::readJpegFacts(bytes);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->width, 2180);
  EXPECT_EQ(facts->height, 1200);
  EXPECT_FALSE(facts->hasExif);
  struct Region {
    QRect at;
    QColor colour;
  } regions[] = {
      {{10, 210, 1260, 700}, Qt::red},     // the left screen, moved to the canvas's origin
      {{1290, 10, 880, 1180}, Qt::green},  // the right one; its blue bands were cut
      {{10, 10, 1260, 180}, Qt::black},    // above the left screen: no screen there
      {{10, 930, 1260, 260}, Qt::black},
  };
  for (const Region& r : regions) {
    const auto mean = testing::meanColour(bytes, r.at.x(), r.at.y(), r.at.width(), r.at.height());
    EXPECT_TRUE(near(mean, r.colour)) << r.at.x() << "," << r.at.y() << ": " << mean.r << " " << mean.g << " "
                                      << mean.b;
  }
}

TEST(ImageCompose, PiecesOfOnePictureGoWhereTheirScreensAre) {
  testing::TempHome home;
  // Red left half, blue right half; the pieces are placed swapped, at other sizes.
  QImage halves(400, 200, QImage::Format_RGB32);
  halves.fill(Qt::red);
  for (int y = 0; y < 200; ++y)
    for (int x = 200; x < 400; ++x) halves.setPixelColor(x, y, Qt::blue);
  const QString source = home.path() + QStringLiteral("/halves.jpg");
  ASSERT_TRUE(halves.save(source, "JPEG", 95));
  const QString out = home.path() + QStringLiteral("/composed.jpg");
  ImageCompose::composeFileSync({{source, QRect(0, 0, 300, 600), QRect(210, 0, 180, 200)},
                                 {source, QRect(300, 0, 500, 500), QRect(0, 0, 190, 200)}},
                                out);
  const QByteArray bytes = readFileBytes(out);
  EXPECT_TRUE(near(testing::meanColour(bytes, 10, 10, 280, 580), Qt::blue));
  EXPECT_TRUE(near(testing::meanColour(bytes, 310, 10, 480, 480), Qt::red));
  EXPECT_TRUE(near(testing::meanColour(bytes, 310, 510, 480, 80), Qt::black));
}

TEST(ImageCompose, PiecesMadeMuchSmallerAreDecodedSmallerFromTheSamePlaces) {
  testing::TempHome home;
  // Pieces of a large picture land 8, 4 and 2 times smaller (a 4K picture on small screens),
  // which the decoder does at that scale; the pieces must still come from their places, for a
  // plain JPEG, one without its end marker and one turned by its orientation tag. Through the
  // imaging helper, as the app composes.
  const QByteArray plain = testing::makeJpeg(1600, 800, {.quadrants = true});  // red | blue over green
  const QColor red(220, 20, 20), green(20, 220, 20), blue(20, 20, 220);
  struct Case {
    const char* name;
    QByteArray picture;
    QColor topRight, bottomLeft;
  } cases[] = {
      {"plain", plain, blue, green},
      {"without its end marker", testing::withoutEndMarker(plain), blue, green},
      // Stored upright as 800 x 1600 and turned a quarter clockwise: green left, red over blue.
      {"turned", testing::makeJpeg(800, 1600, {.orientation = 6, .quadrants = true}), red, green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = home.path() + QStringLiteral("/picture.jpg");
    testing::writeBytes(source, c.picture);
    const QString out = home.path() + QStringLiteral("/composed.jpg");
    testing::runTask(ImageCompose::composeFile({{source, QRect(0, 0, 100, 50), QRect(800, 0, 800, 400)},
                                                {source, QRect(100, 0, 200, 100), QRect(0, 400, 800, 400)},
                                                {source, QRect(300, 0, 800, 400)}},
                                               out),
                     std::chrono::seconds(60));
    const QByteArray bytes = readFileBytes(out);
    const auto facts = testing::readJpegFacts(bytes);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, 1100);
    EXPECT_EQ(facts->height, 400);
    struct Region {
      QRect at;
      QColor colour;
    } regions[] = {
        {{8, 8, 84, 34}, c.topRight},       // the top right quadrant, an eighth
        {{108, 8, 184, 84}, c.bottomLeft},  // the bottom left one, a quarter
        {{708, 8, 384, 184}, c.topRight},   // the whole picture, a half
        {{308, 208, 384, 184}, c.bottomLeft}, {{8, 58, 84, 334}, Qt::black},
    };
    for (const Region& r : regions) {
      const auto mean = testing::meanColour(bytes, r.at.x(), r.at.y(), r.at.width(), r.at.height());
      EXPECT_TRUE(near(mean, r.colour)) << r.at.x() << "," << r.at.y() << ": " << mean.r << " " << mean.g << " "
                                        << mean.b;
    }
  }
}

TEST(ImageCompose, StreamedPiecesMatchTheirPiecesScaledWhole) {
  testing::TempHome home;
  // A lossless picture with detail in every band; pieces of it enlarged and made smaller,
  // sharing one decode, are scaled strip by strip on libvips's threads. Each place must hold
  // its piece scaled whole to cover it and cut evenly (pixel centres mapped onto each other):
  // a strip or region read from the wrong rows or columns shows as a shifted pattern.
  const int w = 640, h = 360;
  QImage source(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      source.setPixelColor(
          x, y, QColor(x * 255 / (w - 1), y * 255 / (h - 1), int(127.5 + 127 * std::sin(x / 9.0) * std::cos(y / 7.0))));
  const QString file = home.path() + QStringLiteral("/detail.png");
  ASSERT_TRUE(source.save(file, "PNG"));
  const QString out = home.path() + QStringLiteral("/composed.jpg");
  const QList<ComposePart> parts{{file, QRect(0, 0, 500, 300), QRect(20, 10, 400, 300)},
                                 {file, QRect(500, 0, 200, 150), QRect(300, 100, 320, 240)},
                                 {file, QRect(500, 150, 333, 450), QRect(100, 0, 240, 360)}};
  testing::runTask(ImageCompose::composeFile(parts, out), std::chrono::seconds(60));
  const QImage composed = QImage::fromData(readFileBytes(out)).convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(composed.size(), QSize(833, 600));
  for (const ComposePart& p : parts) {
    SCOPED_TRACE(p.place.x() * 1000 + p.place.y());
    const QRect c = p.crop;
    const double scale = std::max(double(p.place.width()) / c.width(), double(p.place.height()) / c.height());
    const int coverW = std::max(p.place.width(), int(std::ceil(c.width() * scale - 1e-6)));
    const int coverH = std::max(p.place.height(), int(std::ceil(c.height() * scale - 1e-6)));
    const double hs = double(coverW) / c.width(), vs = double(coverH) / c.height();
    const resample::Axis xs =
        resample::axis(c.width(), p.place.width(), ((coverW - p.place.width()) / 2 + 0.5) / hs - 0.5, 1 / hs);
    const resample::Axis ys =
        resample::axis(c.height(), p.place.height(), ((coverH - p.place.height()) / 2 + 0.5) / vs - 0.5, 1 / vs);
    std::vector<uint8_t> want(size_t(p.place.width()) * p.place.height() * 3 + resample::kRowSlack);
    resample::scale(source.constScanLine(c.y()) + c.x() * 3, source.bytesPerLine(), 3, xs, ys, want.data(),
                    p.place.width() * 3);
    double sum = 0;
    for (int y = 0; y < p.place.height(); ++y) {
      const uchar* got = composed.constScanLine(p.place.y() + y) + p.place.x() * 3;
      for (int k = 0; k < p.place.width() * 3; ++k)
        sum += std::abs(int(got[k]) - want[size_t(y) * p.place.width() * 3 + k]);
    }
    // The JPEG's own loss at Q90 is 0.8-1.3 here; a piece one pixel off gives 2.7-3.2.
    EXPECT_LT(sum / (p.place.width() * p.place.height() * 3), 2.0);
  }
}

TEST(ImageCompose, BadInputFailsAndLeavesTheDestination) {
  testing::TempHome home;
  const QString good = solid(home.path() + QStringLiteral("/good.jpg"), {64, 48}, Qt::red);
  const QString broken = home.path() + QStringLiteral("/broken.jpg");
  testing::writeBytes(broken, "<html>not a picture</html>");
  const QString out = home.path() + QStringLiteral("/composed.jpg");
  testing::writeBytes(out, "previous");
  EXPECT_THROW(ImageCompose::composeFileSync({}, out), ArgumentError);
  EXPECT_THROW(ImageCompose::composeFileSync({{good, QRect(0, 0, 0, 10)}}, out), ArgumentError);
  EXPECT_THROW(ImageCompose::composeFileSync({{good, QRect(0, 0, 10, 10), QRect(100, 100, 10, 10)}}, out),
               ArgumentError);  // a piece outside the picture
  EXPECT_THROW(ImageCompose::composeFileSync({{good, QRect(0, 0, 64, 48)}, {broken, QRect(64, 0, 64, 48)}}, out),
               FormatError);
  EXPECT_THROW(ImageCompose::composeFileSync({{home.path() + QStringLiteral("/gone.jpg"), QRect(0, 0, 8, 8)}}, out),
               FileSystemError);
  EXPECT_EQ(readFileBytes(out), QByteArray("previous"));

  // The app composes in the imaging helper's process: the same failures, with the same texts.
  struct Case {
    const char* name;
    QList<ComposePart> parts;
  } cases[] = {
      {"no parts", {}},
      {"an empty place", {{good, QRect(0, 0, 0, 10)}}},
      {"a piece outside the picture", {{good, QRect(0, 0, 10, 10), QRect(100, 100, 10, 10)}}},
      {"an undecodable picture", {{good, QRect(0, 0, 64, 48)}, {broken, QRect(64, 0, 64, 48)}}},
      {"a missing picture", {{home.path() + QStringLiteral("/gone.jpg"), QRect(0, 0, 8, 8)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString inProcess, inHelper;
    try {
      ImageCompose::composeFileSync(c.parts, out);
    } catch (...) {
      inProcess = errorText(std::current_exception());
    }
    try {
      testing::runTask(ImageCompose::composeFile(c.parts, out), std::chrono::seconds(60));
    } catch (...) {
      inHelper = errorText(std::current_exception());
    }
    EXPECT_FALSE(inProcess.isEmpty());
    EXPECT_EQ(inHelper, inProcess);
  }
  EXPECT_EQ(readFileBytes(out), QByteArray("previous"));
}

}  // namespace
}  // namespace quorvel
