// The real program's commands for the running instance (--next, --place, --pause, --status):
// what they print, their exit codes, and a command given while no instance runs.
#include <gtest/gtest.h>
#include <QProcess>
#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::AppProcess;
using testing::spinUntil;

// Nothing is downloaded: the places' addresses lead nowhere.
const QByteArray kCatalogue = R"([
  {"location":"Zugspitze summit, Germany","uri":"http://127.0.0.1:9/zugspitze.jpg","lat":47.42,"lng":10.98},
  {"location":"Zurich lake, Switzerland","uri":"http://127.0.0.1:9/zurich.jpg","lat":47.37,"lng":8.54},
  {"location":"Bergen harbour, Norway","uri":"http://127.0.0.1:9/bergen.jpg","lat":60.39,"lng":5.32}
])";

// The code stays -1 when the launch did not start, was killed for running too long, or crashed, so
// a comparison with 0, 1 or 2 fails in each of those cases.
struct Outcome {
  int code = -1;
  QString out;
  QString err;
};

class CommandLineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    app.writeCatalogue(kCatalogue);
  }

  // A launch with a command: it must end by itself.
  Outcome run(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(app.env());
    p.setWorkingDirectory(app.workDir());
    p.start(AppProcess::binary(), args);
    Outcome o;
    // No failure is recorded for a launch that does not start in time; the caller sees it only by
    // the code of -1 and the empty texts.
    if (!p.waitForStarted(10000)) return o;
    if (!p.waitForFinished(20000)) {
      // The second wait lets the killed process end before its QProcess is destroyed on return.
      p.kill();
      p.waitForFinished(5000);
      ADD_FAILURE() << "the launch with " << args.join(' ').toStdString() << " kept running";
      return o;
    }
    // After a crash exitCode() has no meaning, so -1 takes its place.
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Trimmed, so that the tests can compare the whole answer without its closing line break; the
    // error text is only searched and stays as it came.
    o.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
  }

  // The running instance's status, once it answers with its places loaded.
  nlohmann::json status() {
    // Each call launches the program once more, so a poll through here costs one process a try.
    // Null stands for a failed command, for text that is no JSON object, and for a chosen place
    // that is absent or empty.
    const Outcome o = run({QStringLiteral("--status"), QStringLiteral("--json")});
    if (o.code != 0) return nullptr;
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception, and is_object() then turns it away.
    const auto doc = nlohmann::json::parse(o.out.toStdString(), nullptr, false);
    if (!doc.is_object() || doc.value("chosen_place", std::string()).empty()) return nullptr;
    return doc;
  }

  // run() borrows this object's environment and working directory, so the commands see the same
  // surroundings as the instance they address.
  AppProcess app;
};

TEST_F(CommandLineE2E, CommandsReachTheRunningInstanceWithTheirAnswersAndExitCodes) {
  // Nobody runs: asking says so and starts nothing.
  Outcome o = run({QStringLiteral("--status")});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, QStringLiteral("Quorvel Wallpaper is not running."));
  // The whole text is compared, so a further field in this answer would fail too.
  EXPECT_EQ(run({QStringLiteral("--status"), QStringLiteral("--json")}).out, QStringLiteral(R"({"running":false})"));

  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));
  nlohmann::json s;
  // The assignment inside the condition keeps the last answer in s for the checks below.
  ASSERT_TRUE(spinUntil([&] { return !(s = status()).is_null(); }, 60s)) << app.standardError().toStdString();
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["chosen_place"], "Zugspitze summit, Germany");
  EXPECT_EQ(s["wallpaper_on"], false);
  EXPECT_EQ(s["paused"], false);
  EXPECT_TRUE(s["next_change_seconds"].is_null());

  o = run({QStringLiteral("--next")});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  EXPECT_EQ(o.out, QStringLiteral("Chosen: Zurich lake, Switzerland"));
  // Asked in a launch of its own: the choice has to have changed in the running instance, not just
  // in the answer that --next printed.
  EXPECT_EQ(status()["chosen_place"], "Zurich lake, Switzerland");
  o = run({QStringLiteral("--previous")});
  EXPECT_EQ(o.out, QStringLiteral("Chosen: Zugspitze summit, Germany"));

  // Two places start with "zu": an error with both, and the choice stays.
  o = run({QStringLiteral("--place"), QStringLiteral("zu")});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(o.err.contains(QStringLiteral("Zugspitze summit, Germany")) &&
              o.err.contains(QStringLiteral("Zurich lake, Switzerland")))
      << o.err.toStdString();
  o = run({QStringLiteral("--place"), QStringLiteral("Atlantis")});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(o.err.contains(QStringLiteral("No place is called \"Atlantis\""))) << o.err.toStdString();
  EXPECT_EQ(status()["chosen_place"], "Zugspitze summit, Germany");
  // Lower case and without ", Norway", yet it has to find its one place.
  o = run({QStringLiteral("--place"), QStringLiteral("bergen harbour")});
  EXPECT_EQ(o.code, 0) << o.err.toStdString();
  EXPECT_EQ(status()["chosen_place"], "Bergen harbour, Norway");

  EXPECT_EQ(run({QStringLiteral("--pause")}).code, 0);
  EXPECT_EQ(status()["paused"], true);
  o = run({QStringLiteral("--status")});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, QStringLiteral("The desktop shows none of the places yet. Wallpaper off."));

  // A malformed command line is refused before anything is sent.
  EXPECT_EQ(run({QStringLiteral("--next"), QStringLiteral("--pause")}).code, 2);
  EXPECT_EQ(run({QStringLiteral("--place")}).code, 2);
  // This is the process begun by app.start(), not one of the short launches of run(), so it has to
  // outlive all the commands above.
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

TEST_F(CommandLineE2E, ACommandWithNoInstanceRunningStartsTheAppAndCarriesItOut) {
  // Not through run(), which would kill it after 20 seconds: this launch becomes the instance and
  // has to stay.
  ASSERT_TRUE(app.start({QStringLiteral("--next")}));
  nlohmann::json s;
  EXPECT_TRUE(spinUntil(
      [&] {
        s = status();
        // Null is ruled out before the lookup, as status() gives it until the instance answers.
        // One step from the first place leads to Zurich; a second one would lead on to Bergen.
        return !s.is_null() && s["chosen_place"] == "Zurich lake, Switzerland";
      },
      60s))
      << s.dump() << app.standardError().toStdString();
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

}  // namespace
}  // namespace quorvel
