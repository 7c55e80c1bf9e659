// Crop geometry (the rectangle the previews draw) and cutting it out as a JPEG, checked by
// reading the written file back.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include "imaging/crop_service.h"
#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/file_io.h"
#include "imaging/image_budget.h"
#include "imaging/image_budget_qt.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

// The expected values follow from fitting first and rounding last. For 3:2 on 1920 x 1080 the
// largest width is 1080 * 1.5 = 1620, so the centre can lie only between 810 and 1110: a centre of
// 0 is moved to 810 and gives x = 0, a centre of 1920 is moved to 1110 and gives x = 300. When the
// shapes match there is no room to move, so the off-centre point (100, 900) still gives the full
// frame.
TEST(CropRect, LargestMonitorShapedRectangleAroundTheCentre) {
  struct Case {
    const char* name;
    // Height comes before width here, in the same order as the arguments of CropService::rect. All
    // five are doubles, so swapping two of them compiles without complaint and only shows up as
    // wrong rectangles.
    double aspect, cx, cy, h, w;
    CropRect expected;
  } cases[] = {
      {"16:9 on 16:9 is the full frame", 16.0 / 9.0, 100, 900, 1080, 1920, {0, 0, 1920, 1080}},
      {"16:9 from monitor pixels", 2560.0 / 1440.0, 960, 540, 1080, 1920, {0, 0, 1920, 1080}},
      {"3:2 centred", 1.5, 960, 540, 1080, 1920, {150, 0, 1620, 1080}},
      {"3:2 centre at the left edge is clamped to 810", 1.5, 0, 540, 1080, 1920, {0, 0, 1620, 1080}},
      {"3:2 centre at the right edge is clamped to 1110", 1.5, 1920, 540, 1080, 1920, {300, 0, 1620, 1080}},
      {"portrait picture, 16:9 monitor: height 607.5 rounds up",
       2560.0 / 1440.0,
       540,
       960,
       1920,
       1080,
       {0, 656, 1080, 608}},
      {"portrait picture, centre at the top", 2560.0 / 1440.0, 540, 0, 1920, 1080, {0, 0, 1080, 608}},
      {"portrait picture, centre past the bottom", 2560.0 / 1440.0, 540, 5000, 1920, 1080, {0, 1313, 1080, 608}},
      {"16:10 from a 4K picture", 1.6, 1920, 1080, 2160, 3840, {192, 0, 3456, 2160}},
      {"halves go away from zero: x = 0.5 -> 1", 1.0, 2.0, 1.5, 3, 4, {1, 0, 3, 3}},
      {"one pixel picture", 1.0, 0.5, 0.5, 1, 1, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Position and size are each rounded from the exact values. With the centre past the bottom, y
    // is 1920 - 607.5 = 1312.5 and becomes 1313, while the height 607.5 becomes 608. Rounding the
    // height first would give y = 1312 instead. The rounded rectangle then ends at 1921, one row
    // beyond the picture, which is why cropFile has to clamp what it is given.
    const CropRect r = CropService::rect(c.aspect, c.cx, c.cy, c.h, c.w);
    EXPECT_EQ(r, c.expected) << r.x << "," << r.y << "," << r.width << "," << r.height;
  }
}

// One side that is too small is enough to be refused, whichever it is: the first call has a height
// of 0.4, the second a width of 0.4. A centre of 0, 0 is no error in itself, since the cases above
// clamp such centres.
TEST(CropRect, PicturesUnderOnePixelAreAnArgumentError) {
  EXPECT_THROW(CropService::rect(1.5, 0, 0, 0.4, 1920), ArgumentError);
  EXPECT_THROW(CropService::rect(1.5, 0, 0, 1080, 0.4), ArgumentError);
  EXPECT_THROW(CropService::rect(1.5, 0, 0, 0, 0), ArgumentError);
  // A ratio that is not a number keeps the full width, whose height then cannot be rounded.
  EXPECT_THROW(CropService::rect(std::nan(""), 10, 10, 20, 40), ArgumentError);
}

// Full frame means that the origin is at or before 0, 0 and that each side is at most one pixel
// short of the rounded picture size. So 1919 x 1079 still counts for 1920 x 1080 and 1918 x 1080
// does not. An origin of 1 is refused even when the rectangle reaches the far edge, so the
// tolerance covers the size and not the position.
TEST(CropRect, FullFrameWithinOnePixel) {
  struct Case {
    CropRect r;
    double w, h;
    bool full;
  } cases[] = {
      {{0, 0, 1920, 1080}, 1920, 1080, true},   {{0, 0, 1919, 1079}, 1920, 1080, true},
      {{1, 0, 1919, 1080}, 1920, 1080, false},  {{0, 1, 1920, 1079}, 1920, 1080, false},
      {{0, 0, 1918, 1080}, 1920, 1080, false},  {{0, 0, 1920, 1078}, 1920, 1080, false},
      {{-3, -1, 1920, 1080}, 1920, 1080, true}, {{0, 0, 1080, 608}, 1080, 607.5, true},  // nearest(607.5) = 608
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::make_tuple(c.r.x, c.r.y, c.r.width, c.r.height)));
    EXPECT_EQ(c.r.isFullFrame(c.w, c.h), c.full);
  }
}

