// A day's imaging through the real helper process: the small copy a strip keeps (alone, and in
// the crop's own run), the
// time-lapse read back by libvips, and auto-framing onto a picture's one bright object.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <vips/vips8>

#include "imaging/crop_service.h"
#include "imaging/day_imaging.h"
#include "imaging/errors.h"
#include "imaging/image_codec.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

// The bands come from arithmetic on coordinates and noise, so the image is first labelled sRGB to
// have the JPEG saver treat them as colour.
QByteArray jpegOfImage(const vips::VImage& rgb) {
  VipsBlob* blob = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                       .jpegsave_buffer(vips::VImage::option()->set("Q", 92));
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  // This makes a deep copy. The bytes belong to the blob, and the unref on the next line may free
  // them, so the array must not merely point at them.
  QByteArray out(static_cast<const char*>(data), qsizetype(size));
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// A dark, faintly noisy picture with one bright disc of radius r at (cx, cy).
QByteArray brightObject(int width, int height, int cx, int cy, int r) {
  // Has to come before the first libvips operation, because the tests may build their pictures
  // before any other code has started the library.
  codec::ensureStarted();
  const vips::VImage xy = vips::VImage::xyz(width, height);
  const vips::VImage dx = xy[0] - cx, dy = xy[1] - cy;
  // xyz gives each pixel its own coordinates as two bands, so this compares squared distances with
  // r * r and yields a mask of 255 inside the disc and 0 outside.
  const vips::VImage inside = (dx * dx + dy * dy) < double(r) * r;
  // gaussnoise has a mean of 128 unless told otherwise, so taking off 96 leaves a background of
  // about 32, far below the 250 of the disc. The cast to 8 bits clips stray values instead of
  // wrapping them round to bright ones.
  const vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 6.0)) - 96;
  const vips::VImage grey = inside.ifthenelse(250, noise.cast(VIPS_FORMAT_UCHAR));
  return jpegOfImage(grey.bandjoin(grey).bandjoin(grey).cast(VIPS_FORMAT_UCHAR));
}

