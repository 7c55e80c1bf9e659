// The crop preview and the monitor row, with real pictures on disk, real decoding and real
// mouse drags.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/monitor_crop_row.h"
#include "imaging/image_size.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::makeJpeg;
using testing::makePicture;
using testing::runTask;
using testing::spinUntil;
using testing::TempHome;
using testing::withClaimedSize;
using testing::writeBytes;

// CropPreview is driven first alone and then inside a MonitorCropRow bound to an AppState, with
// generated picture files and synthetic mouse and key events. In the first group the fixture
// records the preview's callbacks in lists and counters, and the tests compare them with centres
// worked out from the picture, monitor and widget sizes. The row tests write the state's fields,
// call notifyListeners so the row reacts, and read the centre back from the state and its file.
// Pictures load asynchronously, so tests wait for the spinner to go or a decode to be counted
// before sending input. Centres are fractions of the picture's width and height.
void setMtime(const QString& path, const QDateTime& when) {
  QFile f(path);
  // ReadWrite keeps the file's bytes, where WriteOnly alone would truncate them. A failed ASSERT
  // leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

class CropPreviewTest : public ::testing::Test {
 protected:
  // Calls without a name all write picture.jpg, so a loop over cases replaces the file each round.
  QString picture(int width, int height, const QString& name = QStringLiteral("picture.jpg")) {
    const QString path = dir.filePath(name);
    writeBytes(path, makeJpeg(width, height));
    return path;
  }
  CropPreviewConfig config(const QString& file, QSizeF monitor, QPointF center = {0.5, 0.5}) {
    CropPreviewConfig c;
    c.file = file;
    c.monitorSize = monitor;
    // The index and the label differ, so a callback that reported the label instead of the index
    // would fail the check on monitors.
    c.monitorIndex = 1;
    c.label = 2;
    c.center = center;
    c.onCenterChanged = [this](int monitor, QPointF centre) {
      monitors.append(monitor);
      centres.append(centre);
    };
    c.onCenterCommitted = [this] { ++commits; };
    c.onTap = [this] { ++taps; };
    return c;
  }
  // Shows a preview of the given outer size and waits until its picture is on screen.
  bool show(const CropPreviewConfig& c, QSize box) {
    // A new widget for each call, so decode counts and drag state from an earlier case do not
    // carry over.
    preview = std::make_unique<CropPreview>();
    preview->resize(box);
    preview->setConfig(c);
    preview->show();
    if (!QTest::qWaitForWindowExposed(preview.get())) return false;
    // False after ten seconds if the spinner is still there. A picture that cannot be decoded
    // keeps its spinner, so the tests for those build the preview themselves.
    return spinUntil([&] { return !preview->showsSpinner(); }, std::chrono::seconds(10));
  }
  // Points are absolute widget coordinates, not offsets. The release happens at the last point
  // moved to, or at the press point when there are no moves.
  void drag(QPoint from, std::initializer_list<QPoint> moves) {
    QTest::mousePress(preview.get(), Qt::LeftButton, {}, from);
    QPoint at = from;
    for (QPoint to : moves) {
      QTest::mouseMove(preview.get(), to);
      at = to;
    }
    QTest::mouseRelease(preview.get(), Qt::LeftButton, {}, at);
  }
  void SetUp() override {
    const QString probe = picture(64, 32, QStringLiteral("probe.jpg"));
    // A skip raised in SetUp keeps the test body from running, so without a working size reader
    // these tests are skipped rather than failed.
    if (!runTask(ImageSizeReader::tryReadSize(probe)))
      GTEST_SKIP() << "the image size reader is not merged on this branch";
  }

  // Members are destroyed in reverse order, so the preview is gone before its picture's directory
  // is removed.
  QTemporaryDir dir;
  std::unique_ptr<CropPreview> preview;
  QList<int> monitors;
  QList<QPointF> centres;
  int commits = 0;
  int taps = 0;
};

TEST_F(CropPreviewTest, HintAndDragAreaFollowWhereTheFrameCanMove) {
  struct Case {
    QSize picture;
    QSizeF monitor;
    const char* hint;
  };
  const Case cases[] = {
      {{1920, 1080}, {1920, 1080}, ""},  // the monitor's exact shape: nothing to drag
      {{2000, 1000}, {1600, 900}, "drag left/right"},
      {{1000, 2000}, {1600, 900}, "drag up/down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    // The frame takes four pixels from each dimension, so 404 × 229 leaves a picture area of 400 ×
    // 225, exactly 16 : 9.
    ASSERT_TRUE(show(config(picture(c.picture.width(), c.picture.height()), c.monitor), {404, 229}));
    EXPECT_EQ(preview->hint(), QString::fromUtf8(c.hint));
    centres.clear();
    taps = commits = 0;
    // The move is diagonal, 60 across and 50 down, so the same gesture has a part along whichever
    // axis the crop can move on.
    drag({200, 110}, {{260, 160}});
    if (*c.hint) {
      EXPECT_EQ(centres.size(), 1);
      EXPECT_EQ(commits, 1);
      EXPECT_EQ(taps, 0);
    } else {
      // Without a drag area the press is a tap.
      EXPECT_TRUE(centres.isEmpty());
      EXPECT_EQ(commits, 0);
      EXPECT_EQ(taps, 1);
    }
  }
}

TEST_F(CropPreviewTest, DragMovesTheCentreWithOppositeAxisSignsAndStopsAtTheEdge) {
  // A square monitor in a 500 × 500 picture area: the crop is 1000 × 1000, so s = 0.5.
  struct Case {
    const char* name;
    QSize picture;
    QPoint by;
    QPointF centre;
  };
  // At s = 0.5 a drag of 100 covers 200 picture pixels, and 200 / 2000 is 0.1: right gives x =
  // 0.6, down gives y = 0.4. The crop's half, 500 of 2000, keeps the centre between 0.25 and 0.75.
  const Case cases[] = {
      {"100 right moves the centre 200 right", {2000, 1000}, {100, 0}, {0.6, 0.5}},
      {"100 down moves the centre 200 up", {1000, 2000}, {0, 100}, {0.5, 0.4}},
      {"100 up moves the centre 200 down", {1000, 2000}, {0, -100}, {0.5, 0.6}},
      {"far right stops at the right edge", {2000, 1000}, {1000, 0}, {0.75, 0.5}},
      {"far left stops at the left edge", {2000, 1000}, {-1000, 0}, {0.25, 0.5}},
      {"far down stops at the top edge", {1000, 2000}, {0, 1000}, {0.5, 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(show(config(picture(c.picture.width(), c.picture.height()), {1000, 1000}), {504, 504}));
    // The expected centres hold only at this scale, so a changed frame width stops the test here
    // instead of showing up as wrong centres.
    ASSERT_EQ(preview->pictureArea().width(), 500);
    centres.clear();
    monitors.clear();
    commits = 0;
    const QPoint from(252, 252);
    drag(from, {from + c.by});
    ASSERT_EQ(centres.size(), 1);
    EXPECT_NEAR(centres.last().x(), c.centre.x(), 1e-9);
    EXPECT_NEAR(centres.last().y(), c.centre.y(), 1e-9);
    EXPECT_EQ(monitors.last(), 1);
    EXPECT_EQ(commits, 1);
    // taps is not reset between the cases, so this covers all the drags so far.
    EXPECT_EQ(taps, 0);
  }
}

TEST_F(CropPreviewTest, EveryMovementReportsOnlyTheReleaseCommitsAndNothingIsDecoded) {
  // A 3840 × 2160 picture on a 4 : 3 monitor, in a 400 × 300 area: decoded at that size.
  ASSERT_TRUE(show(config(picture(3840, 2160), {1600, 1200}), {404, 304}));
  // The 4 : 3 crop of a 3840 × 2160 picture is 2880 × 2160, and 400 pixels show its 2880. The
  // whole picture at that scale is 533.3 wide, rounded up to 534, and 300 high.
  const double s = 400.0 / 2880.0;
  EXPECT_EQ(preview->decodedSize(), QSize(static_cast<int>(std::ceil(3840 * s)), 300));
  const int decodes = preview->decodeCount();
  drag({200, 150}, {{210, 150}, {230, 150}, {260, 150}});
  EXPECT_EQ(centres.size(), 3);
  EXPECT_EQ(commits, 1);
  // The offset counts from the press point, not as a sum of the moves: 60 / s is 432 picture
  // pixels, or 0.1125, giving 0.6125. That is below the limit of 0.625, so no clamping hides an
  // error.
  EXPECT_NEAR(centres.last().x(), 0.5 + 60 / s / 3840, 1e-9);
  // Leaves time for a decode wrongly started by the drag to show up in the count.
  QTest::qWait(50);
  EXPECT_EQ(preview->decodeCount(), decodes);
}

TEST_F(CropPreviewTest, FileReplacedDuringADragStopsIt) {
  const QString file = picture(2000, 1000);
  // The replacement has the same path and dimensions. Dating this one a minute back keeps the two
  // modification times apart even where file times are coarse.
  setMtime(file, QDateTime::currentDateTime().addSecs(-60));
  const CropPreviewConfig c = config(file, {1000, 1000});
  ASSERT_TRUE(show(c, {504, 504}));
  QTest::mousePress(preview.get(), Qt::LeftButton, {}, {252, 252});
  QTest::mouseMove(preview.get(), {272, 252});
  ASSERT_EQ(centres.size(), 1);

  // A new download lands under the same path; the next rebuild hands the same configuration.
  writeBytes(file, makeJpeg(2000, 1000));
  setMtime(file, QDateTime::currentDateTime());
  // Created before setConfig so that the reload's signal cannot be missed, and after the first
  // load so that one is not counted.
  QSignalSpy reloaded(preview.get(), &CropPreview::sizeLoaded);
  preview->setConfig(c);
  QTest::mouseMove(preview.get(), {312, 252});
  QTest::mouseMove(preview.get(), {352, 252});
  // Still the one report from before the swap: the two moves after it belong to a drag that has
  // been stopped.
  EXPECT_EQ(centres.size(), 1);
  QTest::mouseRelease(preview.get(), Qt::LeftButton, {}, {352, 252});
  // The release still commits, once, the centre reported before the file was replaced.
  EXPECT_EQ(commits, 1);

  // Once the new picture is loaded a new drag works again; meanwhile the old decode of the
  // same shape stays on screen rather than a spinner.
  EXPECT_FALSE(preview->showsSpinner());
  ASSERT_TRUE(spinUntil([&] { return reloaded.count() > 0; }));
  drag({252, 252}, {{302, 252}});
  EXPECT_EQ(centres.size(), 2);
}

TEST_F(CropPreviewTest, UndecodablePictureKeepsTheSpinnerAndOffersNoDrag) {
  // A PNG whose header is sound (so its size is known) but whose pixel data is garbage.
  QByteArray bytes = makePicture(400, 200, ".png");
  // The PNG signature takes 8 bytes, the IHDR chunk 25 and the next chunk's length and type 8, so
  // byte 41 is the first of that chunk's data. The last 12 bytes are the IEND chunk and stay
  // intact too.
  for (int i = 41; i < bytes.size() - 12; ++i) bytes[i] = static_cast<char>(i * 7);
  const QString file = dir.filePath(QStringLiteral("broken.png"));
  writeBytes(file, bytes);
  preview = std::make_unique<CropPreview>();
  preview->resize(404, 229);
  preview->setConfig(config(file, {1600, 900}));
  preview->show();
  // A failed decode is counted as well, so this ends although the spinner never goes away.
  ASSERT_TRUE(spinUntil([&] { return preview->decodeCount() > 0; }));
  EXPECT_TRUE(preview->pictureSize().has_value());
  EXPECT_TRUE(preview->showsSpinner());
  EXPECT_EQ(preview->hint(), QString());
  drag({200, 110}, {{300, 110}});
  EXPECT_TRUE(centres.isEmpty());
  // With no drag area the press is a tap, even though the mouse moved 100 pixels before the
  // release.
  EXPECT_EQ(taps, 1);
}

TEST_F(CropPreviewTest, APictureOverThePixelBudgetIsNeverDecoded) {
  // A real JPEG whose frame header claims 60000 x 60000: the size comes from the header, the
  // decode is refused before the reader allocates anything.
  const QString file = dir.filePath(QStringLiteral("bomb.jpg"));
  writeBytes(file, withClaimedSize(makeJpeg(400, 200), 60000, 60000));
  preview = std::make_unique<CropPreview>();
  preview->resize(404, 229);
  preview->setConfig(config(file, {1600, 900}));
  preview->show();
  // The refused attempt still raises the count, which shows that the preview has dealt with the
  // file before its spinner is checked.
  ASSERT_TRUE(spinUntil([&] { return preview->decodeCount() > 0; }));
  EXPECT_EQ(preview->pictureSize(), (DisplaySize{60000, 60000}));
  EXPECT_TRUE(preview->showsSpinner());
}

// ---- The row, wired to the app state ---------------------------------------------------------

TEST(MonitorCropRowLayout, PreviewHasTheMonitorsShapeCentredInTheSpace) {
  struct Case {
    QSize area;
    double aspect;
    QRect expected;
  };
  // A margin of 8 is kept on each side. In the first case 500 - 16 leaves 484 high, 484 × 16 / 9
  // gives 860 wide, and (1000 - 860) / 2 puts it at x = 70. A 10 × 10 area is smaller than the
  // margins, so the rectangle is null.
  const Case cases[] = {
      {{1000, 500}, 16.0 / 9.0, {70, 8, 860, 484}},  // limited by the height
      {{400, 800}, 16.0 / 9.0, {8, 292, 384, 216}},  // limited by the width
      {{10, 10}, 1.0, {}},                           // no room at all
  };
  for (const Case& c : cases) EXPECT_EQ(MonitorCropRow::previewRect(c.area, c.aspect), c.expected);
}

class MonitorCropRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fieldsOf(state).webcams = {Webcam{"A", "http://h/a.jpg"}};
    testing::fieldsOf(state).monitors = {QSizeF(1920, 1080)};
    testing::fieldsOf(state).status = QStringLiteral("Preview updated: A");
    // Only the path is set here; each test writes the picture itself, so the row can be seen
    // before the file exists.
    file = AppPaths::join(AppPaths::dataDir(), QStringLiteral("a.jpg"));
    QDir().mkpath(AppPaths::configDir());
    row = std::make_unique<MonitorCropRow>(state);
    row->resize(600, 300);
    row->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(row.get()));
  }
  // The order of these members matters: home is set up before the state and outlives it, and the
  // row is destroyed before the state it follows.
  TempHome home;
  AppState state;
  QString file;
  std::unique_ptr<MonitorCropRow> row;
};

TEST_F(MonitorCropRowTest, SpinnerUntilThePictureExistsThenThePreview) {
  EXPECT_TRUE(row->showsSpinner());
  EXPECT_FALSE(row->preview()->isVisible());
  testing::fieldsOf(state).currentFile = file;  // not on disk yet
  // Writing through fieldsOf tells nobody, so the row looks at the state again only after this
  // call.
  state.notifyListeners();
  EXPECT_TRUE(row->showsSpinner());
  // Beside the spinner the status tells what is going on.
  EXPECT_TRUE(row->findChild<QLabel*>("cropRowStatus")->isVisible());

  QDir().mkpath(AppPaths::dataDir());
  writeBytes(file, makeJpeg(1920, 1440));
  if (!runTask(ImageSizeReader::tryReadSize(file))) GTEST_SKIP() << "the image size reader is not merged";
  state.notifyListeners();
  // Checked without waiting: the row swaps its own spinner for the preview during the
  // notification. The preview has a spinner of its own, which stays until the picture is decoded.
  EXPECT_FALSE(row->showsSpinner());
  CropPreview* preview = row->preview();
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->config().label, 1);  // the first monitor's badge reads 1
  EXPECT_EQ(preview->geometry(), MonitorCropRow::previewRect(row->size(), 16.0 / 9.0));
  // The status line below says it now: not said twice.
  EXPECT_FALSE(row->findChild<QLabel*>("cropRowStatus")->isVisible());
  ASSERT_TRUE(spinUntil([&] { return !preview->showsSpinner(); }));
  // 1920 × 1440 is 4 : 3, taller than the 16 : 9 monitor, so the crop takes the full width and can
  // only move vertically.
  EXPECT_EQ(preview->hint(), QStringLiteral("drag up/down"));
}