// The negative halves tell this rule apart from floor(v + 0.5), which would turn -2.5 into -2. The
// value 1e15 + 0.5 can still be held exactly by a double, so its half is real and has to survive
// into the 64-bit result. 1e300 has no int64_t counterpart and must throw, because converting it
// would be undefined behaviour.
TEST(CropRect, RoundsHalvesAwayFromZero) {
  const std::pair<double, int64_t> cases[] = {{2.5, 3},    {-2.5, -3},    {0.5, 1},     {-0.5, -1},
                                              {2.4999, 2}, {-2.4999, -2}, {607.5, 608}, {1e15 + 0.5, 1000000000000001}};
  for (const auto& [v, expected] : cases) EXPECT_EQ(roundHalfAwayFromZero(v), expected) << v;
  EXPECT_THROW(roundHalfAwayFromZero(std::nan("")), ArgumentError);
  EXPECT_THROW(roundHalfAwayFromZero(1e300), ArgumentError);
}

// Each test gets its own temporary folder, removed with the fixture, so sources and results can
// use fixed names. Within one test the same names are reused, and a loop overwrites the files of
// its previous round.
class CropFile : public ::testing::Test {
 protected:
  QString put(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    testing::writeBytes(path, bytes);
    return path;
  }
  // Runs the crop task to its end, with a limit of 60 seconds, and lets its exception through to
  // the caller; the tests of bad sources depend on that.
  void crop(const QString& source, const QString& destination, CropRect r) {
    testing::runTask(CropService::cropFile(source, destination, r), std::chrono::seconds(60));
  }
  QString out() const { return dir.filePath(QStringLiteral("out.jpg")); }
  QTemporaryDir dir;
};

TEST_F(CropFile, WritesABaselineQuality90JpegWithFullColourResolution) {
  // Orientation 1 means the picture is already upright. The entry must be gone from the result all
  // the same, while the rest of the EXIF block and the colour profile stay, so dropping all
  // metadata would fail here as surely as copying it unchanged.
  const QString src = put(QStringLiteral("src.jpg"), testing::makeJpeg(200, 100, {.orientation = 1, .withIcc = true}));
  crop(src, out(), {50, 10, 120, 80});
  const auto facts = testing::readJpegFacts(readWholeFile(out()));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 120);
  EXPECT_EQ(facts->height, 80);
  // 0xC0 is the marker of a baseline frame; a progressive JPEG carries 0xC2.
  EXPECT_EQ(facts->frameMarker, 0xC0) << "not baseline";
  EXPECT_FALSE(facts->multiscan);
  EXPECT_EQ(facts->chroma, QStringLiteral("4:4:4"));
  EXPECT_EQ(facts->quality, 90);
  EXPECT_TRUE(facts->hasExif);
  EXPECT_FALSE(facts->hasOrientation);
  EXPECT_TRUE(facts->hasIcc);
}

TEST_F(CropFile, CutsTheRightPixels) {
  // Left half red, right half blue; bottom half green.
  const QString src = put(QStringLiteral("quad.png"), testing::makePicture(200, 100, ".png"));
  // x = 100 is the first column of the right half. A crop that ignored its x offset would start in
  // the red half and fail the check on the red mean.
  crop(src, out(), {100, 0, 100, 100});
  const QByteArray bytes = readWholeFile(out());
  const auto c = testing::meanColour(bytes, 10, 10, 80, 80);
  EXPECT_GT(c.b, 180);
  EXPECT_LT(c.r, 60);
}

