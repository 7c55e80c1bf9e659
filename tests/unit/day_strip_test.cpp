// The strip of a place's day on disk, driven by the injected clock: one small copy per five
// minutes over a simulated 30-hour day, the 24-hour window, the place's share of the cache, a
// full disk, a wall clock set back, damaged copies and a link planted in the folder's place.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>
#include <vips/vips8>

#include "app/services/day_strip_store.h"
#include "app/utils/app_paths.h"
#include "imaging/day_imaging.h"
#include "imaging/errors.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const QString kAddress = QStringLiteral("http://127.0.0.1:8080/cam/../live.jpg?x=1");

// The real small copy, made in this process: 900 helper starts would only cost the test time.
QCoro::Task<> makeHere(QString source, QString destination) {
  DayImaging::smallCopyFileSync(source, destination);
  co_return;
}

class DayStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seven pictures that take turns, so each download is a new one, and frames kept three or
    // two downloads apart (or five, around a gap) are never the same picture.
    for (int i = 0; i < 7; ++i) {
      pictures.push_back(home.path() + QStringLiteral("/picture%1.jpg").arg(i));
      testing::writeBytes(pictures.back(), testing::makeSceneJpeg(320 + 16 * i, 180 + 9 * i));
    }
  }
  std::optional<DayFrame> offer(DayStripStore& store, int n) {
    return testing::runTask(store.offer(pictures[size_t(n) % pictures.size()]));
  }
  // Downloads every 120 s for `duration`; returns how many were kept.
  int refreshFor(DayStripStore& store, Duration duration, int& n) {
    int kept = 0;
    for (Duration t{0}; t < duration; t += 120s) {
      if (offer(store, n++)) ++kept;
      scoped.clock.advance(120s);
    }
    return kept;
  }
  static std::set<QString> filesIn(const QString& folder) {
    std::set<QString> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) out.insert(name);
    return out;
  }
  static std::set<QString> namesOf(const std::vector<DayFrame>& frames) {
    std::set<QString> out;
    for (const DayFrame& f : frames) out.insert(f.fileName());
    return out;
  }
  static void expectOrderedOnePerFiveMinutes(const std::vector<DayFrame>& frames) {
    for (size_t i = 1; i < frames.size(); ++i) {
      const auto gap = frames[i].at - frames[i - 1].at;
      EXPECT_GT(gap, 0s) << i;
      // The first download of each five minutes: never two in one, never one skipped.
      EXPECT_NE((frames[i].at.time_since_epoch() / 5min), (frames[i - 1].at.time_since_epoch() / 5min)) << i;
      EXPECT_LE(gap, 6min) << i;
    }
  }

  testing::TempHome home;
  testing::ScopedManualClock scoped;
  std::vector<QString> pictures;
};

TEST_F(DayStripTest, AThirtyHourDayKeepsOnePerFiveMinutesForTheLastTwentyFourHours) {
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget, makeHere);
  int n = 0;
  const int kept = refreshFor(store, 30h, n);
  EXPECT_EQ(kept, 30 * 12);
  const std::vector<DayFrame> frames = store.frames();
  EXPECT_GE(frames.size(), 287u);
  EXPECT_LE(frames.size(), 288u);
  expectOrderedOnePerFiveMinutes(frames);
  const WallTime lastDownload = scoped.clock.now() - 120s;
  EXPECT_GT(frames.front().at, lastDownload - 24h);
  EXPECT_GE(frames.back().at, lastDownload - 5min);
  // What the strip lists is what the folder holds, a folder of the place's own, inside the
  // cache, not named after the address.
  const QString folder = DayStripStore::folderFor(kAddress);
  EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir(AppPaths::dataDir()).filePath(QStringLiteral("day")));
  EXPECT_NE(folder, DayStripStore::folderFor(kAddress + QLatin1Char('2')));
  EXPECT_EQ(filesIn(folder), namesOf(frames));
  for (const DayFrame& f : frames) {
    EXPECT_GT(f.bytes, 0);
    EXPECT_LE(f.bytes, 60 * 1024);
  }
  // Started again, the app reads the same strip back, and a picture readable as it was.
  DayStripStore again(kAddress, DayStripStore::kDefaultBudget, makeHere);
  EXPECT_EQ(again.frames(), frames);
  EXPECT_TRUE(again.read(frames.back()).has_value());
  EXPECT_FALSE(again.takeNotice().has_value());
}

