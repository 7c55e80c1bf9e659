// Run at login: the XDG autostart entry as desktops read and start it, and the
// "Run at startup" operation and start-up refresh on top of it.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include <sys/stat.h>

#include "app/platform/login_items.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/services/startup_service.h"
#include "app/utils/app_paths.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::spinUntil;

// Sets or clears an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  // The old value is read in the initialisers, before the body changes the variable. qgetenv gives
  // an empty array both for an unset and for an empty variable, so had_ is kept as well to tell
  // the two apart on restoring. The name is held as a pointer and must outlive the object, as a
  // string literal does.
  ScopedEnv(const char* name, std::optional<QByteArray> value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    // std::nullopt removes the variable, while an empty QByteArray leaves it set to nothing.
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

// The Exec arguments by the desktop-entry rules: string escapes undone first, then the
// quoting, then "%%" as a literal percent sign.
QStringList execArguments(const QString& value) {
  // First pass, the escapes of a desktop-entry string. Four backslashes in the file become two
  // here, and the quoting pass below turns those two into one inside quotes, which is why the
  // order of the passes matters.
  QString text;
  for (int i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape, so it falls through and is kept as
    // it is.
    if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
      switch (value[++i].unicode()) {
        case 's':
          text += QLatin1Char(' ');
          break;
        case 'n':
          text += QLatin1Char('\n');
          break;
        case 't':
          text += QLatin1Char('\t');
          break;
        case 'r':
          text += QLatin1Char('\r');
          break;
        case '\\':
          text += QLatin1Char('\\');
          break;
        // An unknown escape keeps its backslash, so that \" or \$ reaches the quoting pass intact
        // and is undone there.
        default:
          text += QLatin1Char('\\');
          text += value[i];
      }
      continue;
    }
    text += value[i];
  }
  QStringList args;
  QString current;
  // "any" says that an argument has begun, even one without characters: "" yields an empty
  // argument, while a run of spaces yields none.
  bool quoted = false, any = false;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // Inside quotes a backslash escapes just the double quote, backtick, dollar sign and
      // backslash; before another character it stands for itself.
      if (c == QLatin1Char('\\') && i + 1 < text.size() && QStringLiteral("\"`$\\").contains(text[i + 1]))
        current += text[++i];
      else if (c == QLatin1Char('"'))
        quoted = false;
      else
        current += c;
    } else if (c == QLatin1Char(' ')) {
      if (any) args << current;
      current.clear();
      any = false;
    } else {
      // A quote may open in the middle of a word without ending it: a"b c"d gives the single
      // argument ab cd.
      if (c == QLatin1Char('"'))
        quoted = true;
      else
        current += c;
      any = true;
    }
  }
  // The last argument has no space after it to close it. A quote left open is tolerated and ends
  // with the text.
  if (any) args << current;
  // Done after splitting, and replaced text is not looked at again, so "%%%%" becomes "%%". A
  // single "%u" would stay, so the folder "per%cent%u" compares equal only if the entry spells it
  // "per%%cent%%u".
  for (QString& a : args) a.replace(QLatin1String("%%"), QLatin1String("%"));
  return args;
}

// Takes the first line starting with "Exec=" whatever its group, without its five-character key;
// "TryExec=" does not match. With no such line the empty string makes execArguments return an
// empty list, and the comparison fails.
QString execLine(const QByteArray& entry) {
  for (const QByteArray& line : entry.split('\n'))
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  return QString();
}

// What a desktop makes of the entry: GLib's desktop-entry reader.
struct DesktopEntry {
  // Owned reference, null when GLib turns the entry down. Tests must check it before calling
  // string() or passing it to GLib.
  GDesktopAppInfo* info = nullptr;
  explicit DesktopEntry(const QString& file) {
    info = g_desktop_app_info_new_from_filename(QFile::encodeName(file).constData());
  }
  ~DesktopEntry() {
    if (info) g_object_unref(info);
  }
  // GLib hands over a newly allocated string, which is copied and then freed here. A missing key
  // gives null, which becomes a null QString; g_free accepts null.
  QString string(const char* key) const {
    gchar* v = g_desktop_app_info_get_string(info, key);
    const QString s = v ? QString::fromUtf8(v) : QString();
    g_free(v);
    return s;
  }
};

