// The day's strip as a user meets it: arrow keys, Home and End, the wheel, a click on the band,
// and Play at ten pictures a second in virtual time, paused by any input.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "app/widgets/day_strip_bar.h"
#include "tests/support/manual_clock.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class DayStripBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const WallTime end = scoped.clock.now();
    std::vector<DayFrame> frames;
    std::vector<QString> files;
    // Six pictures over the last five hours, one each hour.
    for (int i = 0; i < 6; ++i) {
      frames.push_back(DayFrame{end - std::chrono::hours(5 - i), QByteArray::number(i), 1000});
      files.push_back(QStringLiteral("/day/%1.jpg").arg(i));
    }
    bar.setFrames(frames, files, end);
    bar.resize(600, 28);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.setFocus();
  }
  // The last file the strip chose ("" for live).
  QString lastChosen() const { return spy.isEmpty() ? QStringLiteral("(none)") : spy.last().at(0).toString(); }
  void wheel(int dy) {
    QWheelEvent e(QPointF(300, 14), bar.mapToGlobal(QPointF(300, 14)), {}, QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&bar, &e);
  }

  testing::ScopedManualClock scoped;
  DayStripBar bar;
  QSignalSpy spy{&bar, &DayStripBar::frameChosen};
};

TEST_F(DayStripBarTest, KeysWheelAndClicksScrubThroughTheDayAndEndGoesBackToLive) {
  struct Step {
    const char* what;
    std::function<void()> input;
    std::optional<int> chosen;
  };
  const Step steps[] = {
      {"Left from live: the newest picture", [&] { QTest::keyClick(&bar, Qt::Key_Left); }, 5},
      {"Left", [&] { QTest::keyClick(&bar, Qt::Key_Left); }, 4},
      {"Home: the first", [&] { QTest::keyClick(&bar, Qt::Key_Home); }, 0},
      {"Left at the first stays", [&] { QTest::keyClick(&bar, Qt::Key_Left); }, 0},
      {"Right", [&] { QTest::keyClick(&bar, Qt::Key_Right); }, 1},
      {"wheel towards the user: later", [&] { wheel(-120); }, 2},
      {"wheel away: earlier", [&] { wheel(120); }, 1},
      {"a click on the band at a picture", [&] { QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.xOf(3), 14)); },
       3},
      {"End: live", [&] { QTest::keyClick(&bar, Qt::Key_End); }, std::nullopt},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.input();
    EXPECT_EQ(bar.chosen(), s.chosen);
    EXPECT_EQ(lastChosen(), s.chosen ? QStringLiteral("/day/%1.jpg").arg(*s.chosen) : QString());
  }
  // Right at the newest picture goes back to live too.
  QTest::keyClick(&bar, Qt::Key_Left);
  QTest::keyClick(&bar, Qt::Key_Right);
  EXPECT_EQ(bar.chosen(), std::nullopt);
}

TEST_F(DayStripBarTest, PlayRunsTenPicturesASecondLoopingUntilAnyInput) {
  QTest::keyClick(&bar, Qt::Key_Space);
  ASSERT_TRUE(bar.playing());
  scoped.clock.advance(100ms);
  EXPECT_EQ(bar.chosen(), 0);
  scoped.clock.advance(500ms);
  EXPECT_EQ(bar.chosen(), 5);
  scoped.clock.advance(100ms);
  EXPECT_EQ(bar.chosen(), 0);  // loops
  scoped.clock.advance(1s);    // ten more
  EXPECT_EQ(bar.chosen(), 4);
  QTest::keyClick(&bar, Qt::Key_Left);
  EXPECT_FALSE(bar.playing());
  EXPECT_EQ(bar.chosen(), 3);
  scoped.clock.advance(1s);
  EXPECT_EQ(bar.chosen(), 3);
  EXPECT_EQ(scoped.clock.pendingTimers(), 0);

  // The button at the left plays and pauses too.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(12, 14));
  EXPECT_TRUE(bar.playing());
  scoped.clock.advance(100ms);
  EXPECT_EQ(bar.chosen(), 4);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(12, 14));
  EXPECT_FALSE(bar.playing());

  // A new strip without the shown picture goes back to live and stops.
  bar.play();
  scoped.clock.advance(100ms);
  bar.setFrames({}, {}, scoped.clock.now());
  EXPECT_FALSE(bar.playing());
  EXPECT_EQ(bar.chosen(), std::nullopt);
  EXPECT_EQ(lastChosen(), QString());
}

}  // namespace
}  // namespace quorvel
