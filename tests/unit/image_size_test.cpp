// The size reader: the header walk byte for byte, the decoder fallback, DisplaySize, and
// the shared corpus of real-world files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unordered_set>

#include "imaging/image_size.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::jpegFrameHeader;
using testing::jpegOf;
using testing::jpegSegment;
using testing::pngHeader;

// Memory as a ByteSource that counts what the walk reads.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(QByteArray bytes) : bytes_(std::move(bytes)) {}
  std::optional<int64_t> length() override { return bytes_.size(); }
  // Follows file-read rules: a request past the end is cut to what is left, so asking for 32 bytes
  // at offset 20 of a 24-byte picture delivers 4. The return value tells the walk how much of the
  // buffer was filled.
  int64_t readAt(int64_t offset, uint8_t* out, int64_t count) override {
    ++reads;
    // An offset equal to the size is accepted and gives 0 bytes, an end of data; -1 is kept for a
    // negative offset or one beyond the end.
    if (offset < 0 || offset > bytes_.size()) return -1;
    const int64_t n = std::min<int64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.constData() + offset, size_t(n));
    bytesRead += n;
    return n;
  }
  int reads = 0;
  // Sums the bytes delivered, not those asked for, so a bound on it holds even when the first read
  // asks for more than a short picture has.
  int64_t bytesRead = 0;

 private:
  // Held by value: callers pass temporaries, and QByteArray's shared data stays alive as long as
  // this member does.
  QByteArray bytes_;
};

// Runs the walk alone, with no decoder behind it. An empty answer therefore means the walk itself
// gave up, which later tests use to prove that a size came from the decoder.
std::optional<DisplaySize> headerOf(const QByteArray& bytes) {
  CountingSource s(bytes);
  return ImageSizeReader::readHeaderSize(s);
}

// The length 14 is spelled out because the payload holds zero bytes; without it the array would
// end right after "JFIF".
QByteArray app0() { return jpegSegment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14)); }

// An empty expected value means the walk must give no size, whether the bytes are damaged, cut or
// of no known format.
struct HeaderCase {
  const char* name;
  QByteArray bytes;
  std::optional<DisplaySize> expected;
};

// Each row changes one thing about a header. A PNG needs its first 24 bytes: signature 8, chunk
// length 4, chunk type 4, width 4, height 4; at 23 the height lacks its last byte. In the restart
// row, taking a length after FF D0 would read the next marker, FF D7, as 65495 and jump past the
// frame. The decoy frames carry other sizes, so a wrong stop shows in the answer.
TEST(ImageHeaderWalk, ReadsPngAndJpegHeadersByteForByte) {
  // The stray zero sits where the next segment's FF has to be, so the walk must stop there instead
  // of searching ahead for the frame.
  const QByteArray garbage = QByteArray(app0()).append('\x00');
  // Marker FF C0, length 17, precision 8 and then just the high byte of the height: the segment
  // ends before a width could be read.
  QByteArray sofInLast8 = jpegOf({app0(), QByteArray("\xFF\xC0\x00\x11\x08\x04", 6)}, 0);
  const HeaderCase cases[] = {
      {"PNG 3000x2000", pngHeader(3000, 2000), DisplaySize{3000, 2000}},
      {"PNG of the largest 32-bit sides", pngHeader(0xFFFFFFFFu, 1), DisplaySize{4294967295.0, 1}},
      {"PNG with zero width", pngHeader(0, 2000), std::nullopt},
      {"PNG with zero height", pngHeader(3000, 0), std::nullopt},
      {"PNG cut to 23 bytes", pngHeader(3000, 2000).left(23), std::nullopt},
      {"PNG of exactly 24 bytes", pngHeader(3000, 2000).left(24), DisplaySize{3000, 2000}},
      {"SOF0 after APP0", jpegOf({app0(), jpegFrameHeader(0xC0, 1920, 1080)}), DisplaySize{1920, 1080}},
      {"SOF0 right after SOI", jpegOf({jpegFrameHeader(0xC0, 100, 75)}), DisplaySize{100, 75}},
      {"SOF2 progressive", jpegOf({app0(), jpegFrameHeader(0xC2, 640, 480)}), DisplaySize{640, 480}},
      {"fill bytes before every marker",
       jpegOf({QByteArray(3, '\xFF'), app0(), QByteArray(5, '\xFF'), jpegFrameHeader(0xC0, 8, 8)}), DisplaySize{8, 8}},
      {"restart, SOI and EOI markers carry no length",
       jpegOf({QByteArray("\xFF\xD0\xFF\xD7\xFF\xD8\xFF\xD9", 8), jpegFrameHeader(0xC1, 33, 44)}), DisplaySize{33, 44}},
      {"DHT, JPG and DAC are not frames",
       jpegOf({jpegFrameHeader(0xC4, 1, 1), jpegFrameHeader(0xC8, 2, 2), jpegFrameHeader(0xCC, 3, 3),
               jpegFrameHeader(0xC3, 40, 30)}),
       DisplaySize{40, 30}},
      {"SOF13 to SOF15 are not counted",
       jpegOf({jpegFrameHeader(0xCD, 1, 1), jpegFrameHeader(0xCE, 2, 2), jpegFrameHeader(0xCF, 3, 3)}), std::nullopt},
      {"garbage between segments", jpegOf({garbage, jpegFrameHeader(0xC0, 64, 64)}), std::nullopt},
      {"zero width in the frame", jpegOf({jpegFrameHeader(0xC0, 0, 800)}), std::nullopt},
      {"segment length under 2", jpegOf({QByteArray("\xFF\xE1\x00\x01", 4), jpegFrameHeader(0xC0, 9, 9)}),
       std::nullopt},
      {"frame header inside the last 8 bytes", sofInLast8, std::nullopt},
      {"SOI and nothing useful", jpegOf({}, 40), std::nullopt},
      {"no SOI", QByteArray(64, 'a'), std::nullopt},
      {"empty", QByteArray(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerOf(c.bytes), c.expected);
  }
}

TEST(ImageHeaderWalk, SkipsLargeSegmentsBySeekingNotReading) {
  // APP1 of 20 000 bytes, then 50 small segments, then the frame: the walk reads a few bytes
  // per marker, never the segments' contents.
  QByteArray body = jpegSegment(0xE1, QByteArray(20000 - 2, 'x'));
  // Small segments add up too: with the large one they hold about 35 000 bytes of content, far
  // above the bound checked below.
  for (int i = 0; i < 50; ++i) body += jpegSegment(0xFE, QByteArray(300, 'c'));
  CountingSource source(jpegOf({body, jpegFrameHeader(0xC0, 4000, 3000)}));
  const auto size = ImageSizeReader::readHeaderSize(source);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (DisplaySize{4000, 3000}));
  // 32 for the head, 4 per segment visited, 5 for the frame.
  EXPECT_LE(source.bytesRead, 32 + 4 * 52 + 5);
}