TEST_F(CropFile, TurnsJpegsUprightAndDropsTheOrientationEntry) {
  // Stored 60 wide and 40 high, top half red|blue, bottom green; orientation 6 asks for a
  // quarter turn clockwise, so upright the picture is 40 x 60 with green on the left.
  const QString src =
      put(QStringLiteral("turned.jpg"), testing::makeJpeg(60, 40, {.orientation = 6, .quadrants = true}));
  // The rectangle is given in upright coordinates. Applied to the stored 60 x 40 pixels, a height
  // of 60 would be clamped to 40, so the size checks below also show that the turn comes before
  // the cut.
  crop(src, out(), {0, 0, 40, 60});
  const QByteArray bytes = readWholeFile(out());
  const auto facts = testing::readJpegFacts(bytes);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 40);
  EXPECT_EQ(facts->height, 60);
  EXPECT_TRUE(facts->hasExif);
  EXPECT_FALSE(facts->hasOrientation);
  // After the turn green fills columns 0 to 19, and red fills columns 20 to 39 of rows 0 to 29.
  // Both sampled boxes stay a few pixels inside their areas, so colours that JPEG coding smears
  // across a border do not move the means much.
  const auto left = testing::meanColour(bytes, 2, 5, 14, 50);
  EXPECT_GT(left.g, 180) << "green (the stored bottom) must be on the left after the turn";
  const auto topRight = testing::meanColour(bytes, 25, 2, 12, 24);
  EXPECT_GT(topRight.r, 180) << "red (stored top-left) must be top right";
}

// The counterpart of the tests that keep metadata: the crop must not add an EXIF block or a colour
// profile of its own when the source had neither.
TEST_F(CropFile, ASourceWithoutMetadataGetsNone) {
  const QString src = put(QStringLiteral("bare.jpg"), testing::makeJpeg(64, 64));
  crop(src, out(), {0, 0, 32, 32});
  const auto facts = testing::readJpegFacts(readWholeFile(out()));
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->hasExif);
  EXPECT_FALSE(facts->hasIcc);
}

// Clamping moves the origin into the picture first and then trims the size. At (80, 40) in a 100 x
// 50 picture, 20 columns and 10 rows remain of the 50 x 50 asked for. The origin (-20, -5) becomes
// (0, 0) and the size stays 30 x 30, not cut to 10 x 25. An origin of (500, 500) still yields one
// pixel, so no case here ends in an error or an empty file.
TEST_F(CropFile, DecodesByContentAndClampsTheRectangle) {
  struct Case {
    const char* name;
    QByteArray source;
    CropRect r;
    int width, height;
  } cases[] = {
      {"a PNG named .jpg", testing::makePicture(120, 90, ".png"), {10, 10, 50, 40}, 50, 40},
      {"a WebP named .jpg", testing::makePicture(120, 90, ".webp"), {0, 0, 120, 90}, 120, 90},
      {"past the right and bottom edges", testing::makeJpeg(100, 50), {80, 40, 50, 50}, 20, 10},
      {"negative origin", testing::makeJpeg(100, 50), {-20, -5, 30, 30}, 30, 30},
      {"origin outside the picture", testing::makeJpeg(100, 50), {500, 500, 30, 30}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is called source.jpg in each round, whatever its bytes are, so the file name
    // cannot help in choosing the decoder.
    crop(put(QStringLiteral("source.jpg"), c.source), out(), c.r);
    const auto facts = testing::readJpegFacts(readWholeFile(out()));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, c.width);
    EXPECT_EQ(facts->height, c.height);
  }
}

TEST_F(CropFile, CreatesTheDestinationDirectory) {
  const QString src = put(QStringLiteral("src.jpg"), testing::makeJpeg(40, 30));
  const QString nested = dir.filePath(QStringLiteral("a/b/c/cropped.jpg"));
  // None of a, b and c exists yet, so the crop itself has to create all three levels.
  crop(src, nested, {0, 0, 20, 20});
  EXPECT_TRUE(testing::readJpegFacts(readWholeFile(nested)));
}