TEST_F(DayStripTest, TheSamePictureAgainAddsNothing) {
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget, makeHere);
  ASSERT_TRUE(testing::runTask(store.offer(pictures[0])));
  scoped.clock.advance(10min);
  EXPECT_FALSE(testing::runTask(store.offer(pictures[0])));
  EXPECT_TRUE(testing::runTask(store.offer(pictures[1])));
  // Not a picture at all, or no file: nothing kept, nothing thrown.
  scoped.clock.advance(10min);
  const QString junk = home.path() + QStringLiteral("/junk.jpg");
  testing::writeBytes(junk, "not a picture");
  EXPECT_FALSE(testing::runTask(store.offer(junk)));
  EXPECT_FALSE(testing::runTask(store.offer(home.path() + QStringLiteral("/absent.jpg"))));
  EXPECT_EQ(store.frames().size(), 2u);
  EXPECT_EQ(filesIn(DayStripStore::folderFor(kAddress)).size(), 2u);
}

TEST_F(DayStripTest, OverItsShareTheOldestGoFirstAndItIsSaidOnce) {
  DayStripStore probe(QStringLiteral("probe"), DayStripStore::kDefaultBudget, makeHere);
  const qint64 typical = testing::runTask(probe.offer(pictures[2]))->bytes;
  DayStripStore store(kAddress, typical * 10, makeHere);
  int n = 0;
  refreshFor(store, 3h, n);
  const std::vector<DayFrame> frames = store.frames();
  qint64 total = 0;
  for (const DayFrame& f : frames) total += f.bytes;
  EXPECT_LE(total, typical * 10);
  EXPECT_GE(frames.size(), 9u);
  EXPECT_GE(frames.back().at, scoped.clock.now() - 5min);  // the newest stay
  expectOrderedOnePerFiveMinutes(frames);
  EXPECT_EQ(filesIn(DayStripStore::folderFor(kAddress)), namesOf(frames));
  EXPECT_TRUE(store.takeNotice().has_value());
  EXPECT_FALSE(store.takeNotice().has_value());
}

TEST_F(DayStripTest, AFullDiskDropsTheOldestUntilTheNewOneFits) {
  int failuresLeft = 0;
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget,
                      [&failuresLeft](QString source, QString destination) -> QCoro::Task<> {
                        if (failuresLeft > 0) {
                          --failuresLeft;
                          throw FileSystemError(QStringLiteral("No space left on device"), destination);
                        }
                        return makeHere(source, destination);
                      });
  int n = 0;
  refreshFor(store, 1h, n);
  const std::vector<DayFrame> before = store.frames();
  ASSERT_EQ(before.size(), 12u);
  failuresLeft = 2;
  const auto kept = offer(store, n++);
  ASSERT_TRUE(kept.has_value());
  const std::vector<DayFrame> after = store.frames();
  ASSERT_EQ(after.size(), 11u);
  EXPECT_EQ(after.front(), before[2]);
  EXPECT_EQ(after.back(), *kept);
  EXPECT_EQ(filesIn(DayStripStore::folderFor(kAddress)), namesOf(after));
  EXPECT_TRUE(store.takeNotice().has_value());
}

TEST_F(DayStripTest, AWallClockSetBackNeitherReordersNorDoublesNorLosesFrames) {
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget, makeHere);
  int n = 0;
  refreshFor(store, 2h, n);
  const std::vector<DayFrame> before = store.frames();
  scoped.clock.jumpWallClock(-90min);
  refreshFor(store, 1h, n);
  // Then forward past where it was, as after a long sleep (the monotonic clock stood still).
  scoped.clock.jumpWallClock(6h);
  refreshFor(store, 1h, n);
  const std::vector<DayFrame> frames = store.frames();
  ASSERT_GE(frames.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), frames.begin()));
  // Two hours, one hour after the jump back, one after the sleep: twelve frames an hour.
  EXPECT_EQ(frames.size(), 48u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].at, frames[i - 1].at) << i;
  EXPECT_EQ(namesOf(frames).size(), frames.size());
  EXPECT_EQ(filesIn(DayStripStore::folderFor(kAddress)), namesOf(frames));
}

TEST_F(DayStripTest, ADamagedSmallCopyIsAGapAndTheStripGoesOn) {
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget, makeHere);
  int n = 0;
  refreshFor(store, 30min, n);
  std::vector<DayFrame> frames = store.frames();
  ASSERT_EQ(frames.size(), 6u);
  const QString cut = store.pathOf(frames[2]);
  const QByteArray whole = testing::readFileBytes(cut);
  testing::writeBytes(cut, whole.left(whole.size() / 2));
  QFile::remove(store.pathOf(frames[4]));
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(store.read(frames[i]).has_value(), i != 2 && i != 4) << i;
  EXPECT_TRUE(offer(store, n++).has_value());
  // Files that are no frame of ours are left alone and not listed.
  testing::writeBytes(DayStripStore::folderFor(kAddress) + QStringLiteral("/notes.jpg"), "x");
  DayStripStore again(kAddress, DayStripStore::kDefaultBudget, makeHere);
  EXPECT_EQ(again.frames().size(), 6u);  // the removed one is gone, the cut one a gap

  // The cache emptied while the app runs: the strip starts again with the next picture.
  ASSERT_TRUE(QDir(DayStripStore::rootFolder()).removeRecursively());
  scoped.clock.advance(5min);
  EXPECT_TRUE(offer(again, n++).has_value());
  EXPECT_EQ(again.frames().size(), 1u);
  EXPECT_EQ(filesIn(DayStripStore::folderFor(kAddress)), namesOf(again.frames()));
}