// Covers the overload that takes a path and opens the file itself; the frame lies behind 20 000
// bytes, so the walk has to seek in a real file to reach it.
TEST(ImageHeaderWalk, FileHandleIsReadAtRandomAndClosed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big-app1.jpg"));
  testing::writeBytes(path, jpegOf({jpegSegment(0xE1, QByteArray(20000, 'x')), jpegFrameHeader(0xC0, 1280, 720)}));
  const auto size = ImageSizeReader::readHeaderSize(path);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->toString(), QStringLiteral("1280x720"));
  // Closed on the way out: the file can go at once.
  EXPECT_TRUE(QFile::remove(path));
  // With the file gone the answer is empty, not an exception.
  EXPECT_FALSE(ImageSizeReader::readHeaderSize(path));
}

TEST(ImageHeaderWalk, TellsAJpegWithoutItsEndMarker) {
  const QByteArray real = testing::makeJpeg(64, 48);
  const QByteArray progressive = testing::makeJpeg(64, 48, {.progressive = true});
  // An EXIF block whose thumbnail has scans and an end marker of its own.
  const QByteArray thumbnail("Exif\0\0\xFF\xD8\xFF\xDA\x00\x02\x12\x34\xFF\xD9", 16);
  // Placed right after the two SOI bytes, as EXIF blocks are. The check has to step over the
  // segment by its length: a plain search for FF D9 would take the thumbnail's end marker for the
  // picture's.
  const QByteArray withThumbnail = real.left(2) + jpegSegment(0xE1, thumbnail) + real.mid(2);
  struct Case {
    const char* name;
    QByteArray bytes;
    // True when the data follows JPEG structure up to the point where it runs out. Data that
    // breaks the structure, or is no JPEG at all, gives false, so false does not mean that the
    // picture is whole.
    bool lacks;
  } cases[] = {
      {"complete", real, false},
      {"end marker removed", testing::withoutEndMarker(real), true},
      {"progressive, end marker removed", testing::withoutEndMarker(progressive), true},
      {"progressive, cut between scans", progressive.left(progressive.lastIndexOf("\xFF\xDA")), true},
      {"thumbnail's end marker only", testing::withoutEndMarker(withThumbnail), true},
      {"thumbnail and its own end marker", withThumbnail, false},
      {"cut inside the scan", testing::cutShort(real, 0.7), true},
      {"cut inside a segment", real.left(30), true},
      {"bytes after the end marker", real + QByteArray(100, '\0'), false},
      {"garbage where a marker must be", real.left(2) + QByteArray("\x00", 1) + real.mid(2), false},
      {"not a JPEG", testing::pngHeader(8, 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows rule out looking at the last two bytes alone: 100 zeros may follow a proper end
    // marker. The progressive row cut at its last FF DA ends neatly between two scans and still
    // has to count as lacking one.
    EXPECT_EQ(jpegLacksEndMarker(reinterpret_cast<const uint8_t*>(c.bytes.constData()), c.bytes.size()), c.lacks);
  }
}

// Hostile pictures made from a real webcam frame, through the size reader: the header walk
// answers from the frame header as it stands; the decoder, which the walk falls back to,
// answers only for a picture it can read to its end within the pixel budget.
TEST(ImageSizeHostile, TheDecoderAnswersOnlyForWholePicturesWithinTheBudget) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  const QByteArray photo = testing::readFileBytes(QDir(root).filePath(QStringLiteral("derived/cam_1920x1080.jpg")));
  // Just the claimed sides change; the compressed data is still that of the 1920 x 1080 frame. The
  // claim comes to 3.6 billion pixels, which the decoder must refuse on its budget.
  const QByteArray bomb = testing::withClaimedSize(photo, 60000, 60000);
  const QByteArray bmp = testing::asBmp(photo);
  using D = DisplaySize;
  struct Case {
    const char* name;
    QByteArray bytes;
    // The two paths are expected separately because they disagree on purpose: for the cut picture
    // the walk still reports 1920 x 1080 while the decoder gives nothing.
    std::optional<DisplaySize> header, decoded;
  } cases[] = {
      {"end marker removed", testing::withoutEndMarker(photo), D{1920, 1080}, D{1920, 1080}},
      {"cut at 70 %", testing::cutShort(photo, 0.7), D{1920, 1080}, std::nullopt},
      {"frame header claims 60000 x 60000", bomb, D{60000, 60000}, std::nullopt},
      {"the same behind garbage the walk stops at", bomb.left(2) + QByteArray("\x00", 1) + bomb.mid(2), std::nullopt,
       std::nullopt},
      {"BMP", bmp, std::nullopt, D{1920, 1080}},
      {"BMP claiming 60000 x 60000", testing::withBmpClaimedSize(bmp, 60000, 60000), std::nullopt, std::nullopt},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerOf(c.bytes), c.header);
    EXPECT_EQ(ImageSizeReader::decodeSize(c.bytes), c.decoded);
    const QString path = dir.filePath(QStringLiteral("hostile.jpg"));
    testing::writeBytes(path, c.bytes);
    // The walk's answer wins whenever there is one, even where the decoder would refuse: the
    // picture claiming 60000 x 60000 is reported at that size. A caller gets a claimed size here,
    // not proof that the pixels can be decoded.
    EXPECT_EQ(testing::runTask(ImageSizeReader::tryReadSize(path)), c.header ? c.header : c.decoded);
  }
}

