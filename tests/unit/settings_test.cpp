// The settings file: first-run template, the maps append, reading rules and the saved text.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "app/services/settings_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/build_config.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::TempHome;

// A file that cannot be opened reads as an empty string, so a missing file shows up in the tests
// as a text mismatch.
QString readSettings() {
  QFile f(AppPaths::settingsFile());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A failed ASSERT_TRUE in here returns from this helper only; the calling test records the failure
// and runs on. The text is flushed and the file closed when f goes out of scope, so a load right
// after the call sees all of it.
void writeSettings(const QString& text) {
  QDir().mkpath(AppPaths::configDir());
  QFile f(AppPaths::settingsFile());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.toUtf8());
}

// The expected key comes from the build configuration, so the tests hold whatever key the build
// carries.
QString builtInKey() { return build_config::defaultMapsApiKey(); }

TEST(SettingsFile, FirstRunWritesTheTemplateAndTheMapsTable) {
  TempHome home;
  // Nothing has been written yet: this load creates the file itself.
  const AppSettings s = AppSettings::loadSync();
  EXPECT_EQ(readSettings(),
            "# Quorvel Wallpaper settings.\n\n[comfyui]\n"
            "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
            "server_url = \"http://localhost:8189\"\n\n[maps]\n"
            "# Google Maps JS API key (3D map view).\napi_key = \"" +
                builtInKey() + "\"\n");
  EXPECT_EQ(s, AppSettings());
  // The template has no poll_timeout_minutes line, so 60 is the default at work.
  EXPECT_EQ(s.pollTimeout, 60);
  // It holds an API key: owner only.
  EXPECT_EQ(QFile::permissions(AppPaths::settingsFile()) & 0x0077, 0);
}

TEST(SettingsFile, MapsTableIsAppendedOnce) {
  TempHome home;
  writeSettings("[comfyui]\nserver_url = \"http://gpu:8188\"\n");
  // Called for its effect on the file; the appended table follows the old text after one blank
  // line.
  AppSettings::loadSync();
  const QString once = readSettings();
  EXPECT_EQ(once,
            "[comfyui]\nserver_url = \"http://gpu:8188\"\n\n[maps]\n"
            "# Google Maps JS API key (3D map view).\napi_key = \"" +
                builtInKey() + "\"\n");
  // The second load finds the table that the first one appended and must leave the text as it is.
  AppSettings::loadSync();
  EXPECT_EQ(readSettings(), once);
  // A commented-out "[maps]" counts as present.
  writeSettings("# [maps]\n");
  AppSettings::loadSync();
  EXPECT_EQ(readSettings(), "# [maps]\n");
}

TEST(SettingsFile, AFileThatIsNotUtf8IsNeverRewritten) {
  TempHome home;
  QDir().mkpath(AppPaths::configDir());
  // Latin-1 from an old editor, and no maps table: nothing is appended, the bytes stay.
  const QByteArray bytes(
      "[comfyui]\nserver_url = \"http://k\xfc"
      "che:8188\"\npoll_timeout_minutes = 5\n");
  // Written as raw bytes because writeSettings encodes to UTF-8, which would turn the lone 0xFC
  // into a valid sequence.
  testing::writeBytes(AppPaths::settingsFile(), bytes);
  const AppSettings::Loaded loaded = AppSettings::loadCheckedSync();
  EXPECT_TRUE(loaded.unreadable);
  // The poll time-out of 5 is plain ASCII, yet it is not picked up either: an unreadable file
  // yields the defaults as a whole.
  EXPECT_EQ(loaded.settings, AppSettings());
  EXPECT_EQ(testing::readFileBytes(AppPaths::settingsFile()), bytes);
}

TEST(SettingsFile, ReadingRules) {
  // Each text contains "[maps]", so no load appends a table and only the reading is tested.
  // Strings are trimmed and a blank one counts as absent; a trailing slash in the address stays. A
  // time-out of 0 or -3 gives 60.
  struct {
    const char* text;
    QString url;
    QString key;
    int timeout;
  } cases[] = {
      {"[maps]\n[comfyui]\npoll_timeout_minutes = 5\n", AppSettings::defaultServerUrl(), builtInKey(), 5},
      {"[maps]\n[comfyui]\npoll_timeout_minutes = 0\n", AppSettings::defaultServerUrl(), builtInKey(), 60},
      {"[maps]\n[comfyui]\npoll_timeout_minutes = -3\n", AppSettings::defaultServerUrl(), builtInKey(), 60},
      {"[maps]\n[comfyui]\nserver_url = \"   \"\n", AppSettings::defaultServerUrl(), builtInKey(), 60},
      {"[maps]\n[comfyui]\nserver_url = \"  http://gpu:8188/ \"\n", "http://gpu:8188/", builtInKey(), 60},
      {"[maps]\napi_key = \"  AIzaKEY  \"\n", AppSettings::defaultServerUrl(), "AIzaKEY", 60},
      {"[maps]\napi_key = \"   \"\n", AppSettings::defaultServerUrl(), builtInKey(), 60},
      // Values of another type count as absent.
      {"[maps]\napi_key = 5\n[comfyui]\nserver_url = 8188\npoll_timeout_minutes = \"9\"\n",
       AppSettings::defaultServerUrl(), builtInKey(), 60},
      {"comfyui = 3\n[maps]\n", AppSettings::defaultServerUrl(), builtInKey(), 60},
      // Not TOML: the defaults; the file stays.
      {"[maps]\nthis is = = not toml\n", AppSettings::defaultServerUrl(), builtInKey(), 60},
  };
  for (const auto& c : cases) {
    // A new home for each case, so no settings file carries over from the one before.
    TempHome home;
    writeSettings(QString::fromUtf8(c.text));
    const AppSettings s = AppSettings::loadSync();
    EXPECT_EQ(s.comfyUiServerUrl, c.url) << c.text;
    EXPECT_EQ(s.mapsApiKey, c.key) << c.text;
    EXPECT_EQ(s.pollTimeout, c.timeout) << c.text;
  }
}

