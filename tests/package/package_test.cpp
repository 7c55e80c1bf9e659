// The Debian package as a user gets it: made once from this build (cpack with dpkg-shlibdeps,
// the package_deb setup test), unpacked with dpkg-deb into a temporary root and run from there
// under a display of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <iostream>

#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;
using Json = nlohmann::ordered_json;

// The code stays -1 if the program did not start, ran out of time or crashed, so a comparison with
// 0 catches those cases too.
struct CommandResult {
  int code = -1;
  QByteArray out;
};

// Runs a program to its end and waits up to 60 seconds for it. An empty environment means that the
// test's own is inherited.
CommandResult run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  p.start(program, args);
  CommandResult r;
  // Also false when the program could not be started, so a missing tool gives -1 and no output.
  // After kill() the second wait collects the process before QProcess is destroyed.
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  // After a crash exitCode() carries no meaning, hence the -1.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  // Standard error follows standard output as a block, not interleaved. Callers that compare the
  // output exactly therefore also fail on a stray warning.
  r.out = p.readAllStandardOutput() + p.readAllStandardError();
  return r;
}

// Which files the program opens in a folder, seen from outside through inotify.
class OpenWatch {
 public:
  // IN_NONBLOCK lets opened() return once the queue is empty instead of waiting for the next
  // event. Create the object before the program starts, since earlier opens are not reported.
  // Watches do not reach into subfolders, so each folder of interest has to be listed.
  explicit OpenWatch(const QStringList& dirs) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const QString& dir : dirs) {
      const int wd = inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_OPEN);
      // An event carries just the watch number and the file's name, so the folder is remembered
      // here to rebuild the full path. A folder that cannot be watched is left out, and its files
      // then count as not opened.
      if (wd >= 0) dirs_.insert(wd, dir);
    }
  }
  ~OpenWatch() { ::close(fd_); }
  // Collects the events so far; true once `path` was opened.
  bool opened(const QString& path) {
    // The events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // With nothing queued the non-blocking read returns -1, which ends the collecting.
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
        // An event without a name concerns the watched folder itself and is passed over.
        if (e->len > 0) seen_.insert(dirs_.value(e->wd) + QLatin1Char('/') + QString::fromLocal8Bit(e->name));
        // Events vary in length, and "len" counts the name with its padding. For "webcams.json",
        // 12 characters and a terminating zero are padded to 16 bytes, so with the 16-byte header
        // the next event starts 32 bytes on.
        i += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    // The set outlives the call, so events read while asking for one file still answer a later
    // question about another. The path must begin with the folder exactly as it was given to the
    // constructor.
    return seen_.contains(path);
  }

 private:
  int fd_;
  QHash<int, QString> dirs_;
  QSet<QString> seen_;
};

class Package : public ::testing::Test {
 protected:
  // Finds the one package, unpacks it into a root of this test's own and looks up the folder of
  // private libraries. A test may therefore damage its copy without disturbing the others.
  void SetUp() override {
    const QDir dir(qEnvironmentVariable("QUORVEL_PACKAGE_DIR"));
    // The underscore ends the package name in the file name, so the pattern leaves out
    // quorvel-wallpaper-3d_*.deb.
    const QStringList debs = dir.entryList({QStringLiteral("quorvel-wallpaper_*.deb")}, QDir::Files);
    if (debs.size() != 1)
      GTEST_SKIP() << "no package in " << dir.path().toStdString()
                   << ": dpkg-deb is missing or the package_deb setup test did not run (ctest -R package)";
    deb_ = dir.filePath(debs.first());
    // "-x" just extracts the files: nothing is installed or configured on the system, and no root
    // rights are needed.
    const CommandResult unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_.path()});
    ASSERT_EQ(unpack.code, 0) << unpack.out.toStdString();
    // The folder below usr/lib is named after the architecture, so it is searched for instead of
    // spelled out. Without a match privateLibs_ stays empty, which the layout test reports.
    const QStringList privateDirs = QDir(root_.path() + QStringLiteral("/usr/lib"))
                                        .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& d : privateDirs) {
      const QString candidate = root_.path() + QStringLiteral("/usr/lib/") + d + QStringLiteral("/quorvel-wallpaper");
      if (QFileInfo(candidate).isDir()) privateLibs_ = candidate;
    }
  }
  QString path(const QString& relative) const { return root_.path() + QLatin1Char('/') + relative; }
  QString program() const { return path(QStringLiteral("usr/bin/quorvel_wallpaper")); }
  QString dataDir() const { return path(QStringLiteral("usr/share/quorvel-wallpaper")); }

  QString deb_;
  QTemporaryDir root_;
  QString privateLibs_;
};

