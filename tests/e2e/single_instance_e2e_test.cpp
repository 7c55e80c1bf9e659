// The real quorvel_wallpaper under X (xvfb-run) with a temporary HOME: a second launch ends
// with 0 and brings the first instance's window to the front, unless it asks for the tray.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::spinUntil;
using namespace std::chrono_literals;

class SingleInstanceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "needs xdotool";
    binary = testing::binDir() + QStringLiteral("/quorvel_wallpaper");
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();
    // An empty catalogue in the working directory: nothing is downloaded.
    ASSERT_TRUE(QDir().mkpath(work() + QStringLiteral("/assets")));
    QFile catalogue(work() + QStringLiteral("/assets/webcams.json"));
    ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
    catalogue.write("[]");
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the tests' own offscreen default
    env.insert(QStringLiteral("QUORVEL_ANALYTICS_HOST"), QStringLiteral("127.77.0.9"));
  }
  void TearDown() override {
    for (auto& p : running) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  QString work() const { return home.path() + QStringLiteral("/work"); }
  QString instanceFile() const { return home.path() + QStringLiteral("/.config/quorvel-wallpaper/instance.json"); }

  QProcess* launch(const QStringList& args) {
    running.push_back(std::make_unique<QProcess>());
    QProcess* p = running.back().get();
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(work());
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(binary, args);
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
  }

  // The running instance's pid as published, once it is.
  std::optional<qint64> publishedPid() {
    QFile f(instanceFile());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("pid")) return std::nullopt;
    return doc["pid"].get<qint64>();
  }

  // Whether a window of that process is mapped on the display (other tests may share it).
  bool windowShown(QProcess* process) {
    QProcess search;
    search.start(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
         QString::number(process->processId()), QStringLiteral("--name"), QStringLiteral("^Quorvel Wallpaper$")});
    search.waitForFinished(5000);
    return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
  }

  // A later launch: it must end by itself, with 0.
  void launchLater(const QStringList& args) {
    QProcess* later = launch(args);
    ASSERT_TRUE(later->waitForFinished(20000)) << "a later launch kept running";
    EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later->exitCode(), 0) << later->readAll().toStdString();
  }

  QTemporaryDir home;
  QString binary;
  QProcessEnvironment env;
  std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(SingleInstanceE2E, ASecondLaunchEndsWithZeroAndBringsTheFirstToTheFront) {
  QProcess* first = launch({QStringLiteral("--tray")});
  ASSERT_TRUE(spinUntil([&] { return publishedPid() == first->processId(); }, 60s)) << first->readAll().toStdString();
  // Started in the tray. This bare X server has no tray host, so the window starts minimised,
  // and without a window manager a minimised window stays on the screen: whether it comes back
  // from the minimised state is checked under a window manager by the package tests.

  // A later launch with a tray argument ends at once, with zero.
  launchLater({QStringLiteral("--tray")});

  // A plain later launch brings it to the front.
  launchLater({});
  EXPECT_TRUE(spinUntil([&] { return windowShown(first); }, 20s));
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(publishedPid(), first->processId());
}

TEST_F(SingleInstanceE2E, AfterTheInstanceIsKilledTheNextLaunchTakesOver) {
  QProcess* first = launch({QStringLiteral("--tray")});
  ASSERT_TRUE(spinUntil([&] { return publishedPid() == first->processId(); }, 60s)) << first->readAll().toStdString();
  // Killed: "instance.json" stays behind, naming a port nobody listens on.
  first->kill();
  ASSERT_TRUE(first->waitForFinished(10000));
  ASSERT_TRUE(QFileInfo::exists(instanceFile()));

  QProcess* next = launch({});
  ASSERT_TRUE(spinUntil([&] { return publishedPid() == next->processId(); }, 60s)) << next->readAll().toStdString();
  EXPECT_TRUE(spinUntil([&] { return windowShown(next); }, 20s));
  EXPECT_EQ(next->state(), QProcess::Running);
}

}  // namespace
}  // namespace quorvel