// Gives each test a temporary directory of its own, removed with the fixture, and one way to ask
// for a size through a real file.
class TryReadSize : public ::testing::Test {
 protected:
  // The name is the test's choice and may contradict the content; the task is run to its end
  // before the answer is returned.
  std::optional<DisplaySize> read(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    testing::writeBytes(path, bytes);
    return testing::runTask(ImageSizeReader::tryReadSize(path));
  }
  QTemporaryDir dir;
};

TEST_F(TryReadSize, HeaderFirstThenTheDecoder) {
  // A header-only PNG has no pixels: a size proves the decoder never ran.
  EXPECT_EQ(read("header-only.png", pngHeader(3000, 2000)), (DisplaySize{3000, 2000}));

  // Garbage between two segments: the walk gives up, the decoder (which tolerates it) reads it.
  QByteArray real = testing::makeJpeg(48, 32);
  // SOI takes 2 bytes and a JFIF APP0 segment 18 (marker 2, length field 2, payload 14), so byte
  // 20 is the border between two segments.
  QByteArray withGarbage = real.left(20) + QByteArray("\x00\x01", 2) + real.mid(20);
  // Without this check the next expectation could be met by the header walk and would say nothing
  // about the decoder.
  ASSERT_FALSE(headerOf(withGarbage));
  EXPECT_EQ(read("garbage.jpg", withGarbage), (DisplaySize{48, 32}));

  // A format the walk does not know, under a misleading name.
  EXPECT_EQ(read("picture.jpg", testing::makePicture(20, 10, ".tif")), (DisplaySize{20, 10}));
}