TEST_F(CropFile, BadSourcesFailWithoutTouchingTheDestination) {
  const QByteArray real = testing::makeJpeg(300, 200);
  struct Case {
    const char* name;
    QByteArray source;
    std::vector<Cause> causes;  // what the failure may carry
  } cases[] = {
      {"HTML", QByteArray("<html>504 Gateway Timeout</html>"), {Cause::unreadablePicture}},
      {"empty", QByteArray(), {Cause::unreadablePicture}},
      // Rows are decoded as the rectangle needs them: a cut inside it fails the crop.
      {"truncated JPEG", real.left(real.size() / 2), {Cause::incompletePicture, Cause::unreadablePicture}},
      {"JPEG without a frame", real.left(20), {Cause::incompletePicture, Cause::unreadablePicture}},
  };
  const QByteArray previous("previous wallpaper");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, so a case that damaged the destination cannot make the next one
    // fail as well.
    testing::writeBytes(out(), previous);
    const QString src = put(QStringLiteral("bad.jpg"), c.source);
    try {
      crop(src, out(), {0, 0, 300, 200});
      // ADD_FAILURE records the failure without leaving the test, so the destination is still
      // compared below and the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::find(c.causes.begin(), c.causes.end(), failureOf(e).kind), c.causes.end())
          << errorText(e).toStdString();
    }
    EXPECT_EQ(readWholeFile(out()), previous);
  }
  // Nothing is created either.
  const QString fresh = dir.filePath(QStringLiteral("never/cropped.jpg"));
  // The folder of this destination does not exist either. The calls differ in their exception
  // type: bytes that are no picture give FormatError, an absent source gives FileSystemError, and
  // a width of 0 gives ArgumentError although the source is good. An empty rectangle is therefore
  // refused, whereas one lying outside the picture is clamped to a pixel.
  EXPECT_THROW(crop(put(QStringLiteral("text.jpg"), "plain text"), fresh, {0, 0, 1, 1}), FormatError);
  EXPECT_FALSE(QFileInfo::exists(fresh));
  EXPECT_THROW(crop(dir.filePath(QStringLiteral("missing.jpg")), fresh, {0, 0, 1, 1}), FileSystemError);
  EXPECT_THROW(crop(put(QStringLiteral("ok.jpg"), real), fresh, {0, 0, 0, 5}), ArgumentError);
  EXPECT_FALSE(QFileInfo::exists(fresh));
}