TEST_F(DayStripTest, ALinkInTheFolderPlaceIsRefusedAndNothingIsWrittenThrough) {
  const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir().mkpath(DayStripStore::rootFolder()));
  ASSERT_TRUE(QFile::link(elsewhere, DayStripStore::folderFor(kAddress)));
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget, makeHere);
  EXPECT_THROW(testing::runTask(store.offer(pictures[0])), FileSystemError);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(DayStripTest, TheDaySavedAsATimeLapseLeavesTheGapsOut) {
  DayStripStore store(kAddress, DayStripStore::kDefaultBudget, makeHere);
  int n = 0;
  refreshFor(store, 30min, n);
  const std::vector<DayFrame> frames = store.frames();
  ASSERT_EQ(frames.size(), 6u);
  testing::writeBytes(store.pathOf(frames[1]), "damaged");
  const QString out =
      home.path() + QStringLiteral("/saved/") +
      DayStripStore::timeLapseName(QStringLiteral("Place"), QDate(2027, 1, 4), DayImaging::LapseFormat::webp);
  int last = -1;
  const int written = testing::runTask(
      store.saveTimeLapse(out, DayImaging::LapseFormat::webp, [&last](int p) { last = p; }), std::chrono::seconds(60));
  EXPECT_EQ(written, 5);
  EXPECT_EQ(last, 100);
  const vips::VImage all =
      vips::VImage::new_from_file(out.toLocal8Bit().constData(), vips::VImage::option()->set("n", -1));
  EXPECT_EQ(all.get_int("n-pages"), 5);
  EXPECT_EQ(all.width(), 640);

  DayStripStore empty(QStringLiteral("http://127.0.0.1/empty.jpg"), DayStripStore::kDefaultBudget, makeHere);
  EXPECT_THROW(testing::runTask(empty.saveTimeLapse(out + QStringLiteral("2"), DayImaging::LapseFormat::gif)),
               ArgumentError);
}

TEST_F(DayStripTest, PlacesNoLongerShownKeepNothingPastTheirDay) {
  DayStripStore old(kAddress, DayStripStore::kDefaultBudget, makeHere);
  DayStripStore recent(QStringLiteral("http://127.0.0.1/recent.jpg"), DayStripStore::kDefaultBudget, makeHere);
  int n = 0;
  refreshFor(old, 30min, n);
  scoped.clock.advance(20h);
  refreshFor(recent, 30min, n);
  const std::vector<DayFrame> kept = recent.frames();
  // Something not ours in the cache's day folder: a link to a folder elsewhere.
  const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
  testing::writeBytes(elsewhere + QStringLiteral("/1-ab.jpg"), "not ours");
  ASSERT_TRUE(QFile::link(elsewhere, DayStripStore::rootFolder() + QStringLiteral("/link")));

  scoped.clock.advance(4h);
  EXPECT_EQ(DayStripStore::sweep(scoped.clock.now()), 6);
  EXPECT_FALSE(QFileInfo::exists(DayStripStore::folderFor(kAddress)));
  EXPECT_EQ(filesIn(DayStripStore::folderFor(QStringLiteral("http://127.0.0.1/recent.jpg"))), namesOf(kept));
  EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/1-ab.jpg")));
}

TEST(DayStripNames, ATimeLapseIsNamedByThePlaceAndTheDateSafely) {
  const QDate day(2027, 1, 4);
  struct Case {
    QString place;
    DayImaging::LapseFormat format;
    QString name;
  };
  const Case cases[] = {
      {QStringLiteral("Zürich Hauptbahnhof"), DayImaging::LapseFormat::webp,
       QStringLiteral("Zürich Hauptbahnhof 2027-01-04.webp")},
      {QStringLiteral("../etc/passwd"), DayImaging::LapseFormat::gif, QStringLiteral("etc passwd 2027-01-04.gif")},
      {QStringLiteral("A: \"B\" <C>|D?\t\nE"), DayImaging::LapseFormat::webp,
       QStringLiteral("A B C D E 2027-01-04.webp")},
      {QStringLiteral("  /// "), DayImaging::LapseFormat::webp, QStringLiteral("Webcam 2027-01-04.webp")},
      {QString(200, QLatin1Char('x')), DayImaging::LapseFormat::gif, QString(80, QLatin1Char('x')) + " 2027-01-04.gif"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DayStripStore::timeLapseName(c.place, day, c.format), c.name) << c.place.toStdString();
}

}  // namespace
}  // namespace quorvel