class DayImagingTest : public ::testing::Test {
 protected:
  QString put(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    testing::writeBytes(path, bytes);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(DayImagingTest, SmallCopyIsUprightAtMost640OnTheLongSideAndSmall) {
  struct Case {
    const char* name;
    QByteArray source;
    int width, height;
  };
  testing::PictureOptions turned;
  turned.orientation = 6;  // stored landscape, shown portrait
  // Sizes are those after turning, scaled so that the long side is 640. The turned picture is
  // stored as 1200 x 800 and shown as 800 x 1200, so its width is 800 * 640 / 1200 = 426.7,
  // rounded to 427. At 320 x 240 the picture is already below the limit and keeps its size.
  const Case cases[] = {
      {"scene", testing::makeSceneJpeg(1920, 1080), 640, 360},
      {"turned", testing::makeJpeg(1200, 800, turned), 427, 640},
      {"never enlarged", testing::makeSceneJpeg(320, 240), 320, 240},
      {"png", testing::makePicture(1000, 500, ".png"), 640, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has no extension, so JPEG and PNG have to be told apart by their content.
    const QString src = put(QStringLiteral("src"), c.source);
    const QString out = dir.filePath(QStringLiteral("small.jpg"));
    testing::runTask(DayImaging::smallCopyFile(src, out), std::chrono::seconds(60));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto facts = testing::readJpegFacts(bytes);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, c.width);
    EXPECT_EQ(facts->height, c.height);
    EXPECT_FALSE(facts->hasOrientation);
    EXPECT_LE(bytes.size(), 60 * 1024);

    // The refresh's way: the crop's own run (one decode) writes the same small copy beside the
    // crop, which is the crop a run without it makes.
    const QString cropAlone = dir.filePath(QStringLiteral("crop-alone.jpg"));
    const QString cropped = dir.filePath(QStringLiteral("crop.jpg"));
    const QString small = dir.filePath(QStringLiteral("small-too.jpg"));
    const CropRect rect{0, 0, c.width > c.height ? 200 : 100, 100};
    testing::runTask(CropService::cropFile(src, cropAlone, rect), std::chrono::seconds(60));
    testing::runTask(CropService::cropFile(src, cropped, rect, small), std::chrono::seconds(60));
    // Compared byte for byte: asking for a small copy as well must not alter the crop in any way,
    // for instance by cutting it from an already reduced picture.
    EXPECT_EQ(testing::readFileBytes(cropped), testing::readFileBytes(cropAlone));
    const QByteArray smallBytes = testing::readFileBytes(small);
    const auto smallFacts = testing::readJpegFacts(smallBytes);
    ASSERT_TRUE(smallFacts.has_value());
    EXPECT_EQ(smallFacts->width, c.width);
    EXPECT_EQ(smallFacts->height, c.height);
    EXPECT_FALSE(smallFacts->hasOrientation);
    EXPECT_LE(smallBytes.size(), 60 * 1024);
  }

  // A small copy that cannot be written (its folder is gone) costs the crop nothing.
  const QString src = put(QStringLiteral("src"), testing::makeSceneJpeg(1920, 1080));
  const QString cropped = dir.filePath(QStringLiteral("crop-only.jpg"));
  // The folder of the small copy is not created, unlike that of the crop itself. The task must
  // still end without an exception, so this failure cannot be noticed from its outcome; a caller
  // has to look for the file.
  const QString nowhere = dir.filePath(QStringLiteral("gone/small.jpg"));
  testing::runTask(CropService::cropFile(src, cropped, CropRect{0, 0, 800, 600}, nowhere), std::chrono::seconds(60));
  const auto cropFacts = testing::readJpegFacts(testing::readFileBytes(cropped));
  ASSERT_TRUE(cropFacts.has_value());
  EXPECT_EQ(cropFacts->width, 800);
  EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST_F(DayImagingTest, BadSourcesFailWithoutTouchingTheDestination) {
  const QString out = put(QStringLiteral("small.jpg"), "kept");
  const QByteArray scene = testing::makeSceneJpeg(800, 600);
  const QString garbage = put(QStringLiteral("garbage"), QByteArray(4000, 'x'));
  const QString cut = put(QStringLiteral("cut"), testing::cutShort(scene, 0.5));
  // Only the size in the header is changed. This is refused as a StateError, whereas damaged or
  // foreign bytes give a FormatError, so callers can tell too large from unreadable.
  const QString huge = put(QStringLiteral("huge"), testing::withClaimedSize(scene, 60000, 60000));
  EXPECT_THROW(testing::runTask(DayImaging::smallCopyFile(garbage, out)), FormatError);
  EXPECT_THROW(testing::runTask(DayImaging::smallCopyFile(cut, out)), FormatError);
  EXPECT_THROW(testing::runTask(DayImaging::smallCopyFile(huge, out)), StateError);
  EXPECT_THROW(testing::runTask(DayImaging::smallCopyFile(dir.filePath("absent"), out)), FileSystemError);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // One look at the end covers all four calls, as they share the destination and nothing restores
  // it in between.
  EXPECT_EQ(f.readAll(), QByteArray("kept"));
}

class TimeLapseTest : public DayImagingTest {
 protected:
  // 20 frames of 800 x 450 with a white square that moves across, so no two are alike.
  QStringList frames(int count) {
    // Disc i is centred at x = 40 + 36 * i, so the last of 20 frames has it at 724 and the radius
    // of 30 still fits into the width of 800. A larger count would need a smaller step. The
    // numbers in the names are padded to two digits, so name order equals time order up to 100
    // frames.
    QStringList out;
    for (int i = 0; i < count; ++i)
      out << put(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                 brightObject(800, 450, 40 + i * 36, 225, 30));
    return out;
  }
  static int pagesOf(const QString& file, int* pageHeight = nullptr, int* width = nullptr) {
    // n = -1 loads all pages, which libvips stacks into one tall image. The height of a single
    // frame therefore has to come from the page-height field, while the width can be read
    // directly.
    const vips::VImage all =
        vips::VImage::new_from_file(file.toLocal8Bit().constData(), vips::VImage::option()->set("n", -1));
    if (pageHeight) *pageHeight = all.get_int("page-height");
    if (width) *width = all.width();
    return all.get_int("n-pages");
  }
};

TEST_F(TimeLapseTest, TwentyFramesReadBackAsAnimationsOfTwentyPages) {
  const QStringList all = frames(20);
  for (auto format : {DayImaging::LapseFormat::webp, DayImaging::LapseFormat::gif}) {
    const bool gif = format == DayImaging::LapseFormat::gif;
    SCOPED_TRACE(gif ? "gif" : "webp");
    DayImaging::Lapse lapse{all, dir.filePath(gif ? "day.gif" : "day.webp"), format};
    std::vector<int> seen;
    // The callback refers to a local vector, which is valid because runTask returns only once the
    // task is over.
    const int written = testing::runTask(DayImaging::timeLapseFile(lapse, [&seen](int p) { seen.push_back(p); }),
                                         std::chrono::seconds(60));
    EXPECT_EQ(written, 20);
    int pageHeight = 0, width = 0;
    EXPECT_EQ(pagesOf(lapse.destination, &pageHeight, &width), 20);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(pageHeight, 360);
    ASSERT_FALSE(seen.empty());
    // Progress may repeat a value but not go back, and the last report must be 100, so a progress
    // bar driven by it ends full.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
  }
}

TEST_F(TimeLapseTest, ADamagedFrameIsLeftOutAndNoGoodFrameIsAFormatError) {
  QStringList all = frames(20);
  all.insert(7, put(QStringLiteral("cut.jpg"), testing::cutShort(brightObject(800, 450, 400, 200, 30), 0.4)));
  all.insert(3, dir.filePath(QStringLiteral("gone.jpg")));
  // Only its end marker missing, as webcams send them: a good frame, at the full size.
  all.append(put(QStringLiteral("open.jpg"), testing::withoutEndMarker(brightObject(800, 450, 700, 300, 30))));
  DayImaging::Lapse lapse{all, dir.filePath("day.webp")};
  // 20 frames and three additions make 23, less the one cut short and the one that does not exist:
  // 21. The result counts the frames written, not those handed in, and the pages of the file must
  // agree with it.
  EXPECT_EQ(testing::runTask(DayImaging::timeLapseFile(lapse), std::chrono::seconds(60)), 21);
  int width = 0;
  EXPECT_EQ(pagesOf(lapse.destination, nullptr, &width), 21);
  EXPECT_EQ(width, 640);

  // With no usable frame left the whole run fails, and no empty animation is written. One bad
  // frame among good ones is merely skipped, as above.
  DayImaging::Lapse broken{{put(QStringLiteral("junk.jpg"), "junk")}, dir.filePath("none.webp")};
  EXPECT_THROW(testing::runTask(DayImaging::timeLapseFile(broken)), FormatError);
  EXPECT_FALSE(QFileInfo::exists(broken.destination));
}

TEST_F(TimeLapseTest, ACancelStopsItAndWritesNothing) {
  DayImaging::Lapse lapse{frames(20), dir.filePath("day.webp")};
  // Shared ownership, because the flag is held by the test, by the progress callback and by the
  // task, and must last as long as the longest of them.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Cancelled at the first progress report: the helper is stopped.
  auto progress = [cancel](int) { cancel->store(true); };
  try {
    testing::runTask(DayImaging::timeLapseFile(lapse, progress, cancel), std::chrono::seconds(60));
    FAIL() << "not stopped";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Stopped"));
  }
  EXPECT_FALSE(QFileInfo::exists(lapse.destination));
  // In this process (no helper) the same.
  cancel->store(true);
  // The stop condition is already true at the start and no progress callback is given, so this
  // covers a cancel before any work is done and an empty callback.
  EXPECT_THROW(DayImaging::timeLapseFileSync(lapse, {}, [cancel] { return cancel->load(); }), StateError);
  EXPECT_FALSE(QFileInfo::exists(lapse.destination));
  // Stopped halfway through the writing: nothing half-written is left either.
  int reports = 0;
  // The stop condition counts progress reports instead of time, so the run is interrupted at the
  // same stage on fast and slow machines.
  EXPECT_THROW(DayImaging::timeLapseFileSync(
                   lapse, [&reports](int) { ++reports; }, [&reports] { return reports > 30; }),
               StateError);
  EXPECT_FALSE(QFileInfo::exists(lapse.destination));
  // A missing destination does not prove that nothing was left behind, so the folder is also
  // searched for files with the temporary mark in their names.
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*quorvel-tmp*")}, QDir::Files), QStringList());
}

TEST_F(DayImagingTest, AutoFrameFindsTheOneBrightObject) {
  struct Case {
    const char* name;
    int width, height, x, y;
    double aspect;
    double wantX, wantY;  // the crop centre, kept inside the picture
  };
  // In a 1600 x 900 picture a 9:16 crop is 506 wide and uses the full height, so its centre y is
  // 450 wherever the object lies. A square crop is 900 wide, so its centre x can be at most 1600 -
  // 450 = 1150, although the object is at 1560. In the tall picture the crop is 506 high and its
  // centre can follow the object down to 1300.
  const Case cases[] = {
      {"portrait monitor, object right", 1600, 900, 1250, 420, 9.0 / 16, 1250, 450},
      {"portrait monitor, object left", 1600, 900, 300, 600, 9.0 / 16, 300, 450},
      {"square monitor, object at the edge", 1600, 900, 1560, 450, 1.0, 1150, 450},
      {"wide monitor on a tall picture, object low", 900, 1600, 450, 1300, 16.0 / 9, 450, 1300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString src = put(QStringLiteral("p.jpg"), brightObject(c.width, c.height, c.x, c.y, 60));
    const DayImaging::Framing f = testing::runTask(DayImaging::autoFrame(src, c.aspect), std::chrono::seconds(60));
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    // The tolerance of 40 pixels is less than the disc's radius of 60, so the centre found may be
    // a little off but would still lie on the object where the crop is free to move.
    EXPECT_NEAR(f.centreX, c.wantX, 40);
    EXPECT_NEAR(f.centreY, c.wantY, 40);
  }
  EXPECT_THROW(testing::runTask(DayImaging::autoFrame(put("junk", "junk"), 1.0)), FormatError);
  // The picture is a good one, so the ArgumentError can only come from the aspect of 0, which
  // describes no monitor shape.
  EXPECT_THROW(testing::runTask(DayImaging::autoFrame(put("q.jpg", brightObject(100, 100, 50, 50, 9)), 0.0)),
               ArgumentError);
}

}  // namespace
}  // namespace quorvel