// Two limits apply together. The area may reach 16384 * 16384 = 268435456 pixels, so 65535 x 4096
// = 268431360 just fits and 16385 x 16384 does not. A side may reach 65535, the most that the
// 16-bit size fields of a JPEG hold, so 65536 x 1 fails despite its tiny area. The last case has a
// product too big for int64_t: wrapped round it would be negative and look small.
TEST(PixelBudget, SixteenKSquaredInAllAndNoSideBeyondWhatAJpegCanState) {
  struct Case {
    int64_t width, height;
    bool fits;
  } cases[] = {
      {16384, 16384, true}, {16385, 16384, false}, {65535, 4096, true},   {4096, 65535, true},
      {65536, 1, false},    {1, 65536, false},     {60000, 60000, false}, {4294967295, 4294967295, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fitsPixelBudget(c.width, c.height), c.fits) << c.width << "x" << c.height;
  try {
    // Both sides are within the limit here, but 30000 * 18750 = 562500000 pixels is about twice
    // the area allowed. The message is compared in full, including the multiplication sign, so a
    // change of wording has to be made here too.
    requirePixelBudget(30000, 18750);
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(failureOf(e).kind, Cause::pictureTooLarge);
    EXPECT_EQ(errorText(e), QStringLiteral("the picture is too large (30000 × 18750)"));
  }
}

// The preview decodes with Qt's reader: checked from its header, and Qt's own allocation
// limit is left at its default, so no other image Qt decodes (a map tile) may take a gigabyte.
TEST(PixelBudget, QtReadersAreCheckedFromTheirHeader) {
  for (const auto& [bytes, fits] :
       {std::pair{testing::makeJpeg(64, 48), true},
        std::pair{testing::withClaimedSize(testing::makeJpeg(64, 48), 60000, 60000), false}}) {
    // QBuffer needs a pointer to a QByteArray it may modify, and the loop variable is const, hence
    // the copy. Data, buffer and reader are declared in this order so that the reader goes first
    // and never outlives what it reads from.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(fitsPixelBudget(reader), fits);
  }
  EXPECT_LE(QImageReader::allocationLimit(), 256);  // megabytes, Qt's default guard
}

// Pictures as broken webcams and attackers send them, made from a real webcam frame: each
// is cropped like the original or refused with its own message, and a refused crop leaves
// the previous wallpaper and nothing else in the folder.
TEST_F(CropFile, HostilePicturesAreCroppedWholeOrRefusedWithoutPartialOutput) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  const QByteArray photo = readWholeFile(QDir(root).filePath(QStringLiteral("derived/cam_1920x1080.jpg")));
  // The BMP is made from the same photo, so its crops can be held against the crops of the JPEG.
  const QByteArray bmp = testing::asBmp(photo);
  struct Case {
    const char* name;
    QByteArray source;
    std::optional<Cause> error;  // the failure's cause; none: cropped
    bool sameAsOriginal;
  } cases[] = {
      {"end marker removed", testing::withoutEndMarker(photo), {}, true},
      {"cut at 70 %", testing::cutShort(photo, 0.7), Cause::incompletePicture, false},
      {"cut inside the last rows", testing::cutShort(photo, 0.995), Cause::incompletePicture, false},
      {"frame header claims 60000 x 60000", testing::withClaimedSize(photo, 60000, 60000), Cause::pictureTooLarge,
       false},
      {"BMP", bmp, {}, false},
      // Qt's BMP reader refuses such a header itself, before reading any pixel.
      {"BMP claiming 60000 x 60000", testing::withBmpClaimedSize(bmp, 60000, 60000), Cause::unreadablePicture, false},
  };
  // The top band (rows a cut picture still has), a 16:10 frame and the bottom band.
  const CropRect rects[] = {{0, 0, 1920, 200}, {96, 0, 1728, 1080}, {0, 880, 1920, 200}};
  const QString original = put(QStringLiteral("original.jpg"), photo);
  const QByteArray previous("previous wallpaper");
  // Each case is tried with all three rectangles because damage sits in different rows. A cut
  // picture must be refused even for the top band, whose rows came before the cut: an incomplete
  // source counts as bad as a whole, not only where the rectangle meets the gap.
  for (const CropRect& r : rects) {
    // The crop of the undamaged photo is made anew for each rectangle and serves as the reference.
    // It has to be read before the loop below, which overwrites the same file.
    crop(original, out(), r);
    const QByteArray expected = readWholeFile(out());
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", rows " << r.y << " to " << r.y + r.height);
      testing::writeBytes(out(), previous);
      const QString src = put(QStringLiteral("hostile.jpg"), c.source);
      // Listed after the source has been written, so that only files left behind by the crop can
      // make a difference. Names alone are compared here; the contents of the destination are
      // checked further down.
      const QStringList before = QDir(dir.path()).entryList(QDir::Files);
      try {
        crop(src, out(), r);
        EXPECT_FALSE(c.error) << "no failure";
      } catch (const std::exception& e) {
        // An empty optional equals no cause, so an exception in a case that should have been
        // cropped fails here as well.
        EXPECT_EQ(failureOf(e).kind, c.error) << errorText(e).toStdString();
      }
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
      const QByteArray written = readWholeFile(out());
      if (c.error) {
        EXPECT_EQ(written, previous);
      } else if (c.sameAsOriginal) {
        // Only the missing end marker can be held to identical bytes, as the same decoder sees the
        // same picture data. The BMP holds the decoded pixels and takes another route, so it is
        // compared by size and by mean colour, with a tolerance of 2 levels.
        EXPECT_EQ(written, expected);
      } else {
        const auto facts = testing::readJpegFacts(written);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, r.width);
        EXPECT_EQ(facts->height, r.height);
        const auto ours = testing::meanColour(written, 0, 0, int(r.width), int(r.height));
        const auto theirs = testing::meanColour(expected, 0, 0, int(r.width), int(r.height));
        EXPECT_NEAR(ours.r, theirs.r, 2);
        EXPECT_NEAR(ours.g, theirs.g, 2);
        EXPECT_NEAR(ours.b, theirs.b, 2);
      }
    }
  }
}

