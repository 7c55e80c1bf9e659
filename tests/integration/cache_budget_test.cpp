// What the app keeps of places, held to one budget over real files in a temporary HOME
// (small files and a small budget stand for 256 MiB): what goes first, what stays, and what
// a removed place leaves behind.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/services/image_cache.h"
#include "app/services/own_catalogue.h"
#include "app/utils/app_paths.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kKiB = 1024;

QString aiResult(const Webcam& w) {
  return AppPaths::join(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")),
                        w.fileName() + QStringLiteral("-fill-m0.jpg"));
}

void put(const QString& path, qint64 bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  testing::writeBytes(path, QByteArray(int(bytes), 'x'));
}

TEST(CacheBudget, PastTheBudgetGoneThenUnseenThenFavouritesGoTheChosenPlaceAndOtherFilesStay) {
  testing::TempHome home;
  testing::ScopedManualClock clock;
  AppState state;
  for (int i = 0; i < 8; ++i)
    testing::fieldsOf(state).webcams.append(
        Webcam{QStringLiteral("Place %1").arg(i), QStringLiteral("http://127.0.0.1:9/p%1.jpg").arg(i)});
  testing::fieldsOf(state).selectedIndex = 0;
  state.setFavourite(state.webcams()[1].uri, true);
  for (const Webcam& w : state.webcams()) put(ImageCache::fileFor(w), 10 * kKiB);
  put(AppState::daylightFile(state.webcams()[0]), 2 * kKiB);
  put(AppState::daylightFile(state.webcams()[2]), 2 * kKiB);
  put(aiResult(state.webcams()[3]), 4 * kKiB);
  // A place the catalogue lost (its validators still name its copy), a daylight picture no
  // place claims, and files that are not pictures of places.
  put(AppPaths::join(AppPaths::dataDir(), QStringLiteral("gone.jpg")), 10 * kKiB);
  testing::writeBytes(ImageCache::validatorsFile(),
                      R"({"http://127.0.0.1:9/gone.jpg":{"file":"gone.jpg","sha1":"00"}})");
  put(AppPaths::join(AppPaths::join(AppPaths::dataDir(), QStringLiteral("daylight")), QStringLiteral("old.jpg")),
      2 * kKiB);
  put(AppState::croppedFile(), 50 * kKiB);
  // Seen in this order, the earliest first.
  for (int i : {5, 2, 7, 3, 4, 6, 1}) {
    state.setPlacesSeen(AppState::SeenBy::list, {i});
    clock.clock.advance(1s);
  }
  state.setPlacesSeen(AppState::SeenBy::list, {});

  const auto kept = [&](int i) { return QFileInfo::exists(ImageCache::fileFor(state.webcams()[i])); };
  struct Step {
    qint64 budget;
    qint64 after;
    QList<int> keptPlaces;
  } steps[] = {
      // 100 KiB: the lost place and the stray daylight picture, then 5, 2 (with its daylight)
      // and 7.
      {60 * kKiB, 56 * kKiB, {0, 1, 3, 4, 6}},
      // 3 (with its AI result), 4, 6, and then the favourite; the chosen place stays, with its
      // daylight picture.
      {15 * kKiB, 12 * kKiB, {0}},
      {0, 12 * kKiB, {0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.budget);
    EXPECT_EQ(state.enforceCacheBudget(s.budget), s.after);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kept(i), s.keptPlaces.contains(i)) << "place " << i;
    EXPECT_FALSE(ImageCache::recordedFiles().contains(QStringLiteral("http://127.0.0.1:9/gone.jpg")));
    EXPECT_FALSE(QFileInfo::exists(AppState::daylightFile(state.webcams()[2])));
    EXPECT_TRUE(QFileInfo::exists(AppState::daylightFile(state.webcams()[0])));
    EXPECT_EQ(QFileInfo::exists(aiResult(state.webcams()[3])), s.keptPlaces.contains(3));
    EXPECT_TRUE(QFileInfo::exists(AppState::croppedFile()));
  }
}

// The days of small copies count in the budget: a place's day goes before its picture and
// before anything of a favourite, the oldest day first; the chosen place keeps its day; a day
// dropped is said once.
TEST(CacheBudget, TheDaysOfSmallCopiesCountAndTheOldestDayGoesFirst) {
  testing::TempHome home;
  testing::ScopedManualClock clock;
  AppState state;
  for (int i = 0; i < 4; ++i)
    testing::fieldsOf(state).webcams.append(
        Webcam{QStringLiteral("Place %1").arg(i), QStringLiteral("http://127.0.0.1:9/p%1.jpg").arg(i)});
  testing::fieldsOf(state).selectedIndex = 0;
  state.setFavourite(state.webcams()[3].uri, true);
  for (const Webcam& w : state.webcams()) put(ImageCache::fileFor(w), 10 * kKiB);
  // Each place's day: ten small copies of 2 KiB, place 2's newest picture older than place 1's;
  // and a day of a place no longer in the list.
  const auto day = [&](const QString& uri, int minutesAgo) {
    for (int f = 0; f < 10; ++f) {
      const DayFrame frame{clock.clock.now() - std::chrono::minutes(minutesAgo + 5 * (10 - f)), QByteArray::number(f),
                           0};
      const QString path = AppPaths::join(DayStripStore::folderFor(uri), frame.fileName());
      put(path, 2 * kKiB);
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      file.setFileTime(QDateTime::fromMSecsSinceEpoch(
                           std::chrono::duration_cast<std::chrono::milliseconds>(frame.at.time_since_epoch()).count()),
                       QFileDevice::FileModificationTime);
    }
  };
  for (int i = 0; i < 4; ++i) day(state.webcams()[i].uri, i == 2 ? 600 : 60);
  day(QStringLiteral("http://127.0.0.1:9/gone.jpg"), 30);
  const auto hasDay = [&](const QString& uri) { return QDir(DayStripStore::folderFor(uri)).exists(); };
  const auto hasPicture = [&](int i) { return QFileInfo::exists(ImageCache::fileFor(state.webcams()[i])); };
  EXPECT_EQ(state.enforceCacheBudget(1024 * kKiB), 140 * kKiB);  // under the budget: nothing goes
  EXPECT_EQ(state.dayStrip(state.webcams()[2].uri).frames().size(), 10u);

  // The gone place's day, then place 2's (the older), then place 1's: the pictures stay.
  EXPECT_EQ(state.enforceCacheBudget(100 * kKiB), 100 * kKiB);
  EXPECT_FALSE(hasDay(QStringLiteral("http://127.0.0.1:9/gone.jpg")));
  EXPECT_FALSE(hasDay(state.webcams()[2].uri));
  EXPECT_TRUE(hasDay(state.webcams()[1].uri));
  EXPECT_TRUE(hasPicture(2));
  EXPECT_EQ(state.status(), QStringLiteral("The cache was full: today's pictures of Place 2 were dropped"));
  // The store of a dropped day reads its folder anew: an empty strip.
  EXPECT_TRUE(state.dayStrip(state.webcams()[2].uri).frames().empty());

  EXPECT_EQ(state.enforceCacheBudget(80 * kKiB), 80 * kKiB);
  EXPECT_FALSE(hasDay(state.webcams()[1].uri));
  EXPECT_TRUE(hasPicture(1));
  EXPECT_TRUE(hasDay(state.webcams()[3].uri));  // a favourite's day outlasts other places' pictures
  testing::fieldsOf(state).status.clear();
  // Then the pictures of the others, and the favourite's day before its picture; the chosen
  // place keeps both.
  EXPECT_EQ(state.enforceCacheBudget(45 * kKiB), 40 * kKiB);
  EXPECT_FALSE(hasPicture(1));
  EXPECT_FALSE(hasPicture(2));
  EXPECT_FALSE(hasDay(state.webcams()[3].uri));
  EXPECT_TRUE(hasPicture(3));
  EXPECT_TRUE(hasDay(state.webcams()[0].uri));
  EXPECT_TRUE(hasPicture(0));
  EXPECT_TRUE(state.status().isEmpty());  // said once
}

// A cache far past its budget (a long list cut short) is emptied over several turns of the
// event loop, so that no turn stalls the window.
TEST(CacheBudget, ACacheFarPastItsBudgetIsEmptiedOverSeveralPasses) {
  testing::TempHome home;
  testing::ScopedManualClock clock;
  AppState state;
  const int places = AppState::kEvictionsPerPass * 2 + 100;
  for (int i = 0; i < places; ++i) {
    testing::fieldsOf(state).webcams.append(Webcam{QString(), QStringLiteral("http://127.0.0.1:9/p%1.jpg").arg(i)});
    put(ImageCache::fileFor(state.webcams().last()), kKiB);
  }
  qint64 kept = state.enforceCacheBudget(10 * kKiB);
  EXPECT_EQ(kept, (places - AppState::kEvictionsPerPass) * kKiB);
  for (int pass = 0; pass < 2; ++pass) clock.clock.advance(1ms);
  const qint64 left = QDir(AppPaths::dataDir()).entryList(QDir::Files).size() * kKiB;
  EXPECT_EQ(left, 10 * kKiB);
}

TEST(CacheBudget, ARemovedPlaceTakesItsPictureAiResultDaylightPictureAndValidatorsWithIt) {
  testing::TempHome home;
  AppState state;
  const Webcam mine{QStringLiteral("Mine"), QStringLiteral("http://127.0.0.1:9/mine.jpg")};
  const Webcam other{QStringLiteral("Other"), QStringLiteral("http://127.0.0.1:9/other.jpg")};
  ASSERT_EQ(state.addOwnWebcam(other), std::nullopt);
  ASSERT_EQ(state.addOwnWebcam(mine), std::nullopt);
  const Webcam placed = state.webcams()[state.indexOfUri(mine.uri)];
  const QStringList files{ImageCache::fileFor(placed), aiResult(placed), AppState::daylightFile(placed)};
  for (const QString& f : files) put(f, kKiB);
  put(ImageCache::fileFor(other), kKiB);
  testing::writeBytes(ImageCache::validatorsFile(),
                      QStringLiteral(R"({"%1":{"file":"%2","sha1":"00"}})").arg(mine.uri, placed.fileName()).toUtf8());

  ASSERT_EQ(state.removeOwnWebcam(mine.uri), std::nullopt);
  for (const QString& f : files) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
  EXPECT_TRUE(ImageCache::recordedFiles().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(ImageCache::fileFor(other)));
}

}  // namespace
}  // namespace quorvel