TEST(SettingsFile, SaveWritesExactlyTenLinesAndEscapesReadBack) {
  TempHome home;
  writeSettings("[maps]\n# my comment\nextra = 1\n");
  const AppSettings s("http://a\"b\\c", "k\"ey", 7);
  // Saving replaces the whole file: the user's comment and the extra key written above are gone
  // afterwards.
  s.saveSync();
  EXPECT_EQ(readSettings(),
            "# Quorvel Wallpaper settings.\n\n[comfyui]\n"
            "# Qwen Image Edit 2.1 server (AI upsample / aspect-ratio fill).\n"
            "server_url = \"http://a\\\"b\\\\c\"\npoll_timeout_minutes = 7\n\n[maps]\n"
            "# Google Maps JS API key (3D map view).\napi_key = \"k\\\"ey\"\n");
  EXPECT_EQ(AppSettings::loadSync(), s);
  // settings.toml is the only file listed, so the save leaves no other visible file beside it.
  EXPECT_EQ(QDir(AppPaths::configDir()).entryList(QDir::Files), QStringList{"settings.toml"});
}

TEST(SettingsFile, TheWorkflowChoiceIsKeptBesideTheUrlAndReadsBack) {
  TempHome home;
  // The default choice adds no lines at all. A core choice writes the word and its checkpoint, a
  // file choice writes its path as the workflow value; quotes inside either are escaped.
  struct Case {
    WorkflowChoice choice;
    QString lines;  // what follows the poll time-out
  } cases[] = {
      {{}, QString()},
      {{WorkflowChoice::Kind::core, "dream\"shaper.safetensors", {}},
       "\n# Workflow: \"builtin\", \"core\" (core nodes with a checkpoint) or an API-format file.\n"
       "workflow = \"core\"\ncheckpoint = \"dream\\\"shaper.safetensors\""},
      {{WorkflowChoice::Kind::file, {}, "/home/u/My Flows/x \"api\".json"},
       "\n# Workflow: \"builtin\", \"core\" (core nodes with a checkpoint) or an API-format file.\n"
       "workflow = \"/home/u/My Flows/x \\\"api\\\".json\""},
  };
  for (const Case& c : cases) {
    const AppSettings s = AppSettings("http://gpu:8188", "key", 60).withWorkflow(c.choice);
    s.saveSync();
    // The searched text runs from the time-out to the maps header, so anything unexpected between
    // them fails the test, also for the default choice.
    EXPECT_TRUE(
        readSettings().contains(QStringLiteral("poll_timeout_minutes = 60") + c.lines + QStringLiteral("\n\n[maps]")))
        << readSettings().toStdString();
    EXPECT_EQ(AppSettings::loadSync(), s) << c.choice.settingText().toStdString();
    // Other edits keep the choice.
    EXPECT_EQ(s.copyWith(QString("http://other")).workflow, c.choice);
  }
  // A value of another type is as absent: the built-in workflow.
  EXPECT_EQ(AppSettings::parseText("[comfyui]\nworkflow = 3\n").workflow, WorkflowChoice{});
}

TEST(SettingsRecord, CopyWithKeepsThePollTimeout) {
  // 9 differs from the default of 60, so a copy that fell back to the default would be noticed.
  const AppSettings s("u", "k", 9);
  EXPECT_EQ(s.copyWith(QString("v")), AppSettings("v", "k", 9));
  // std::nullopt keeps the old address while the key changes.
  EXPECT_EQ(s.copyWith(std::nullopt, QString("z")), AppSettings("u", "z", 9));
}

TEST(AppPathsTest, HomeAndDerivedPaths) {
  TempHome home;
  EXPECT_EQ(AppPaths::dataDir(), home.path() + "/.cache/quorvel-wallpaper");
  EXPECT_EQ(AppPaths::settingsFile(), home.path() + "/.config/quorvel-wallpaper/settings.toml");
  const QByteArray saved = qgetenv("HOME");
  // Unset and empty are different cases: without HOME the path starts at the root, with an empty
  // HOME it is relative to the working directory.
  qunsetenv("HOME");
  EXPECT_EQ(AppPaths::configDir(), "/.config/quorvel-wallpaper");
  qputenv("HOME", "");
  EXPECT_EQ(AppPaths::configDir(), ".config/quorvel-wallpaper");
  // The environment belongs to the whole process, so HOME must be put back before later code reads
  // it.
  qputenv("HOME", saved);
}

TEST(SettingsFile, UnwritableDirectoryReachesTheCaller) {
  TempHome home;
  // A file where the configuration directory should be.
  QDir().mkpath(home.path() + "/.config");
  // A plain file with the directory's name keeps the directory from being made, so the first-run
  // template cannot be written. Unlike text that is not UTF-8 or not TOML, which gives the
  // defaults, this failure is thrown.
  QFile blocker(home.path() + "/.config/quorvel-wallpaper");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_ANY_THROW(AppSettings::loadSync());
}

}  // namespace
}  // namespace quorvel
