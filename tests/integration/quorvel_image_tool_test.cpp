// The quorvel-image command-line tool, run as a user would run it.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/utils/file_io.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

struct ToolRun {
  int exitCode = -1;
  QString out;
};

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

  r = runTool({QStringLiteral("size"), text});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, QString());

  const QString out = dir.filePath(QStringLiteral("crops/out.jpg"));
  r = runTool({QStringLiteral("crop"), picture, out, QStringLiteral("1.5"), QStringLiteral("0.5"), QStringLiteral("0.5")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QStringLiteral("150,0,1620,1080\n"));
  const auto facts = testing::readJpegFacts(readWholeFile(out));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 1620);
  EXPECT_EQ(facts->height, 1080);

  r = runTool({QStringLiteral("crop"), text, out, QStringLiteral("1.5"), QStringLiteral("0.5"), QStringLiteral("0.5")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, QStringLiteral("FormatException: CropService.cropFile: undecodable image\n"));

  EXPECT_EQ(runTool({QStringLiteral("crop"), picture}).exitCode, 2);  // usage
}

}  // namespace
}  // namespace quorvel
