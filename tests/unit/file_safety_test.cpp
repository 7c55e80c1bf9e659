// The app's own folders against planted links, a permissive umask and the left-overs of a
// killed write: links are replaced rather than written through, folders are owner-only and
// files owner-only, and temporary files go at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "app/providers/app_state.h"
#include "app/services/settings_service.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::TempHome;

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// permission bits together with setuid, setgid and sticky, so a stray special bit also fails a
// comparison.
mode_t modeOf(const QString& path) {
  struct stat st;
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it is put back on leaving the scope. The tests
// declare it before TempHome, which makes it cover everything created in that home.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct Writer {
  const char* name;
  // A function and not a string, so that the path is worked out when asked for, under the home
  // folder in force at that time.
  std::function<QString()> target;
  std::function<void()> write;
};

// The app's ways of writing a file, so that each test can put all of them through the same checks.
// The lambda captures the picture's path by value, because it outlives this call.
std::vector<Writer> writers(const QString& picture) {
  return {
      {"settings", [] { return AppPaths::settingsFile(); }, [] { AppSettings().saveSync(); }},
      {"state", [] { return AppState::stateFile(); }, [] { AppState().saveState(); }},
      {"wallpaper copy", [] { return AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper.jpg")); },
       [picture] { WallpaperService::copyIntoDataDir(picture); }},
      {"cache file", [] { return AppPaths::join(AppPaths::dataDir(), QStringLiteral("cam.jpg")); },
       [] { writeFileAtomically(AppPaths::join(AppPaths::dataDir(), QStringLiteral("cam.jpg")), "picture"); }},
  };
}

TEST(FileSafety, APlantedLinkIsReplacedNeverWrittenThrough) {
  TempHome home;
  const QString picture = home.path() + QStringLiteral("/in.jpg");
  testing::writeBytes(picture, "picture");
  ensureDirectory(AppPaths::configDir());
  ensureDirectory(AppPaths::dataDir());
  for (const Writer& w : writers(picture)) {
    const QString outside = home.path() + QStringLiteral("/outside-") + QString::fromLatin1(w.name);
    testing::writeBytes(outside, "not yours");
    // QFile::link fails if something already has the link's name, so the folders must exist by now
    // but none of the target files.
    ASSERT_TRUE(QFile::link(outside, w.target())) << w.name;
    w.write();
    // The three checks belong together: the outside file is unchanged, the link itself is gone,
    // and a real file with content stands in its place.
    EXPECT_EQ(testing::readFileBytes(outside), QByteArray("not yours")) << w.name;
    EXPECT_FALSE(QFileInfo(w.target()).isSymLink()) << w.name;
    EXPECT_FALSE(testing::readFileBytes(w.target()).isEmpty()) << w.name;
  }
}

TEST(FileSafety, FoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 the system removes no permission bits, so the modes seen below are the ones
  // the code itself asked for or set.
  const ScopedUmask permissive(0);
  TempHome home;
  const QString picture = home.path() + QStringLiteral("/in.jpg");
  testing::writeBytes(picture, "picture");
  AppSettings::loadSync();  // creates the configuration folder
  ensureDirectory(AppPaths::dataDir());
  for (const QString& dir : {AppPaths::configDir(), AppPaths::dataDir(), home.path() + QStringLiteral("/.config"),
                             home.path() + QStringLiteral("/.cache")})
    EXPECT_EQ(modeOf(dir), mode_t(0700)) << dir.toStdString();
  for (const Writer& w : writers(picture)) {
    w.write();
    EXPECT_EQ(modeOf(w.target()), mode_t(0600)) << w.name;
  }
  // The "ai" folder does not exist yet, so this write creates it on the way, and it must be as
  // private as the others.
  writeFileAtomically(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai/x.jpg")), "ai result");
  EXPECT_EQ(modeOf(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai"))), mode_t(0700));
}

// Folders an older version (or another program) left open to everyone are tightened at
// start, whoever made them; a folder that must not be reached through a link refuses one.
TEST(FileSafety, OwnFoldersLeftOpenAreTightenedAndALinkIsRefusedWhereAsked) {
  const ScopedUmask permissive(0);
  TempHome home;
  for (const QString& dir : {AppPaths::configDir(), AppPaths::dataDir()}) {
    ASSERT_TRUE(QDir().mkpath(dir));
    // An explicit chmod makes the starting mode certain, so the 0700 found later can come only
    // from prepareOwnFolders.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
  }
  AppPaths::prepareOwnFolders();
  for (const QString& dir : {AppPaths::configDir(), AppPaths::dataDir()})
    EXPECT_EQ(modeOf(dir), mode_t(0700)) << dir.toStdString();

  // A fresh HOME: the parents made on the way are owner-only too.
  TempHome fresh;
  AppPaths::prepareOwnFolders();
  for (const QString& dir : {AppPaths::configDir(), AppPaths::dataDir(), fresh.path() + QStringLiteral("/.config"),
                             fresh.path() + QStringLiteral("/.cache")})
    EXPECT_EQ(modeOf(dir), mode_t(0700)) << dir.toStdString();

  const QString elsewhere = fresh.path() + QStringLiteral("/elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  // 0755 differs from the 0700 the app gives its own folders, so a change made through the link
  // would be noticed.
  ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
  const QString tiles = AppPaths::join(AppPaths::dataDir(), QStringLiteral("tiles"));
  ASSERT_TRUE(QFile::link(elsewhere, tiles));
  try {
    // The refusal is by exception, before anything is altered: the link stays a link and its
    // target keeps its mode.
    ensureOwnDirectory(tiles, /*refuseLink=*/true);
    ADD_FAILURE() << "a planted link was followed";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("The folder is a link, which is not followed"));
  }
  // Neither followed nor changed.
  EXPECT_TRUE(QFileInfo(tiles).isSymLink());
  EXPECT_EQ(modeOf(elsewhere), mode_t(0755));
}

// The daylight pictures' folder refuses a link in its place, as the tile cache's does: the
// picture is then not kept, and nothing is written where the link points.
TEST(FileSafety, TheDaylightFolderRefusesAPlantedLink) {
  testing::ScopedManualClock time;  // 08:00 UTC: noon at 60° east
  TempHome home;
  const QString picture = home.path() + QStringLiteral("/in.jpg");
  testing::writeBytes(picture, "picture");
  const Webcam sunny{QStringLiteral("Noon"), QStringLiteral("http://127.0.0.1:9/noon.jpg"), 0.0, 60.0};
  AppState state;
  state.keepIfDaylight(sunny, picture);
  EXPECT_EQ(testing::readFileBytes(AppState::daylightFile(sunny)), QByteArray("picture"));

  TempHome planted;
  const QString elsewhere = planted.path() + QStringLiteral("/elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir().mkpath(AppPaths::dataDir()));
  const QString daylight = QFileInfo(AppState::daylightFile(sunny)).absolutePath();
  ASSERT_TRUE(QFile::link(elsewhere, daylight));
  testing::writeBytes(picture, "picture");
  state.keepIfDaylight(sunny, picture);
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  EXPECT_TRUE(QFileInfo(daylight).isSymLink());
}

// Three entries match and go: two files and a link, which is removed without touching its target.
// The folder stays although its name has the marker, and so does the look-alike, whose name lacks
// the dot before it.
TEST(FileSafety, TemporaryFilesOfAKilledWriteAreRemovedAndNothingElse) {
  TempHome home;
  const QString dir = AppPaths::configDir();
  ensureDirectory(dir);
  const QString outside = home.path() + QStringLiteral("/outside");
  testing::writeBytes(outside, "not yours");
  testing::writeBytes(dir + QStringLiteral("/state.json.quorvel-tmp-k3j4h5g6f7"), "{\"wallpaper");
  testing::writeBytes(dir + QStringLiteral("/settings.toml.quorvel-tmp-a1b2c3d4e5"), "");
  ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/cam.jpg.quorvel-tmp-zzzzzzzzzz")));
  ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/folder.quorvel-tmp-x")));
  testing::writeBytes(dir + QStringLiteral("/state.json"), "{}");
  testing::writeBytes(dir + QStringLiteral("/quorvel-tmp-look-alike"), "kept");

  EXPECT_EQ(removeLeftoverTemporaries(dir), 3);
  // QDir::System adds broken links to the listing, so a link left behind would show even without
  // its target.
  QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  left.sort();
  EXPECT_EQ(left, (QStringList{"folder.quorvel-tmp-x", "quorvel-tmp-look-alike", "state.json"}));
  EXPECT_EQ(testing::readFileBytes(outside), QByteArray("not yours"));
  // A folder that does not exist counts as nothing to remove, not as an error, as on a first
  // start.
  EXPECT_EQ(removeLeftoverTemporaries(home.path() + QStringLiteral("/missing")), 0);
}

TEST(FileSafety, AWriteLeavesNoTemporaryFileBehind) {
  TempHome home;
  const QString target = AppPaths::join(AppPaths::dataDir(), QStringLiteral("cam.jpg"));
  writeFileAtomically(target, "one");
  // The second write replaces an existing file and goes without durability, so both ways of
  // writing are checked for leftovers.
  writeFileAtomically(target, "two", true, std::nullopt, /*durable=*/false);
  EXPECT_EQ(testing::readFileBytes(target), QByteArray("two"));
  EXPECT_EQ(QDir(AppPaths::dataDir()).entryList(QDir::Files), QStringList{"cam.jpg"});
}

}  // namespace
}  // namespace quorvel