TEST_F(Package, IsNamedAfterTheProjectVersionWithComputedDependenciesAndTheStandardLayout) {
  const QString arch =
      QString::fromUtf8(run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out).trimmed();
  // The macro is joined to the neighbouring literals by the compiler, so the expected version
  // comes from the build and not from the package.
  EXPECT_EQ(QFileInfo(deb_).fileName(), QStringLiteral("quorvel-wallpaper_" QUORVEL_VERSION "_") + arch + ".deb");
  // Reads one control field. trimmed() removes the newline that dpkg-deb prints after the value.
  auto field = [&](const char* name) {
    return QString::fromUtf8(
               run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QString::fromLatin1(name)}).out)
        .trimmed();
  };
  EXPECT_EQ(field("Package"), QStringLiteral("quorvel-wallpaper"));
  EXPECT_EQ(field("Version"), QStringLiteral(QUORVEL_VERSION));
  EXPECT_EQ(field("Architecture"), arch);
  EXPECT_EQ(field("Section"), QStringLiteral("graphics"));
  EXPECT_FALSE(field("Maintainer").isEmpty());
  // dpkg-shlibdeps found the system libraries; the private ones stay out of the dependencies.
  const QString depends = field("Depends");
  for (const char* lib : {"libc6", "libqt6widgets6", "libvips42", "libexif12"})
    EXPECT_TRUE(depends.contains(QLatin1String(lib))) << lib << " in " << depends.toStdString();
  EXPECT_FALSE(depends.contains(QLatin1String("libApp"))) << depends.toStdString();

  // Must stop the test here: with an empty folder the checks below would look for the libraries in
  // the root of the file system.
  ASSERT_FALSE(privateLibs_.isEmpty()) << "no usr/lib/<multiarch>/quorvel-wallpaper";
  // The modules are loaded on first need, and the imaging helper run, from beside the imaging
  // and App libraries.
  for (const char* lib : {"libApp.so", "libquorvel_engine.so", "libquorvel_imaging.so", "libquorvel_imaging_vips.so",
                          "libquorvel_imaging_qt.so", "quorvel-image", "quorvel-imaging-helper"})
    EXPECT_TRUE(QFileInfo::exists(privateLibs_ + QLatin1Char('/') + QLatin1String(lib))) << lib;
  // The web engine is a package of its own, suggested, never required nor recommended.
  EXPECT_FALSE(QFileInfo::exists(privateLibs_ + QStringLiteral("/libquorvel_web_view.so")));
  EXPECT_FALSE(depends.contains(QLatin1String("webengine"), Qt::CaseInsensitive)) << depends.toStdString();
  // swaybg shows the picture on the Wayland compositors without a desktop picture of their own.
  EXPECT_EQ(field("Recommends"), QStringLiteral("swaybg"));
  EXPECT_EQ(field("Suggests"), QStringLiteral("quorvel-wallpaper-3d"));
  const QStringList files = {
      "usr/share/quorvel-wallpaper/webcams.json",
      "usr/share/quorvel-wallpaper/workflows/i2i_qwen_image_2.1.json",
      "usr/share/quorvel-wallpaper/tray-icon.png",
      "usr/share/applications/org.quorvel.Wallpaper.desktop",
      "usr/share/metainfo/org.quorvel.Wallpaper.metainfo.xml",
      "usr/share/icons/hicolor/scalable/apps/org.quorvel.Wallpaper.svg",
      "usr/share/icons/hicolor/16x16/apps/org.quorvel.Wallpaper.png",
      "usr/share/icons/hicolor/256x256/apps/org.quorvel.Wallpaper.png",
      "usr/share/doc/quorvel-wallpaper/copyright",
      "usr/share/doc/quorvel-wallpaper/changelog.gz",
      "usr/share/man/man1/quorvel_wallpaper.1.gz",
      "usr/share/man/man1/quorvel-wallpaper.1.gz",
  };
  // exists() follows links, so the linked manual page passes only if its target was packed as
  // well.
  for (const QString& f : files) EXPECT_TRUE(QFileInfo::exists(path(f))) << f.toStdString();
  EXPECT_EQ(testing::readFileBytes(path("usr/share/quorvel-wallpaper/webcams.json")),
            testing::readFileBytes(testing::sourceDir() + "/assets/webcams.json"));
  // Nothing else lands in bin/ but the package's name for the program, a link, as is its
  // manual page.
  EXPECT_EQ(QDir(path("usr/bin")).entryList(QDir::Files, QDir::Name),
            (QStringList{"quorvel-wallpaper", "quorvel_wallpaper"}));
  // symLinkTarget() gives an absolute path. It lies inside the temporary root only if the link is
  // relative; an absolute link to /usr/bin would point out of the root.
  EXPECT_EQ(QFileInfo(path("usr/bin/quorvel-wallpaper")).symLinkTarget(), path("usr/bin/quorvel_wallpaper"));
  EXPECT_EQ(QFileInfo(path("usr/share/man/man1/quorvel-wallpaper.1.gz")).symLinkTarget(),
            path("usr/share/man/man1/quorvel_wallpaper.1.gz"));

  // The unpacked program starts without help: its RUNPATH finds the private libraries.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With this variable set, the loader could pick up libraries from elsewhere and hide a RUNPATH
  // that does not work.
  env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  const CommandResult version = run(program(), {QStringLiteral("--version")}, env);
  EXPECT_EQ(version.code, 0) << version.out.toStdString();
  // Compared with both output streams together, so a message on standard error fails this too.
  EXPECT_EQ(version.out, QByteArray("quorvel_wallpaper " QUORVEL_VERSION "\n"));

  // The desktop's own validators accept the shipped entry and AppStream data.
  const struct {
    const char* tool;
    QStringList args;
  } validators[] = {
      {"desktop-file-validate", {path("usr/share/applications/org.quorvel.Wallpaper.desktop")}},
      {"appstreamcli", {"validate", "--no-net", path("usr/share/metainfo/org.quorvel.Wallpaper.metainfo.xml")}},
  };
  for (const auto& v : validators) {
    const QString tool = QStandardPaths::findExecutable(QString::fromLatin1(v.tool));
    // A missing validator is a failure here, not a skip, but the loop goes on so that the other
    // one still runs.
    if (tool.isEmpty()) {
      ADD_FAILURE() << v.tool << " missing (scripts/install-deps.sh installs it)";
      continue;
    }
    const CommandResult check = run(tool, v.args);
    EXPECT_EQ(check.code, 0) << v.tool << ": " << check.out.toStdString();
  }
}