TEST_F(MonitorCropRowTest, DragUpdatesTheStateInMemoryAndSavesOnlyAtRelease) {
  QDir().mkpath(AppPaths::dataDir());
  writeBytes(file, makeJpeg(2400, 1080));
  if (!runTask(ImageSizeReader::tryReadSize(file))) GTEST_SKIP() << "the image size reader is not merged";
  testing::fieldsOf(state).currentFile = file;
  state.notifyListeners();
  CropPreview* preview = row->preview();
  ASSERT_TRUE(spinUntil([&] { return !preview->showsSpinner(); }));
  const int decodes = preview->decodeCount();
  const QPoint from = preview->rect().center();

  QTest::mousePress(preview, Qt::LeftButton, {}, from);
  // About 500 pixels show the 1920-wide crop, so 30 pixels move the centre by about 0.048 of the
  // 2400-wide picture. The 60 reached next gives about 0.096, still within the limit of 0.1.
  QTest::mouseMove(preview, from + QPoint(30, 0));
  const QPointF moved = state.cropCenter(0);
  EXPECT_GT(moved.x(), 0.5);
  EXPECT_EQ(preview->config().center, moved);  // the preview follows the state
  QTest::mouseMove(preview, from + QPoint(60, 0));
  EXPECT_GT(state.cropCenter(0).x(), moved.x());
  // The centre has already changed in memory twice, yet no state file exists until the button is
  // released.
  EXPECT_FALSE(QFileInfo::exists(AppState::stateFile()));
  EXPECT_EQ(preview->decodeCount(), decodes);

  QTest::mouseRelease(preview, Qt::LeftButton, {}, from + QPoint(60, 0));
  EXPECT_TRUE(QFileInfo::exists(AppState::stateFile()));
  EXPECT_EQ(state.cropCenter(0), preview->config().center);
}

