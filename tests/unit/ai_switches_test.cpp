// The two AI switches, their debounce, and what the home screen reads of the AI work.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Fixture around a real AppState with a landscape and a portrait monitor. Tests write fields
// directly to reach a situation, then call the public operations and accessors. run(), queueAt()
// and fail() put jobs straight into the pipeline under the keys that key() builds, so each test
// decides what seems to be running, queued or failed.
class AiSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(AppPaths::configDir());
    testing::fieldsOf(state).monitors = {QSizeF(1920, 1080), QSizeF(1080, 1920)};
    state.addListener([this] { ++notifications; });
  }
  // Empty when nothing has been saved yet.
  QByteArray stateFile() const {
    QFile f(AppState::stateFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A job's key: the variant, the monitor and the place's address.
  QString key(int place, AiVariant v, int monitor) const {
    // The place must already be in the webcam list, since its address is read from there.
    return QStringLiteral("%1:%2:%3").arg(aiVariantText(v)).arg(monitor).arg(state.webcams()[place].uri);
  }
  // Stamps the job with the manual clock's present time, from which the progress test measures.
  // The variant is given apart from the key, so an upsample key needs AiVariant::upsample passed
  // as well.
  void run(const QString& k, AiVariant v = AiVariant::fill) {
    testing::fieldsOf(state).aiPipeline.setJob(k, AiJob{v, {}, 0, true, clock.clock.now(), {}, {}, {}, {}});
  }
  void queueAt(const QString& k, int position) {
    // The job must exist already: the result of the lookup is dereferenced unchecked. A copy is
    // changed and stored back under the same key.
    AiJob job = *state.aiPipeline().job(k);
    job.queuePosition = position;
    testing::fieldsOf(state).aiPipeline.setJob(k, job);
  }
  // Replaces whatever job the key had with a stopped one that carries the failure text. Its
  // variant is fill even under an upsample key, so the error checks below depend on the key alone.
  void fail(const QString& k, const QString& why) {
    testing::fieldsOf(state).aiPipeline.setJob(k, AiJob{AiVariant::fill, {}, 0, false, {}, {}, {}, why, {}});
  }

  // The order matters: the temporary HOME and the clock are in place before the state is built,
  // and the state is destroyed before them.
  testing::TempHome home;
  testing::ScopedManualClock clock;
  AppState state;
  int notifications = 0;
};

// Each row sets both switches, applies one operation and lists the switches afterwards. Turning
// upsample on brings fill with it, and turning fill off takes upsample along. Setting a value
// already held must neither write the file nor notify, even when the pair breaks the rule, as in
// the row that starts with upsample alone and turns fill off.
TEST_F(AiSwitches, UpsampleNeedsFillAndSettingTheSameValueDoesNothing) {
  enum Op { upOn, upOff, fillOn, fillOff };
  struct Case {
    bool up, fill;
    Op op;
    bool upAfter, fillAfter;
    bool changes;
  } cases[] = {
      {false, false, upOn, true, true, true},
      {true, true, fillOff, false, false, true},
      {true, true, upOff, false, true, true},
      {false, false, fillOn, false, true, true},
      {false, true, upOff, false, true, false},
      {true, true, upOn, true, true, false},
      {false, false, fillOff, false, false, false},
      // A restored state may hold upsample without fill; the setters then restore the rule.
      {true, false, fillOff, true, false, false},
      {true, false, fillOn, true, true, true},
  };
  for (const Case& c : cases) {
    // With the old file gone, its existence after the operation shows whether this row saved.
    QFile::remove(AppState::stateFile());
    // Written directly, because the setters could not produce upsample without fill and would
    // count as changes themselves.
    testing::fieldsOf(state).upsampleOn = c.up;
    testing::fieldsOf(state).aspectFillOn = c.fill;
    // A wait left over from the row before would satisfy the debounce check below.
    testing::fieldsOf(state).variantDebounce.reset();
    notifications = 0;
    switch (c.op) {
      case upOn:
        state.setAiUpsample(true);
        break;
      case upOff:
        state.setAiUpsample(false);
        break;
      case fillOn:
        state.setAiAspectFill(true);
        break;
      case fillOff:
        state.setAiAspectFill(false);
        break;
    }
    // The two digits are upsample and fill, then comes the operation's place in Op: "10 op 3" is
    // upsample alone with fill turned off.
    const std::string name = std::to_string(c.up) + std::to_string(c.fill) + " op " + std::to_string(c.op);
    EXPECT_EQ(state.upsampleOn(), c.upAfter) << name;
    EXPECT_EQ(state.aspectFillOn(), c.fillAfter) << name;
    EXPECT_EQ(QFile::exists(AppState::stateFile()), c.changes) << name;
    EXPECT_EQ(notifications > 0, c.changes) << name;
    if (c.changes) {
      EXPECT_TRUE(stateFile().contains(QStringLiteral("\"ai_upsample\":%1,\"ai_aspect_fill\":%2")
                                           .arg(c.upAfter ? "true" : "false", c.fillAfter ? "true" : "false")
                                           .toUtf8()))
          << name << " " << stateFile().toStdString();
      // Work waits for the debounce, which runs only while a switch is on.
      EXPECT_EQ(testing::fieldsOf(state).variantDebounce != nullptr, c.upAfter || c.fillAfter) << name;
    }
  }
}

// The fill switch at 0 s sets a wait that would end at 5 s, and the upsample switch at 4 s moves
// the end to 9 s. The wait is therefore still active at 8.9 s and gone at 9 s.
TEST_F(AiSwitches, EachChangeRestartsTheFiveSecondWait) {
  state.setAiAspectFill(true);
  clock.clock.advance(4s);
  state.setAiUpsample(true);
  clock.clock.advance(4900ms);
  ASSERT_TRUE(testing::fieldsOf(state).variantDebounce && testing::fieldsOf(state).variantDebounce->isActive());
  clock.clock.advance(100ms);
  EXPECT_EQ(testing::fieldsOf(state).variantDebounce, nullptr);  // fired and gone
  // Turning everything off cancels a pending wait and starts none.
  state.setAiUpsample(false);
  // Fill is still on, so turning upsample off is a change that starts a new wait.
  EXPECT_TRUE(testing::fieldsOf(state).variantDebounce && testing::fieldsOf(state).variantDebounce->isActive());
  state.setAiAspectFill(false);
  EXPECT_EQ(testing::fieldsOf(state).variantDebounce, nullptr);
  // Counts active timers on the whole clock, so this also shows that no other timer was left
  // running.
  EXPECT_EQ(clock.clock.pendingTimers(), 0);
}

TEST_F(AiSwitches, AChangeInWallpaperModeReschedulesTheRefresh) {
  testing::fieldsOf(state).wallpaperMode = true;
  state.scheduleNextRefresh(std::chrono::milliseconds(30s));
  clock.clock.advance(10s);
  state.setAiAspectFill(true);
  // The new time counts from the change: 10 s + 120 s puts it 130 s after the start, in place of
  // the earlier schedule.
  EXPECT_EQ(state.nextRefreshAt(), clock.clock.now() + 120s);
}

TEST_F(AiSwitches, WorkErrorsAndQueuePositionOfTheCurrentSelectionAndMonitor) {
  // Fourteen places make index 13 available. Its address ends in "3.jpg" just like that of place
  // 3, so a loose comparison of keys would confuse the two.
  for (int i = 0; i < 14; ++i)
    testing::fieldsOf(state).webcams.append(
        Webcam{QStringLiteral("Place %1").arg(i), QStringLiteral("http://cam.test/%1.jpg").arg(i)});
  testing::fieldsOf(state).selectedIndex = 3;
  testing::fieldsOf(state).monitorIndex = 1;
  testing::fieldsOf(state).upsampleOn = testing::fieldsOf(state).aspectFillOn = true;
  EXPECT_FALSE(state.aiWorking());
  EXPECT_EQ(state.aiQueuePosition(), std::nullopt);

  // Work for another location or monitor is not shown.
  run(key(2, AiVariant::fill, 1));
  run(key(3, AiVariant::fill, 0));
  run(key(13, AiVariant::fill, 1));
  EXPECT_FALSE(state.aiWorking() || state.upsampleWorking() || state.aspectFillWorking());

  // The fill that feeds the upsample: both boxes show work, with the fill's position.
  run(key(3, AiVariant::fill, 1));
  EXPECT_EQ(state.currentGenKey(), key(3, AiVariant::fill, 1));
  EXPECT_TRUE(state.aiWorking() && state.upsampleWorking() && state.aspectFillWorking());
  EXPECT_EQ(state.aiQueuePosition(), std::nullopt);  // before the first poll
  queueAt(key(3, AiVariant::fill, 1), 0);
  EXPECT_EQ(state.aiQueuePosition(), 0);  // running on the server
  queueAt(key(3, AiVariant::fill, 1), 4);
  EXPECT_EQ(state.aiQueuePosition(), 4);
  // The first current key in start order is the one shown.
  run(key(3, AiVariant::upsample, 1), AiVariant::upsample);
  queueAt(key(3, AiVariant::upsample, 1), 1);
  // The upsample reports 1, but the fill started first, so its 4 stays until that job is removed.
  EXPECT_EQ(state.aiQueuePosition(), 4);
  testing::fieldsOf(state).aiPipeline.removeJob(key(3, AiVariant::fill, 1));
  EXPECT_EQ(state.aiQueuePosition(), 1);
  EXPECT_FALSE(state.aspectFillWorking());
  EXPECT_TRUE(state.upsampleWorking());
  testing::fieldsOf(state).upsampleOn = false;
  EXPECT_FALSE(state.upsampleWorking());
  // The switch hides the work on its own box only; the job still runs and counts as AI work.
  EXPECT_TRUE(state.aiWorking());

  // Errors show on their own box while its switch is on.
  fail(key(3, AiVariant::upsample, 1), QStringLiteral("up"));
  fail(key(3, AiVariant::fill, 1), QStringLiteral("fill"));
  // Same place and variant on monitor 0: this text must not show while monitor 1 is selected.
  fail(key(3, AiVariant::fill, 0), QStringLiteral("other monitor"));
  EXPECT_EQ(state.upsampleError(), std::nullopt);  // upsample is off
  EXPECT_EQ(state.aspectFillError(), QStringLiteral("fill"));
  testing::fieldsOf(state).upsampleOn = true;
  EXPECT_EQ(state.upsampleError(), QStringLiteral("up"));
  testing::fieldsOf(state).aspectFillOn = false;
  EXPECT_EQ(state.aspectFillError(), std::nullopt);
}

// Progress is the time since the job started divided by the recorded duration: 30 s of 100 s gives
// 0.3. After 200 s the quotient would be 2, and the cap holds it at 0.95.
TEST_F(AiSwitches, ProgressFollowsTheLastDurationOfTheSameVariantAndStopsAt95Percent) {
  testing::fieldsOf(state).webcams = {Webcam{QStringLiteral("Place 0"), QStringLiteral("http://cam.test/0.jpg")}};
  const QString fill = key(0, AiVariant::fill, 0);
  EXPECT_EQ(state.aiProgress(), std::nullopt);
  run(fill);
  EXPECT_EQ(state.aiProgress(), std::nullopt);  // nothing recorded: no estimate
  testing::fieldsOf(state).aiDurations[AiVariant::upsample] = 50s;
  EXPECT_EQ(state.aiProgress(), std::nullopt);  // only the same variant's duration counts
  testing::fieldsOf(state).aiDurations[AiVariant::fill] = 100s;
  clock.clock.advance(30s);
  EXPECT_DOUBLE_EQ(*state.aiProgress(), 0.3);
  clock.clock.advance(170s);
  EXPECT_DOUBLE_EQ(*state.aiProgress(), 0.95);
  testing::fieldsOf(state).aiDurations[AiVariant::fill] =
      std::chrono::microseconds(999);  // under one whole millisecond
  // 999 microseconds are zero whole milliseconds, which counts as no recorded duration.
  EXPECT_EQ(state.aiProgress(), std::nullopt);
  testing::fieldsOf(state).monitorIndex = 1;  // another monitor: not the current work
  testing::fieldsOf(state).aiDurations[AiVariant::fill] = 100s;
  EXPECT_EQ(state.aiProgress(), std::nullopt);
}

// Without recordings fill counts 180 s and upsample 1500 s, together 1680 s; a switch that is off
// adds nothing.
TEST_F(AiSwitches, CombinedDurationUsesRecordedOrDefaultDurationsOfTheSwitchesThatAreOn) {
  EXPECT_EQ(state.combinedAiDuration(), Duration(0));
  testing::fieldsOf(state).aspectFillOn = true;
  EXPECT_EQ(state.combinedAiDuration(), Duration(180s));
  testing::fieldsOf(state).upsampleOn = true;
  EXPECT_EQ(state.combinedAiDuration(), Duration(1680s));
  testing::fieldsOf(state).aiDurations[AiVariant::upsample] = 1000s;
  testing::fieldsOf(state).aiDurations[AiVariant::fill] = std::chrono::microseconds(90'000'999);
  // 1000 s plus 90.000999 s. The sum keeps its microseconds, while the saved upsample and fill
  // total is cut to whole milliseconds, 1090000, not rounded up to 1090001.
  EXPECT_EQ(state.combinedAiDuration(), Duration(1090'000'999us));
  state.saveState();
  EXPECT_TRUE(stateFile().contains("\"ai_duration_ms\":1090000,")) << stateFile().toStdString();
}

}  // namespace
}  // namespace quorvel
