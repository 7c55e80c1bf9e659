// The quorvel-image command-line tool, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "imaging/file_io.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

struct ToolRun {
  int exitCode = -1;
  QString out;
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. Standard output
// alone is collected, so messages on standard error don't show up in the comparisons. A run has 60
// s to finish.
ToolRun runTool(const QStringList& args) {
  const QString tool = testing::binDir() + QStringLiteral("/quorvel-image");
  EXPECT_TRUE(QFileInfo(tool).isExecutable()) << "build the quorvel-image target: " << tool.toStdString();
  QProcess p;
  p.start(tool, args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

TEST(QuorvelImageTool, PrintsSizesAndCrops) {
  QTemporaryDir dir;
  const QString picture = dir.filePath(QStringLiteral("cam.jpg"));
  testing::writeBytes(picture, testing::makeJpeg(1920, 1080));
  const QString text = dir.filePath(QStringLiteral("page.jpg"));
  testing::writeBytes(text, "<html>nothing here</html>");

  ToolRun r = runTool({QStringLiteral("size"), picture});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QStringLiteral("1920x1080\n"));

  // A file that holds no picture, or none at all, says why.
  r = runTool({QStringLiteral("size"), text});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, QStringLiteral("Could not tell the size of ") + text +
                       QStringLiteral(": the picture is not a JPEG or PNG\n"));
  r = runTool({QStringLiteral("size"), dir.filePath(QStringLiteral("gone.jpg"))});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.endsWith(QStringLiteral(": the file does not exist (") + dir.filePath(QStringLiteral("gone.jpg")) +
                             QStringLiteral(")\n")))
      << r.out.toStdString();

  const QString out = dir.filePath(QStringLiteral("crops/out.jpg"));
  r = runTool(
      {QStringLiteral("crop"), picture, out, QStringLiteral("1.5"), QStringLiteral("0.5"), QStringLiteral("0.5")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QStringLiteral("150,0,1620,1080\n"));
  const auto facts = testing::readJpegFacts(readWholeFile(out));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 1620);
  EXPECT_EQ(facts->height, 1080);

  r = runTool({QStringLiteral("crop"), text, out, QStringLiteral("1.5"), QStringLiteral("0.5"), QStringLiteral("0.5")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, QStringLiteral("Could not crop ") + text + QStringLiteral(": the picture is not a JPEG or PNG\n"));

  EXPECT_EQ(runTool({QStringLiteral("crop"), picture}).exitCode, 2);  // usage
}

// A bomb ends at once with its message and small memory; a cut picture is refused; a frame
// without its end marker and a BMP are cropped. A refusal writes nothing.
TEST(QuorvelImageTool, RefusesHostilePicturesAndWritesNothing) {
  const QString root = testing::testImagesDir();
  if (root.isEmpty()) GTEST_SKIP() << "shared test images absent";
  const QByteArray photo = testing::readFileBytes(QDir(root).filePath(QStringLiteral("derived/cam_1920x1080.jpg")));
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray source;
    int exitCode;
    QString lastLine;             // start of the last line printed
    const char* cause = nullptr;  // its end, for a refusal
  } cases[] = {
      {"bomb", testing::withClaimedSize(photo, 60000, 60000), 1, QStringLiteral("Could not crop "),
       "the picture is too large (60000 × 60000)"},
      {"cut", testing::cutShort(photo, 0.7), 1, QStringLiteral("Could not crop "),
       "the picture is incomplete (cut off before its end)"},
      {"no end marker", testing::withoutEndMarker(photo), 0, QStringLiteral("96,0,1728,1080")},
      {"bmp", testing::asBmp(photo), 0, QStringLiteral("96,0,1728,1080")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString src = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
    testing::writeBytes(src, c.source);
    const QString out = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral("-out.jpg"));
    const ToolRun r = runTool(
        {QStringLiteral("crop"), src, out, QStringLiteral("1.6"), QStringLiteral("0.5"), QStringLiteral("0.5")});
    EXPECT_EQ(r.exitCode, c.exitCode);
    const QStringList lines = r.out.trimmed().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.last().startsWith(c.lastLine)) << r.out.toStdString();
    if (c.cause) {
      EXPECT_TRUE(lines.last().endsWith(QString::fromUtf8(c.cause))) << r.out.toStdString();
    }
    EXPECT_EQ(QFileInfo::exists(out), c.exitCode == 0);
  }
  // The bomb claims 10 GiB of pixels; before the budget it grew past 2 GiB. AddressSanitizer's
  // shadow and quarantine add their own share, so its builds get twice the room.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kPeakKiB = 512 * 1024;
#else
  constexpr long kPeakKiB = 256 * 1024;
#endif
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kPeakKiB) << "KiB at the peak of the largest run";
}

}  // namespace
}  // namespace quorvel