TEST_F(MonitorCropRowTest, ArrowKeysMoveTheCentreAndSaveLikeADragEnd) {
  QDir().mkpath(AppPaths::dataDir());
  writeBytes(file, makeJpeg(2400, 1080));  // wider than 16:9: the frame moves sideways only
  if (!runTask(ImageSizeReader::tryReadSize(file))) GTEST_SKIP() << "the image size reader is not merged";
  testing::fieldsOf(state).currentFile = file;
  state.notifyListeners();
  CropPreview* preview = row->preview();
  ASSERT_TRUE(spinUntil([&] { return !preview->showsSpinner(); }));
  preview->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(preview->hasFocus());

  // A step moves the centre in memory; letting go of the key saves it.
  QTest::keyPress(preview, Qt::Key_Right);
  EXPECT_NEAR(state.cropCenter(0).x(), 0.51, 1e-9);
  EXPECT_FALSE(QFileInfo::exists(AppState::stateFile()));
  QTest::keyRelease(preview, Qt::Key_Right);
  EXPECT_TRUE(QFileInfo::exists(AppState::stateFile()));
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains("0.51"));

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    double x;
  };
  // The frame is 1920 of 2400 wide: its centre stays between 0.4 and 0.6.
  const double low = 1920.0 / 2 / 2400, high = 1 - low;
  // A plain arrow moves by 0.01 and Shift by 0.1, starting from 0.51. Shift+Right would reach 0.61
  // and stops at 0.6, then Left gives 0.59, Shift+Left 0.49, and another would reach 0.39 but
  // stops at 0.4. Up changes nothing, and Home returns to the middle.
  const Step steps[] = {{Qt::Key_Right, Qt::ShiftModifier, 0.6}, {Qt::Key_Left, Qt::NoModifier, 0.59},
                        {Qt::Key_Left, Qt::ShiftModifier, 0.49}, {Qt::Key_Left, Qt::ShiftModifier, low},
                        {Qt::Key_Up, Qt::NoModifier, low},       {Qt::Key_Home, Qt::NoModifier, 0.5},
                        {Qt::Key_Right, Qt::ShiftModifier, 0.6}, {Qt::Key_Right, Qt::ShiftModifier, high}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    // A click is a press and a release, so each step also goes through the save made on release.
    QTest::keyClick(preview, s.key, s.modifiers);
    EXPECT_NEAR(state.cropCenter(0).x(), s.x, 1e-9);
    EXPECT_DOUBLE_EQ(state.cropCenter(0).y(), 0.5) << "the frame cannot move up or down";
  }
  // The last step was saved too.
  AppState reloaded;
  testing::fieldsOf(reloaded).webcams = state.webcams();
  // This second state shares no memory with the first, so the centre it reports can only have come
  // from the saved file.
  reloaded.restoreStateSync();
  EXPECT_NEAR(reloaded.cropCenter(0).x(), high, 1e-9);
}

}  // namespace
}  // namespace quorvel
