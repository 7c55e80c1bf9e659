// "Save today as…" as a user meets it: the name carries the place and the date and follows the
// format; Save writes the day through the real imaging helper as an animation of all its
// pictures, with the progress bar; Stop during the run writes nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <vips/vips8>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "app/widgets/save_day_dialog.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;

// Saves a prepared day of thirty small pictures through the real dialog and checks the offered
// name, the written animation and what Stop leaves behind. SetUp writes the pictures into the
// folder and under the names the day store uses, timed by a manual clock, so the dialog finds them
// as if they had been collected. Save starts a run that goes on in the background; the tests wait
// until running() turns false, then read the message and the file.
class SaveDayDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(AppPaths::configDir());
    testing::fieldsOf(state).webcams = {Webcam{"Bergen harbour, Norway", uri}};
    // The day's small copies as the store names them, five minutes apart, written here.
    const QString folder = DayStripStore::folderFor(uri);
    QDir().mkpath(folder);
    for (int i = 0; i < kFrames; ++i) {
      // The sizes grow from 560×315 to 676×373, so no picture can be dropped as a repeat of
      // another.
      const QByteArray jpeg = testing::makeSceneJpeg(560 + 4 * i, 315 + 2 * i);  // no two alike
      // Counted back from the clock's now: the first picture is thirty spacings old and the last
      // is one, so they are in order of time and none lies in the future.
      const DayFrame f{scoped.clock.now() - (kFrames - i) * DayStrip::kSpacing, QByteArray::number(1000 + i), 0};
      testing::writeBytes(QDir(folder).filePath(f.fileName()), jpeg);
    }
  }
  // Asks libvips for all pages with n = -1 and reads the page count it found in the file, which
  // for an animation is its number of frames.
  static int pagesOf(const QString& file) {
    const vips::VImage all =
        vips::VImage::new_from_file(file.toLocal8Bit().constData(), vips::VImage::option()->set("n", -1));
    return all.get_int("n-pages");
  }

  static constexpr int kFrames = 30;
  const QString uri = QStringLiteral("http://h/bergen.jpg");
  // Declared before the state, so the temporary home and the manual clock are in place when the
  // state is built and still there when it is destroyed.
  testing::TempHome home;
  testing::ScopedManualClock scoped;
  AppState state;
};

TEST_F(SaveDayDialogTest, TheDayIsSavedAsAnAnimationNamedByThePlaceAndTheDate) {
  SaveDayDialog dialog(state, uri, state.webcams()[0].label());
  dialog.show();
  // The manual clock's time as a local date, so the expected name does not depend on the day the
  // test runs.
  const QDate date =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(scoped.clock.now().time_since_epoch()).count())
          .date();
  EXPECT_EQ(dialog.fileField()->text(),
            QDir(SaveDayDialog::defaultFolder())
                .filePath(DayStripStore::timeLapseName("Bergen harbour, Norway", date, DayImaging::LapseFormat::webp)));
  // The expected path above comes from the app's own naming function, so the place and the date
  // are checked here as plain text too.
  EXPECT_TRUE(QFileInfo(dialog.fileField()->text()).fileName().startsWith(QStringLiteral("Bergen harbour")));
  EXPECT_TRUE(dialog.fileField()->text().endsWith(date.toString(Qt::ISODate) + QStringLiteral(".webp")));
  dialog.formatBox()->setCurrentIndex(1);
  EXPECT_TRUE(dialog.fileField()->text().endsWith(QStringLiteral(".gif")));

  for (const char* name : {"day.gif", "day.webp"}) {
    SCOPED_TRACE(name);
    const bool gif = QString::fromLatin1(name).endsWith(QStringLiteral(".gif"));
    // The format is chosen before the path is typed, because changing it rewrites the ending in
    // the field.
    dialog.formatBox()->setCurrentIndex(gif ? 1 : 0);
    const QString out = home.path() + QLatin1Char('/') + QLatin1String(name);
    dialog.fileField()->setText(out);
    int highest = 0;
    // Connected before the click so that no early value is missed, and disconnected after the run
    // because the lambda refers to a variable of this round of the loop.
    const auto c = QObject::connect(dialog.progressBar(), &QProgressBar::valueChanged,
                                    [&](int v) { highest = std::max(highest, v); });
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(dialog.fileField()->isEnabled());
    // Real time, not the manual clock: the helper has thirty pictures to encode.
    ASSERT_TRUE(spinUntil([&] { return !dialog.running(); }, 60s));
    QObject::disconnect(c);
    EXPECT_EQ(highest, 100);
    ASSERT_TRUE(QFileInfo::exists(out)) << dialog.message()->text().toStdString();
    EXPECT_EQ(pagesOf(out), kFrames);
    EXPECT_EQ(dialog.message()->text(), QStringLiteral("Saved %1 pictures to %2.").arg(kFrames).arg(out));
    // Ready for another.
    dialog.saveButton()->show();
  }
}

TEST_F(SaveDayDialogTest, StopDuringTheRunWritesNothingAndAMissingFolderIsSaid) {
  SaveDayDialog dialog(state, uri, state.webcams()[0].label());
  dialog.show();
  dialog.fileField()->setText(home.path() + QStringLiteral("/no such folder/day.webp"));
  QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
  // Refused before a run begins, so there is nothing to wait for.
  EXPECT_FALSE(dialog.running());
  EXPECT_TRUE(dialog.message()->text().startsWith(QStringLiteral("The folder")))
      << dialog.message()->text().toStdString();

  // A name without the format's ending gets it.
  const QString out = home.path() + QStringLiteral("/day");
  dialog.fileField()->setText(out);
  // Stopped as soon as the helper says it has begun.
  QObject::connect(dialog.progressBar(), &QProgressBar::valueChanged, &dialog, [&](int v) {
    // A value of 0 is just the bar being reset. The check on running() keeps later values from
    // pressing the button again once the run has ended.
    if (v > 0 && dialog.running()) QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
  });
  QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(dialog.running());
  // WebP is the format at index 0, which this test leaves chosen. The field shows the completed
  // name as soon as the run starts.
  EXPECT_EQ(dialog.fileField()->text(), out + QStringLiteral(".webp"));
  ASSERT_TRUE(spinUntil([&] { return !dialog.running(); }, 60s));
  EXPECT_EQ(dialog.message()->text(), QStringLiteral("Stopped; nothing was saved."));
  EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral(".webp")));
  EXPECT_TRUE(dialog.isVisible());  // Stop stops; the dialog stays until closed
  EXPECT_TRUE(dialog.saveButton()->isEnabled());
}

}  // namespace
}  // namespace quorvel