// Orientation 6 means a quarter turn, so a picture stored as 40 x 20 is shown as 20 x 40.
// tryReadSize gives the stored sides when the walk answers, and code comparing its result with
// decoded pixels has to allow for that.
TEST_F(TryReadSize, OrientationIsNotConsultedOnTheHeaderPath) {
  const QByteArray turned = testing::makeJpeg(40, 20, {.orientation = 6});
  EXPECT_EQ(read("turned.jpg", turned), (DisplaySize{40, 20}));
  // The decoder turns it upright, so its answer has the sides swapped.
  EXPECT_EQ(ImageSizeReader::decodeSize(turned), (DisplaySize{20, 40}));
}

TEST_F(TryReadSize, AnswersNoneForWhatNothingUnderstands) {
  QByteArray real = testing::makeJpeg(64, 48);
  // One zero byte at the segment border stops the walk, leaving the decoder to decide; the last
  // row then cuts this to two thirds. Without the garbling the walk would answer 64 x 48 and the
  // cut would go unnoticed.
  const QByteArray garbled = real.left(20) + QByteArray("\x00", 1) + real.mid(20);
  struct Case {
    // Doubles as the file name in the temporary directory.
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"text.jpg", QByteArray("<html><body>Service unavailable</body></html>")},
      {"zero.jpg", QByteArray()},
      {"one-byte.jpg", QByteArray("x")},
      {"zero-width.png", pngHeader(0, 2000) + QByteArray(100, '\0')},
      // The walk gives up and the decoder meets a cut stream: truncation fails the decode.
      {"garbled-and-cut.jpg", garbled.left(garbled.size() * 2 / 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.name, c.bytes));
  }
  // A path that cannot be read gives an empty answer as well: an exception from the task would
  // fail the test here.
  EXPECT_FALSE(testing::runTask(ImageSizeReader::tryReadSize(dir.filePath(QStringLiteral("missing.jpg")))));
  EXPECT_FALSE(testing::runTask(ImageSizeReader::tryReadSize(dir.path())));  // a directory
}

TEST(DisplaySize, ValueEqualityHashAndText) {
  const DisplaySize a{1920, 1080};
  EXPECT_EQ(a, (DisplaySize{1920, 1080}));
  EXPECT_EQ(qHash(a), qHash(DisplaySize{1920, 1080}));
  EXPECT_EQ(std::hash<DisplaySize>()(a), std::hash<DisplaySize>()(DisplaySize{1920.0, 1080.0}));
  EXPECT_NE(a, (DisplaySize{1080, 1920}));
  // NaN differs from itself, so equality must compare the sides as numbers and not as raw bits.
  EXPECT_NE((DisplaySize{std::nan(""), 1}), (DisplaySize{std::nan(""), 1}));
  // Zero and negative zero are equal as numbers but differ in their bits, so a hash over the raw
  // bytes would break the rule that equal values hash alike.
  EXPECT_EQ(qHash(DisplaySize{0.0, 1}), qHash(DisplaySize{-0.0, 1}));
  // The second element repeats the first and is dropped, while the swapped sides stay a separate
  // entry: two remain of three.
  std::unordered_set<DisplaySize> set{a, DisplaySize{1920, 1080}, DisplaySize{1080, 1920}};
  EXPECT_EQ(set.size(), 2u);

  EXPECT_EQ(a.toString(), QStringLiteral("1920x1080"));
  // Fractions are cut off, not rounded: 1919.9 gives 1919. The negative side below tells cutting
  // from rounding down, since -2.7 gives -2 and not -3.
  EXPECT_EQ((DisplaySize{1919.9, 607.5}).toString(), QStringLiteral("1919x607"));
  EXPECT_EQ((DisplaySize{-2.7, 3}).toString(), QStringLiteral("-2x3"));
}