// quorvel-wallpaper-3d holds the web view module and the web engine dependency, and needs the
// main package of the same version; unpacked over it, the module sits beside App.
TEST_F(Package, TheThreeDViewComesInAPackageOfItsOwnWithTheWebEngine) {
  // Both packages lie in the same folder, so the place of the main one, found by SetUp, leads to
  // this one.
  const QDir dir(QFileInfo(deb_).absolutePath());
  const QStringList debs = dir.entryList({QStringLiteral("quorvel-wallpaper-3d_*.deb")}, QDir::Files);
  ASSERT_EQ(debs.size(), 1) << dir.entryList().join(' ').toStdString();
  const QString deb3d = dir.filePath(debs.first());
  auto field = [&](const QString& deb, const char* name) {
    return QString::fromUtf8(
               run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QString::fromLatin1(name)}).out)
        .trimmed();
  };
  EXPECT_EQ(field(deb3d, "Package"), QStringLiteral("quorvel-wallpaper-3d"));
  EXPECT_EQ(field(deb3d, "Version"), QStringLiteral(QUORVEL_VERSION));
  const QString depends = field(deb3d, "Depends");
  // The "=" ties the module to the exact version of the main package, so a module cannot be
  // installed beside an App of another version.
  EXPECT_TRUE(depends.contains(QStringLiteral("quorvel-wallpaper (= " QUORVEL_VERSION ")"))) << depends.toStdString();
  EXPECT_TRUE(depends.contains(QLatin1String("libqt6webengine"))) << depends.toStdString();
  EXPECT_FALSE(field(deb3d, "Description").isEmpty());

  const CommandResult list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb3d});
  ASSERT_EQ(list.code, 0);
  QStringList files;
  for (const QByteArray& line : list.out.split('\n'))
    if (!line.isEmpty() && !line.endsWith('/')) files << QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
  // The module, and the copyright and changelog every Debian package carries; nothing of the
  // main package.
  EXPECT_EQ(files.size(), 3) << files.join(' ').toStdString();
  // Only the end of the path is compared, because the folder before it depends on the
  // architecture.
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const QString& f) {
    return f.endsWith(QLatin1String("/quorvel-wallpaper/libquorvel_web_view.so"));
  })) << files.join(' ').toStdString();
  EXPECT_TRUE(files.contains(QStringLiteral("./usr/share/doc/quorvel-wallpaper-3d/copyright")));

  // Installed sizes, for the record: the main package no longer pulls in the web engine.
  std::cout << "Installed-Size: quorvel-wallpaper " << field(deb_, "Installed-Size").toStdString()
            << " KiB, quorvel-wallpaper-3d " << field(deb3d, "Installed-Size").toStdString() << " KiB\n";
}