// BMP files, which libvips reads only through its blocked loaders, are decoded by Qt.
TEST_F(CropFile, TheBmpSuiteIsReadThroughQt) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  struct Case {
    const char* file;
    int width, height;
  } cases[] = {
      {"formats/bmpsuite_rgb24.bmp", 127, 64},   {"formats/bmpsuite_pal8topdown.bmp", 127, 64},
      {"formats/bmpsuite_pal8os2.bmp", 127, 64}, {"formats/bmpsuite_pal8v5.bmp", 127, 64},
      {"formats/bmpsuite_rgb32bf.bmp", 127, 64}, {"formats/ljt_vgl_6548_0026a.bmp", 128, 95},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString src = QDir(root).filePath(QString::fromLatin1(c.file));
    // The folder may hold only some of the files, so a missing one is passed over without failing
    // the test.
    if (!QFile::exists(src)) continue;
    crop(src, out(), {0, 0, c.width, c.height});
    const QByteArray written = readWholeFile(out());
    const auto facts = testing::readJpegFacts(written);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, c.width);
    EXPECT_EQ(facts->height, c.height);
    // The same pixels as Qt's own reading of the file, through one JPEG encode.
    const QImage reference = QImage(src).convertToFormat(QImage::Format_RGB888);
    const auto ours = testing::meanColour(written, 0, 0, c.width, c.height);
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < reference.height(); ++y)
      for (int x = 0; x < reference.width(); ++x) {
        const QRgb p = reference.pixel(x, y);
        r += qRed(p), g += qGreen(p), b += qBlue(p);
      }
    // The divisor is the size from the table, not that of the reference, so a picture Qt reads as
    // empty or at another size gives wrong means and the comparison fails.
    const double n = double(c.width) * c.height;
    EXPECT_NEAR(ours.r, r / n, 2);
    EXPECT_NEAR(ours.g, g / n, 2);
    EXPECT_NEAR(ours.b, b / n, 2);
  }
  // A BMP whose pixels are a JPEG is beyond Qt's reader: refused like any bad picture.
  const QString jpegInBmp = QDir(root).filePath(QStringLiteral("formats/bmpsuite_rgb24jpeg.bmp"));
  if (QFile::exists(jpegInBmp)) {
    EXPECT_THROW(crop(jpegInBmp, dir.filePath(QStringLiteral("never.jpg")), {0, 0, 8, 8}), FormatError);
  }
}

// Real camera files: orientation, ICC and EXIF as other people's tools wrote them.
TEST_F(CropFile, RealCameraFilesKeepTheirMetadataUpright) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  struct Case {
    const char* file;
    int uprightWidth, uprightHeight;
    bool icc;
  } cases[] = {
      {"orientation/exifsamples_canon_hdr_NO.jpg", 1536, 2048, false},
      {"orientation/Portrait_8.jpg", 1200, 1800, false},
      {"jpeg/exifsamples_Canon_40D.jpg", 100, 68, true},
      {"orientation/thumbor_Giunchedi-cmyk-orientation-exif.jpg", 533, 800, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString src = QDir(root).filePath(QString::fromLatin1(c.file));
    if (!QFile::exists(src)) continue;
    // The rectangle covers the whole picture as seen after the turn. If a file stored on its side
    // were left unturned, clamping would shorten one side and the size checks would fail.
    crop(src, out(), {0, 0, c.uprightWidth, c.uprightHeight});
    const QByteArray bytes = readWholeFile(out());
    const auto facts = testing::readJpegFacts(bytes);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, c.uprightWidth);
    EXPECT_EQ(facts->height, c.uprightHeight);
    EXPECT_EQ(facts->frameMarker, 0xC0);
    EXPECT_EQ(facts->chroma, QStringLiteral("4:4:4"));
    EXPECT_EQ(facts->quality, 90);
    EXPECT_TRUE(facts->hasExif);
    EXPECT_FALSE(facts->hasOrientation);
    // The profile is compared with the table instead of simply being required: one that the source
    // has must be kept, and none may be added to a source that lacks it.
    EXPECT_EQ(facts->hasIcc, c.icc);
    EXPECT_FALSE(facts->hasXmp);
  }
}

}  // namespace
}  // namespace quorvel