// Files that other people's tools made. Expected: the header walk's answer (stored size),
// and tryReadSize's answer (the walk's, or the decoder's when the walk gives none).
TEST(ImageSizeCorpus, RealFilesGiveTheirStoredSizes) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  struct Case {
    const char* file;
    std::optional<DisplaySize> header;
    std::optional<DisplaySize> size;
  };
  using D = DisplaySize;
  // Where the walk gives a size, both columns agree, even for a truncated file. An empty first
  // column with a size in the second marks a file that the decoder had to answer for, such as the
  // GIF, WebP, TIFF and BMP rows; two empty columns mean that neither could.
  const Case cases[] = {
      {"derived/photo_3840x2160.jpg", D{3840, 2160}, D{3840, 2160}},
      {"derived/cam_1920x1080.jpg", D{1920, 1080}, D{1920, 1080}},
      {"orientation/Landscape_6.jpg", D{1200, 1800}, D{1200, 1800}},
      {"orientation/exifsamples_canon_hdr_NO.jpg", D{2048, 1536}, D{2048, 1536}},
      {"orientation/imagesize_1x2-flipped-big-endian.jpg", D{1, 2}, D{1, 2}},
      {"jpeg/wuffs_peacock.progressive.jpeg", D{100, 75}, D{100, 75}},
      {"jpeg/ljt_testimgari.jpg", D{227, 149}, D{227, 149}},
      {"jpeg/ljt_monkey12.jpg", D{149, 227}, D{149, 227}},
      {"jpeg/sharp_testimgl.jpg", D{227, 149}, D{227, 149}},
      {"jpeg/imagesize_1x2-large-exif.jpg", D{1, 2}, D{1, 2}},
      {"jpeg/pillow_app13-multiple.jpg", D{256, 160}, D{256, 160}},
      {"jpeg/pillow_icc_profile_big.jpg", D{425, 250}, D{425, 250}},
      {"jpeg/jp3g_8x8-fill-bytes.jpg", D{8, 8}, D{8, 8}},
      {"jpeg/jp3g_8x8-with-thumbnail.jpg", D{8, 8}, D{8, 8}},
      {"jpeg/exifsamples_Canon_40D.jpg", D{100, 68}, D{100, 68}},
      {"jpeg/pillow_jpeg_ff00_header.jpg", D{300, 225}, D{300, 225}},
      {"jpeg/pillow_junk_jpeg_header.jpg", std::nullopt, D{1024, 768}},
      {"jpeg/jd_max_size.jpg", D{65535, 65535}, D{65535, 65535}},
      {"jpeg/jd_null_height.jpg", std::nullopt, std::nullopt},
      {"jpeg/sharp_giant-image.jpg", D{20000, 14000}, D{20000, 14000}},
      {"broken/sharp_truncated.jpg", D{2725, 2225}, D{2725, 2225}},
      {"broken/sharp_corrupt-header.jpg", std::nullopt, std::nullopt},
      {"broken/jd_missing-sof.jpg", std::nullopt, std::nullopt},
      {"broken/thumbor_image_invalid.jpg", std::nullopt, std::nullopt},
      {"broken/thumbor_feature_detection_png_named.jpg", D{300, 225}, D{300, 225}},
      {"png/s01n3p01.png", D{1, 1}, D{1, 1}},
      {"png/xhdn0g08.png", D{32, 32}, D{32, 32}},
      {"png/xs1n0g01.png", std::nullopt, std::nullopt},
      {"png/sharp_65536-uint32-limit.png", D{65536, 65536}, D{65536, 65536}},
      {"formats/wuffs_hippopotamus.regular.gif", std::nullopt, D{36, 28}},
      {"formats/probe_webp-vp8l.webp", std::nullopt, D{367, 187}},
      // libvips reads BMP only through its blocked catch-all loaders: Qt's reader answers.
      {"formats/bmpsuite_rgb24.bmp", std::nullopt, D{127, 64}},
      {"formats/bmpsuite_pal8topdown.bmp", std::nullopt, D{127, 64}},
      {"formats/bmpsuite_pal8os2.bmp", std::nullopt, D{127, 64}},
      {"formats/bmpsuite_pal8v5.bmp", std::nullopt, D{127, 64}},
      {"formats/bmpsuite_rgb32bf.bmp", std::nullopt, D{127, 64}},
      {"formats/ljt_vgl_6548_0026a.bmp", std::nullopt, D{128, 95}},
      {"formats/bmpsuite_rgb24jpeg.bmp", std::nullopt, std::nullopt},
      {"formats/probe_iojs_logo_be.tiff", std::nullopt, D{367, 187}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QDir(root).filePath(QString::fromLatin1(c.file));
    // The corpus may be present in part: a row whose file is absent is passed over, and the others
    // are still checked.
    if (!QFile::exists(path)) continue;
    EXPECT_EQ(ImageSizeReader::readHeaderSize(path), c.header);
    EXPECT_EQ(testing::runTask(ImageSizeReader::tryReadSize(path)), c.size);
  }
}

}  // namespace
}  // namespace quorvel