TEST_F(Package, TheUnpackedProgramLoadsTheShippedCatalogueFromItsDataFolder) {
  testing::XvfbDisplay display(1280, 800);
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  // Set up before the program starts, or an early read of the catalogue could be missed.
  OpenWatch watch({dataDir()});
  AppProcess app;  // an empty working directory and HOME: only the data folder has a catalogue
  app.setProgram(program());
  app.env().insert(QStringLiteral("DISPLAY"), display.name());
  ASSERT_TRUE(app.start());
  // The watch shows from outside that the shipped file was opened; the window and the running
  // process are checked after that.
  ASSERT_TRUE(testing::spinUntil([&] { return watch.opened(dataDir() + "/webcams.json"); }, std::chrono::seconds(30)))
      << app.standardError().toStdString();
  EXPECT_TRUE(app.waitForVisibleWindow(20000)) << app.standardError().toStdString();
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

// Lets the program fetch a picture from a local web server and send its workflow to a fake ComfyUI
// server. The graph that arrives there is then compared with the template in the unpacked data
// folder.
TEST_F(Package, TheUnpackedProgramSendsTheShippedWorkflowTemplate) {
  testing::XvfbDisplay display(1280, 800);
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  testing::FakeComfyUiServer comfy;
  testing::HttpTestServer webcam;
  // The handler below captures its own copy of the picture, so it does not depend on this variable
  // while it answers requests.
  const std::string body = testing::makeSceneJpeg(1920, 1080).toStdString();
  webcam.get("/cam.jpg",
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "image/jpeg"); });

  // The subfolder is named itself, as a watch on the data folder would not report files opened
  // inside it.
  OpenWatch watch({dataDir() + "/workflows"});
  AppProcess app;
  app.setProgram(program());
  app.env().insert(QStringLiteral("DISPLAY"), display.name());
  app.writeCatalogue(QStringLiteral(R"([{"location":"Loopback","uri":"%1"}])").arg(webcam.url("/cam.jpg")).toUtf8());
  // These files must be in place before start(), because the test sends the program nothing
  // afterwards: the settings point it at the fake server, and the state has the AI fill switched
  // on.
  app.writeFile(".config/quorvel-wallpaper/settings.toml",
                QStringLiteral("[comfyui]\nserver_url = \"%1\"\n").arg(comfy.url()).toUtf8());
  app.writeFile(".config/quorvel-wallpaper/state.json", R"({"ai_aspect_fill":true})");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(testing::spinUntil([&] { return !comfy.prompts().empty(); }, std::chrono::seconds(60)))
      << app.standardError().toStdString();
  EXPECT_TRUE(watch.opened(dataDir() + "/workflows/i2i_qwen_image_2.1.json"));
  // The graph sent is the shipped template's, filled in.
  const Json shipped =
      Json::parse(testing::readFileBytes(dataDir() + "/workflows/i2i_qwen_image_2.1.json").toStdString());
  const Json sent = comfy.prompts().front().graph;
  // The same number of nodes, together with the lookup of each shipped key below, means that both
  // graphs have exactly the same nodes.
  ASSERT_EQ(sent.size(), shipped.size());
  for (auto it = shipped.begin(); it != shipped.end(); ++it) {
    ASSERT_TRUE(sent.contains(it.key())) << it.key();
    // Just the node types are compared, since the inputs are where the program fills in its own
    // values.
    EXPECT_EQ(sent.at(it.key()).at("class_type"), it->at("class_type"));
  }
  // No opening brace may be left in the prefix, which shows that its placeholder was replaced.
  EXPECT_EQ(sent.at("461").at("inputs").at("filename_prefix").get<std::string>().find('{'), std::string::npos);
}