// Checks one entry with several readers: desktop-file-validate where installed, execArguments
// above, and GLib, which also launches it. The launched program is a small script that records its
// own arguments, so the test sees what really arrives after the quoting has been undone.
TEST(Autostart, TheEntryIsAValidDesktopEntryThatStartsTheExecutableInTheTray) {
  // Awkward places for the program: each must still start, with "--tray".
  const QStringList dirs = {
      QStringLiteral("with space"),   QStringLiteral("double\"quote"),  QStringLiteral("single'quote"),
      QStringLiteral("dollar$HOME"),  QStringLiteral("back`tick`"),     QStringLiteral("back\\slash"),
      QStringLiteral("per%cent%u"),   QStringLiteral("semi;colon&and"), QStringLiteral("~tilde#hash"),
      QStringLiteral("grüße (x) *?"),
  };
  // Empty when the tool is not installed; the validation step is then left out and the other
  // checks still run.
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  for (const QString& name : dirs) {
    SCOPED_TRACE(name.toStdString());
    // A new directory on each pass, so neither an entry nor a record from the previous folder name
    // can satisfy the checks.
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QLatin1Char('/') + name;
    ASSERT_TRUE(QDir().mkpath(dir));
    // The file name holds a space too, so quoting is needed whatever the folder is called.
    const QString program = dir + QStringLiteral("/quorvel wallpaper");
    const QString record = tmp.path() + QStringLiteral("/argv.txt");
    // The script writes $0 and its arguments one per line to a ".part" file and then renames it,
    // so the record appears complete or not at all. The record lies beside the awkward folder, not
    // in it, which keeps the special characters out of the script's own quoting.
    testing::writeBytes(program, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                     record.toUtf8() +
                                     ".part\"\n"
                                     "mv \"" +
                                     record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\n");
    // Without the owner's execute bit the script could not be launched.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    XdgAutostartService service(tmp.path() + QStringLiteral("/autostart"));
    service.setup(QStringLiteral("Quorvel Wallpaper"), program);
    // The autostart directory does not exist yet: that must read as not enabled, and enable() has
    // to create it.
    EXPECT_FALSE(service.isEnabled());
    ASSERT_TRUE(service.enable());
    EXPECT_TRUE(service.isEnabled());
    // The file name follows from the application name: "Quorvel Wallpaper" becomes
    // "quorvel-wallpaper.desktop".
    const QString file = tmp.path() + QStringLiteral("/autostart/quorvel-wallpaper.desktop");
    ASSERT_EQ(service.entryFile(), file);
    EXPECT_EQ(QString::fromUtf8(testing::readFileBytes(file)), service.entryText());

    if (!validator.isEmpty()) {
      QProcess validate;
      validate.start(validator, {file});
      ASSERT_TRUE(validate.waitForFinished(10000));
      EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }

    // Stands before the skip for percent signs, so it covers the folder that GLib cannot start.
    EXPECT_EQ(execArguments(execLine(testing::readFileBytes(file))), (QStringList{program, QStringLiteral("--tray")}));

    // GLib checks the program named by Exec before undoing "%%", so it turns down any entry
    // whose program path holds a percent sign; desktops built on it cannot start those.
    if (name.contains(QLatin1Char('%'))) continue;
    DesktopEntry entry(file);
    ASSERT_NE(entry.info, nullptr) << "GLib rejects the entry (or its TryExec)";
    EXPECT_EQ(entry.string("Name"), QStringLiteral("Quorvel Wallpaper"));
    EXPECT_EQ(entry.string("Type"), QStringLiteral("Application"));
    EXPECT_EQ(entry.string("Icon"), QStringLiteral("org.quorvel.Wallpaper"));
    EXPECT_FALSE(g_desktop_app_info_get_is_hidden(entry.info));
    GError* error = nullptr;
    // A successful launch means that the process was started, not that it has finished, hence the
    // wait for the record below.
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(entry.info), nullptr, nullptr, &error)) << (error ? error->message : "");
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(10)));
    // The script ends its last line with a newline too, and SkipEmptyParts drops the empty piece
    // after it.
    const QStringList argv =
        QString::fromUtf8(testing::readFileBytes(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(argv, (QStringList{program, QStringLiteral("--tray")}));

    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(service.isEnabled());
    // Disabling with no entry left still counts as success, so the operation can be repeated.
    EXPECT_TRUE(service.disable());
  }
}