TEST_F(Package, AMissingOrBrokenDataFolderNeverCrashesTheProgram) {
  testing::XvfbDisplay display(1280, 800);
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  // The steps build on each other, as both work on the same unpacked root: first three files are
  // replaced by folders, then the whole data folder is removed.
  const std::function<void()> breakages[] = {
      [&] {  // unreadable as files: a folder where each file should be
        for (const QString f : {"webcams.json", "workflows/i2i_qwen_image_2.1.json", "tray-icon.png"}) {
          // The file has to go first, since mkpath cannot create a folder where a file of that
          // name stands.
          ASSERT_TRUE(QFile::remove(dataDir() + "/" + f));
          ASSERT_TRUE(QDir().mkpath(dataDir() + "/" + f));
        }
      },
      [&] { ASSERT_TRUE(QDir(dataDir()).removeRecursively()); },
  };
  for (const auto& breakData : breakages) {
    breakData();
    AppProcess app;
    app.setProgram(program());
    app.env().insert(QStringLiteral("DISPLAY"), display.name());
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.waitForVisibleWindow(20000)) << app.standardError().toStdString();
    // A visible window does not prove that loading is over, so the program gets another 1.5
    // seconds in which a late crash would show.
    QThread::msleep(1500);
    EXPECT_EQ(app.process().state(), QProcess::Running) << app.standardError().toStdString();
  }
}

TEST_F(Package, LaunchedAgainFromItsDesktopEntryTheMinimisedWindowComesToTheFront) {
  testing::XvfbDisplay display(1280, 800);
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  // Minimising and restoring need a window manager, which the bare display lacks. Where this one
  // cannot run, the test is skipped with its reason.
  testing::TraylessWindowManager wm(display.name());
  if (const QString why = wm.unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  // What the app menu runs: Exec of the entry, found on the PATH that holds the package's bin.
  QHash<QString, QString> entry;
  for (const QString& line :
       QString::fromUtf8(testing::readFileBytes(path("usr/share/applications/org.quorvel.Wallpaper.desktop")))
           .split('\n')) {
    // The main group only: the actions' groups follow it.
    if (line.startsWith('[') && line != QStringLiteral("[Desktop Entry]")) break;
    // Splits at the first equals sign and keeps later ones in the value: "A=b=c" gives the key "A"
    // and the value "b=c".
    if (line.contains('=')) entry.insert(line.section('=', 0, 0), line.section('=', 1));
  }
  // Only the package's bin folder is searched, so a copy installed on the system cannot be found
  // instead. Exec must be a bare program name for this, as arguments would become part of the name
  // looked for.
  const QString exec = QStandardPaths::findExecutable(entry.value("Exec"), {path("usr/bin")});
  ASSERT_EQ(exec, program()) << entry.value("Exec").toStdString();

  AppProcess first;
  first.setProgram(exec);
  first.env().insert(QStringLiteral("DISPLAY"), display.name());
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.waitForVisibleWindow(20000)) << first.standardError().toStdString();
  const QString window = first.visibleWindows().value(0);
  // The surrounding quotes make the whole class name match, not just a part of a longer one.
  // Desktops use StartupWMClass to match a window to its entry.
  EXPECT_TRUE(
      testing::windowProperty(display.name(), window, "WM_CLASS").contains('"' + entry.value("StartupWMClass") + '"'))
      << testing::windowProperty(display.name(), window, "WM_CLASS").toStdString();
  // twm sometimes lets the first close request pass unanswered: ask up to three times.
  bool iconic = false;
  // Stops as soon as the window is iconic, and gives each request ten seconds to take effect.
  // Closing is expected to minimise the window here, not to end the program.
  for (int press = 0; press < 3 && !iconic; ++press) {
    ASSERT_TRUE(testing::requestClose(display.name(), window));
    iconic = testing::spinUntil([&] { return testing::windowState(display.name(), window) == "Iconic"; },
                                std::chrono::seconds(10));
  }
  ASSERT_TRUE(iconic);

  QProcess second;
  // The same environment gives the second start the home and the display of the first, so that it
  // can find the running instance.
  second.setProcessEnvironment(first.env());
  second.start(exec, {});
  // The second process must end by itself with code 0, leaving the window to the first one.
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(testing::spinUntil([&] { return testing::windowState(display.name(), window) == "Normal"; },
                                 std::chrono::seconds(10)));
  // Still the same single window: it was restored, and the second start did not add one.
  EXPECT_EQ(first.visibleWindows(), QStringList{window});
}

}  // namespace
}  // namespace quorvel