// Puts entries in place as another program might have left them and checks how isEnabled() reads
// them, then has enable() replace the last one.
TEST(Autostart, AnEntrySwitchedOffByTheDesktopReadsAsNotEnabledUntilEnabledAgain) {
  QTemporaryDir tmp;
  XdgAutostartService service(tmp.path());
  service.setup(QStringLiteral("Quorvel Wallpaper"), QStringLiteral("/opt/quorvel/quorvel_wallpaper"));
  const QString file = tmp.path() + QStringLiteral("/quorvel-wallpaper.desktop");
  // Exec names a different program from the one given to setup(), yet this text reads as enabled:
  // a stale path does not count as switched off.
  const QByteArray base = "[Desktop Entry]\nType=Application\nName=Quorvel Wallpaper\nExec=/old/place --tray\n";
  struct Case {
    QByteArray text;
    bool enabled;
  };
  // Either key alone switches the entry off. A file without the [Desktop Entry] group, or one that
  // is not text, reads as not enabled rather than as an error.
  const Case cases[] = {
      {base, true},
      {base + "Hidden=true\n", false},
      {base + "X-GNOME-Autostart-enabled=false\n", false},
      {base + "Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Other Group]\nHidden=false\n", false},
      {"\xff\xfe not text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    testing::writeBytes(file, c.text);
    EXPECT_EQ(service.isEnabled(), c.enabled);
  }
  // The file still holds the unreadable bytes of the last case, so this also shows that enable()
  // overwrites whatever is there.
  ASSERT_TRUE(service.enable());
  EXPECT_TRUE(service.isEnabled());
  EXPECT_TRUE(testing::readFileBytes(file).contains("Exec=\"/opt/quorvel/quorvel_wallpaper\" --tray\n"));
}

// Each block sets XDG_CONFIG_HOME for its own scope, and ScopedEnv puts the old value back before
// the next block begins.
TEST(Autostart, TheEntryGoesToTheUsersAutostartDirectory) {
  testing::TempHome home;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(XdgAutostartService::defaultAutostartDir(), home.path() + QStringLiteral("/.config/autostart"));
  }
  {
    // The XDG base directory rules take absolute paths only, so a relative value must give the
    // same folder as an unset variable.
    ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("relative/config"));
    EXPECT_EQ(XdgAutostartService::defaultAutostartDir(), home.path() + QStringLiteral("/.config/autostart"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/xdg")).toUtf8());
    EXPECT_EQ(XdgAutostartService::defaultAutostartDir(), home.path() + QStringLiteral("/xdg/autostart"));
  }
}

// The real autostart service in a temporary directory, counting the calls that reach it.
class CountingLoginItems final : public LoginItemService {
 public:
  explicit CountingLoginItems(QString dir) : real(std::move(dir)) {}
  // The call is counted and its arguments kept before the throw, so a broken service still shows
  // one call. The real service is then left without a set-up.
  void setup(const QString& appName, const QString& appPath) override {
    ++calls;
    name = appName;
    path = appPath;
    if (broken) throw std::runtime_error("login items unavailable");
    real.setup(appName, appPath);
  }
  bool isEnabled() override {
    ++calls;
    return real.isEnabled();
  }
  // Counted apart from "calls", and before the real service answers, so a refused attempt counts
  // as well.
  bool enable() override {
    ++calls;
    ++enables;
    return real.enable();
  }
  bool disable() override {
    ++calls;
    return real.disable();
  }
  // Public so that a test can prepare or inspect the registration directly, without raising the
  // counters.
  XdgAutostartService real;
  QString name, path;
  int calls = 0, enables = 0;
  // Looked at by setup() alone.
  bool broken = false;
};

class RunAtStartupTest : public ::testing::Test {
 protected:
  // Replaces the process-wide login item service with one writing below a temporary directory, so
  // the tests leave the real autostart folder alone. The former one must be saved first.
  void SetUp() override {
    saved = platformServices().loginItems;
    service = std::make_shared<CountingLoginItems>(autostart.path() + QStringLiteral("/autostart"));
    platformServices().loginItems = service;
  }
  // Also runs after a failed ASSERT, so later tests get the original service back.
  void TearDown() override { platformServices().loginItems = saved; }
  QString entryFile() const { return autostart.path() + QStringLiteral("/autostart/quorvel-wallpaper.desktop"); }

  testing::TempHome home;
  QTemporaryDir autostart;
  std::shared_ptr<LoginItemService> saved;
  std::shared_ptr<CountingLoginItems> service;
};

// Walks through reading, enabling, reading and disabling. Each of these makes two calls, setup()
// and the operation itself, which adds up to the eight counted at the end.
TEST_F(RunAtStartupTest, TheServiceIsSetUpForThisAppBeforeEveryUse) {
  auto& startup = StartupService::instance();
  EXPECT_FALSE(runTask(startup.isEnabled()));
  EXPECT_EQ(service->name, QStringLiteral("Quorvel Wallpaper"));
  // The canonical path has symbolic links resolved, so the entry names the executable itself.
  EXPECT_EQ(service->path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
  EXPECT_TRUE(runTask(startup.setEnabled(true)));
  EXPECT_TRUE(runTask(startup.isEnabled()));
  EXPECT_TRUE(testing::readFileBytes(entryFile()).contains("Exec=\"" + service->path.toUtf8() + "\" --tray\n"));
  EXPECT_TRUE(runTask(startup.setEnabled(false)));
  EXPECT_FALSE(QFileInfo::exists(entryFile()));
  EXPECT_EQ(service->calls, 8);  // set-up before each of the four operations
}

TEST_F(RunAtStartupTest, FailuresReadAsNotEnabledAndNotChanged) {
  auto& startup = StartupService::instance();
  // Missing altogether.
  platformServices().loginItems = nullptr;
  // With no service at all, reading and changing both answer false, and the refresh has to return
  // without throwing.
  EXPECT_FALSE(runTask(startup.isEnabled()));
  EXPECT_FALSE(runTask(startup.setEnabled(true)));
  EXPECT_NO_THROW(runTask(startup.ensureUpdated()));
  // Failing.
  platformServices().loginItems = service;
  service->broken = true;
  // Here setup() throws. The exception must not reach the caller, and no entry may be written.
  EXPECT_FALSE(runTask(startup.isEnabled()));
  EXPECT_FALSE(runTask(startup.setEnabled(true)));
  EXPECT_NO_THROW(runTask(startup.ensureUpdated()));
  EXPECT_FALSE(QFileInfo::exists(entryFile()));
}

// Each row starts from a known registration, runs the check box operation once and compares the
// shown state, the status, the notifications and the calls. Two calls are setup() plus the change,
// one is a setup() that threw, and none means that the request matched the state already shown or
// that there was no service.
TEST_F(RunAtStartupTest, TheCheckBoxOperationShowsOnlyWhatTheServiceDid) {
  enum class Service { works, refuses, missing, broken };
  struct Case {
    const char* what;
    bool before;
    bool requested;
    Service kind;
    bool after;
    QString status;  // empty: unchanged
    int calls;       // calls that reach the service
  };
  const Case cases[] = {
      {"ticked", false, true, Service::works, true, QStringLiteral("Run at startup on"), 2},
      {"unticked", true, false, Service::works, false, QStringLiteral("Run at startup off"), 2},
      {"ticked, refused", false, true, Service::refuses, false, QString(), 2},
      {"ticked, no service", false, true, Service::missing, false, QString(), 0},
      {"ticked, service fails", false, true, Service::broken, false, QString(), 1},
      {"ticked when already registered", true, true, Service::works, true, QString(), 0},
      {"unticked when not registered", false, false, Service::works, false, QString(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    auto svc = std::make_shared<CountingLoginItems>(dir.path() + QStringLiteral("/autostart"));
    // A regular file stands where the autostart directory should be, so the real service cannot
    // create the entry and enable() fails without throwing.
    if (c.kind == Service::refuses)
      testing::writeBytes(dir.path() + QStringLiteral("/autostart"), "a file, not a directory");
    svc->broken = c.kind == Service::broken;
    platformServices().loginItems = c.kind == Service::missing ? nullptr : svc;
    // Registers through "real", so the counter is still zero when the operation starts.
    if (c.before) {
      svc->real.setup(StartupService::appName(), QStringLiteral("/x"));
      ASSERT_TRUE(svc->real.enable());
    }

    AppState state;
    // The fields are set directly instead of through init(), whose refresh would add calls of its
    // own. The status "before" is a marker that shows whether the operation touched the line.
    testing::fieldsOf(state).runAtStartup = c.before;
    testing::fieldsOf(state).status = QStringLiteral("before");
    int notified = 0;
    state.addListener([&] { ++notified; });
    runTask(state.setRunAtStartup(c.requested));
    EXPECT_EQ(state.runAtStartup(), c.after);
    EXPECT_EQ(state.status(), c.status.isEmpty() ? QStringLiteral("before") : c.status);
    // A change of state and its status text reach the listeners as one notification; a refused or
    // needless request sends none.
    EXPECT_EQ(notified, c.status.isEmpty() ? 0 : 1);
    EXPECT_EQ(svc->calls, c.calls);
    // The check box must agree with the registration itself. The set-up is repeated because in the
    // last row nothing has called setup() on this service yet.
    if (c.kind == Service::works) {
      svc->real.setup(StartupService::appName(), QStringLiteral("/x"));
      EXPECT_EQ(svc->real.isEnabled(), c.after);
    }
  }
}

TEST_F(RunAtStartupTest, StartUpReadsTheStateAndRefreshesARegisteredEntry) {
  // Registered from where the app used to be: the start rewrites it for this executable.
  testing::writeBytes(entryFile(),
                      "[Desktop Entry]\nType=Application\nName=Quorvel Wallpaper\nExec=\"/old/place\" --tray\n");
  {
    AppState state;
    runTask(state.init());
    EXPECT_TRUE(state.runAtStartup());
    // The refresh may still be going on when init() is done, so the test waits for it before
    // reading the file.
    ASSERT_TRUE(spinUntil([&] { return service->enables == 1; }));
    const QString exe = StartupService::executablePath();
    EXPECT_TRUE(testing::readFileBytes(entryFile()).contains("Exec=\"" + exe.toUtf8() + "\" --tray\n"));
  }
  // Not registered: nothing is written.
  ASSERT_TRUE(QFile::remove(entryFile()));
  // Starts the count afresh, so that the refresh of the first start is not taken for one of the
  // second.
  service->enables = 0;
  {
    AppState state;
    runTask(state.init());
    EXPECT_FALSE(state.runAtStartup());
    // The condition stays false, so this keeps spinning for the full 50 ms and gives a late,
    // unwanted refresh time to show itself.
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(service->enables, 0);
    EXPECT_FALSE(QFileInfo::exists(entryFile()));
  }
}

// Start-up with a catalogue of one location in the working directory.
class StartUpStatus : public ::testing::Test {
 protected:
  // The catalogue is found relative to the working directory, hence the change of directory. Its
  // single entry points at the loopback address, so no outside host is needed.
  void SetUp() override {
    oldCwd = QDir::currentPath();
    testing::writeBytes(work.path() + QStringLiteral("/assets/webcams.json"),
                        R"([{"uri":"http://127.0.0.1:9/a.jpg"}])");
    QDir::setCurrent(work.path());
  }
  // Must come before the temporary directory is removed, which happens when the fixture's members
  // are destroyed after TearDown.
  void TearDown() override { QDir::setCurrent(oldCwd); }
  QString oldCwd;
  QTemporaryDir work;
};

TEST_F(StartUpStatus, ASettingsFileThatIsNotUtf8IsKeptTheDefaultsApplyAndTheStatusSaysSo) {
  testing::TempHome home;
  // The byte 0xff cannot occur in UTF-8, though the rest is plain text.
  const QByteArray bytes("[comfyui]\nserver_url = \"http://gpu:8188\xff\"\n");  // no maps table either
  testing::writeBytes(AppPaths::settingsFile(), bytes);
  AppState state;
  runTask(state.init());
  EXPECT_EQ(state.status(),
            QStringLiteral("Could not read the settings file (not UTF-8 text); default settings apply"));
  // The file is refused as a whole: its legible server_url is not taken over either.
  EXPECT_EQ(state.settings(), AppSettings());
  EXPECT_EQ(state.webcams().size(), 1);
  // Start-up must leave the bytes as they were, so the user can still mend the file.
  EXPECT_EQ(testing::readFileBytes(AppPaths::settingsFile()), bytes);
}

// A settings file that cannot be had (a HOME that is a file) is said in the status, and
// start-up goes on with the defaults.
TEST_F(StartUpStatus, SettingsThatCannotBeHadAreSaidAndStartUpGoesOnWithDefaults) {
  QTemporaryDir dir;
  const QString notADirectory = dir.path() + QStringLiteral("/home-file");
  testing::writeBytes(notADirectory, "a file, not a folder");
  const ScopedEnv home("HOME", QFile::encodeName(notADirectory));
  AppState state;
  // Everything the status line showed (the preview's download may say more afterwards).
  QStringList said;
  // Adds a status only when it differs from the last one noted, since a notification may concern
  // something else than the status.
  state.addListener([&] {
    if (said.isEmpty() || said.last() != state.status()) said.append(state.status());
  });
  runTask(state.init());
  // The middle of the message gives the reason and is left open; the beginning and the end are
  // fixed.
  const auto settingsSaid = std::find_if(said.begin(), said.end(), [](const QString& s) {
    return s.startsWith(QStringLiteral("Could not use the settings file: ")) &&
           s.endsWith(QStringLiteral("; default settings apply"));
  });
  EXPECT_NE(settingsSaid, said.end()) << said.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(state.settings(), AppSettings());
  EXPECT_EQ(state.webcams().size(), 1);
}

// A settings or state file that is no file to read (a folder, a pipe nobody writes to, a
// link to an endless device, one far too large) is moved aside under its own name: start-up
// goes on at once with the defaults, says so once, and the next save writes a fresh file.
TEST_F(StartUpStatus, AStateOrSettingsFileThatCannotBeReadIsKeptAsideAndSaidOnce) {
  using Plant = std::function<void(const QString&)>;
  // The lambdas return void because ASSERT_* can only be used in such functions.
  const Plant folder = [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); };
  // Opening a pipe for reading normally blocks until somebody writes to it, so a plain read would
  // hang the start.
  const Plant fifo = [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); };
  // Reading through this link would not come to an end, and the message expects the kind of the
  // target, a device, not of the link.
  const Plant zero = [](const QString& p) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p)); };
  // Well-formed JSON, so the size alone is the ground for refusal: the value has 2,097,152
  // characters against a limit of 1 MiB, or 1,048,576 bytes.
  const Plant huge = [](const QString& p) {
    testing::writeBytes(p, "{\"favourite_uris\":[\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"]}");
  };
  const struct {
    const char* file;
    Plant plant;
    const char* said;
  } cases[] = {
      {"settings.toml", folder,
       "Could not read the settings file (it is a folder, not a file); it is kept as settings.toml.unreadable and "
       "default settings apply"},
      {"settings.toml", fifo,
       "Could not read the settings file (it is a named pipe, not a file); it is kept as settings.toml.unreadable "
       "and default settings apply"},
      {"state.json", fifo,
       "Could not read the saved state (it is a named pipe, not a file); it is kept as state.json.unreadable and "
       "the app starts afresh"},
      {"state.json", zero,
       "Could not read the saved state (it is a device, not a file); it is kept as state.json.unreadable and the "
       "app starts afresh"},
      {"state.json", huge,
       "Could not read the saved state (it is larger than 1 MiB); it is kept as state.json.unreadable and the app "
       "starts afresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // A new home on each pass, so an ".unreadable" file from the previous case cannot pass for
    // this one's.
    testing::TempHome home;
    const QString path = AppPaths::join(AppPaths::configDir(), QString::fromLatin1(c.file));
    ASSERT_TRUE(QDir().mkpath(AppPaths::configDir()));
    c.plant(path);
    QStringList said;
    AppState state;
    state.addListener([&] {
      if (said.isEmpty() || said.last() != state.status()) said.append(state.status());
    });
    runTask(state.init());
    // Repeats in a row were folded together above, so a count of one means that the message did
    // not come back after another status.
    EXPECT_EQ(said.count(QString::fromUtf8(c.said)), 1) << said.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(state.settings(), AppSettings());
    EXPECT_EQ(state.selectedIndex(), 0);
    // exists() follows links, so the second test also accepts a moved link whose target cannot be
    // found.
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".unreadable")) ||
                QFileInfo(path + QStringLiteral(".unreadable")).isSymLink());
    // After saving, both paths must be regular files again, including the one where the folder,
    // pipe, link or oversized file was put.
    state.saveState();
    EXPECT_TRUE(QFileInfo(AppState::stateFile()).isFile());
    EXPECT_TRUE(QFileInfo(AppPaths::settingsFile()).isFile());
    state.dispose();
  }
}

}  // namespace
}  // namespace quorvel
