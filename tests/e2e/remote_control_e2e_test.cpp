// The real program on a session bus of the test's own: org.quorvel.Wallpaper's properties
// read with gdbus, a method call that changes the place and the PropertiesChanged it sends,
// that nothing else of the object is offered, and Place's matching and error replies.
#include <gtest/gtest.h>
#include <QProcess>
#include <QStandardPaths>

#include "app/services/app_control.h"
#include "tests/support/app_process.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::AppProcess;
using testing::spinUntil;

// Both names start with "Zu", so "zu" is ambiguous while "Zur" fits one alone. The first entry is
// the place chosen at the start, the second the one Next leads to.
const QByteArray kCatalogue = R"([
  {"location":"Zugspitze summit, Germany","uri":"http://127.0.0.1:9/zugspitze.jpg","lat":47.42,"lng":10.98},
  {"location":"Zurich lake, Switzerland","uri":"http://127.0.0.1:9/zurich.jpg","lat":47.37,"lng":8.54}
])";

// Each test has a bus and a program of its own, and gdbus is pointed at that bus by its address.
// The order matters: the bus starts first, its address goes into the program's environment, and
// only then does a test start the program.
class RemoteControlE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()) GTEST_SKIP() << "needs gdbus";
    address = bus.start();
    if (address.isEmpty()) GTEST_SKIP() << bus.error().toStdString();
    app.writeCatalogue(kCatalogue);
    // Without this the program would inherit the session bus of whoever runs the tests, and gdbus
    // would look for it on the wrong one.
    app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp or a failed assertion as well, so the
    // monitor may not have been started. Once started it does not end by itself.
    if (monitor.state() != QProcess::NotRunning) {
      monitor.kill();
      monitor.waitForFinished(5000);
    }
  }

  struct Outcome {
    // Stays -1 when gdbus could not be started or did not end in time.
    int code = -1;
    QString out, err;
  };
  Outcome gdbus(QStringList args) {
    // Callers pass only "--method", its name and the method's arguments; the bus, the service and
    // the object are put in front of them here.
    args = QStringList{QStringLiteral("--address"),     address,
                       QStringLiteral("--dest"),        QStringLiteral("org.quorvel.Wallpaper"),
                       QStringLiteral("--object-path"), QStringLiteral("/org/quorvel/Wallpaper")} +
           args;
    // "call" and "monitor" take the connection options after the command.
    QProcess p;
    p.start(QStringLiteral("gdbus"), QStringList{QStringLiteral("call")} + args);
    Outcome o;
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished(5000);
      return o;
    }
    // gdbus ends with a nonzero code when the reply is a D-Bus error, and writes the error's name
    // and message to standard error, where the tests look for them.
    o.code = p.exitCode();
    o.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    o.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return o;
  }
  // Gives the reply as gdbus prints it, a tuple holding one variant, such as (<false>,). A failed
  // call leaves standard output empty, so a poll that compares the text simply tries again.
  QString property(const char* name) {
    return gdbus({QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                  QStringLiteral("org.quorvel.Wallpaper"), QString::fromLatin1(name)})
        .out;
  }

  // Members are destroyed in reverse order, so the bus, declared first, outlives the program and
  // the monitor that are connected to it.
  testing::PrivateSessionBus bus;
  QString address;
  AppProcess app;
  QProcess monitor;
};

TEST_F(RemoteControlE2E, PropertiesNameThePlaceAndAMethodCallChangesItWithPropertiesChanged) {
  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));
  // Until the program is on the bus and has its places, the reply is an error or another text, and
  // the poll goes on.
  ASSERT_TRUE(
      spinUntil([&] { return property("ChosenPlace") == QStringLiteral("(<'Zugspitze summit, Germany'>,)"); }, 60s))
      << property("ChosenPlace").toStdString() << app.standardError().toStdString();
  EXPECT_EQ(property("WallpaperOn"), QStringLiteral("(<false>,)"));
  EXPECT_EQ(property("Paused"), QStringLiteral("(<false>,)"));
  // The type is part of the text because a bare 0 in GVariant notation would be an int32.
  EXPECT_EQ(property("NextChange"), QStringLiteral("(<int64 0>,)"));

  // Started before Next is called, since a signal sent while nobody listens is not repeated.
  monitor.start(QStringLiteral("gdbus"), {QStringLiteral("monitor"), QStringLiteral("--address"), address,
                                          QStringLiteral("--dest"), QStringLiteral("org.quorvel.Wallpaper")});
  ASSERT_TRUE(monitor.waitForStarted(10000));
  QByteArray heard;
  // The monitor says so once it listens.
  ASSERT_TRUE(spinUntil(
      [&] {
        // Each read hands over only what is new, and a line may come in pieces, so the output is
        // gathered before it is searched.
        heard += monitor.readAllStandardOutput();
        return heard.contains("is owned by");
      },
      10s))
      << heard.toStdString();

  const Outcome next = gdbus({QStringLiteral("--method"), QStringLiteral("org.quorvel.Wallpaper.Next")});
  EXPECT_EQ(next.code, 0) << next.err.toStdString();
  EXPECT_TRUE(spinUntil(
      [&] {
        heard += monitor.readAllStandardOutput();
        // The closing brace belongs to the text looked for: the signal has to carry the chosen
        // place and no second changed property.
        return heard.contains(
            "PropertiesChanged ('org.quorvel.Wallpaper', {'ChosenPlace': <'Zurich lake, Switzerland'>}");
      },
      10s))
      << heard.toStdString();
  EXPECT_EQ(property("ChosenPlace"), QStringLiteral("(<'Zurich lake, Switzerland'>,)"));

  // The properties are read-only, and no other member of the object answers.
  const Outcome set = gdbus({QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                             QStringLiteral("org.quorvel.Wallpaper"), QStringLiteral("ChosenPlace"),
                             QStringLiteral("<'/etc/passwd'>")});
  EXPECT_NE(set.code, 0);
  EXPECT_TRUE(set.err.contains(QStringLiteral("read-only"))) << set.err.toStdString();
  // deleteLater is a slot that QObject brings along; a call from the bus must not reach it.
  const Outcome other = gdbus({QStringLiteral("--method"), QStringLiteral("org.quorvel.Wallpaper.deleteLater")});
  EXPECT_NE(other.code, 0);
  EXPECT_TRUE(other.err.contains(QStringLiteral("UnknownMethod"))) << other.err.toStdString();
  EXPECT_EQ(app.process().state(), QProcess::Running);
}

TEST_F(RemoteControlE2E, PlaceMatchesAsTheCommandLineDoesAndAWrongNameIsAnErrorNamingTheCloseMatches) {
  ASSERT_TRUE(app.start({QStringLiteral("--tray")}));
  const QString zugspitze = QStringLiteral("(<'Zugspitze summit, Germany'>,)");
  const QString zurich = QStringLiteral("(<'Zurich lake, Switzerland'>,)");
  ASSERT_TRUE(spinUntil([&] { return property("ChosenPlace") == zugspitze; }, 60s))
      << property("ChosenPlace").toStdString() << app.standardError().toStdString();

  // The cases run in this order on one instance. The three accepted names move the choice to
  // Zurich, back to Zugspitze and to Zurich again, so each is a real change; the refused ones
  // after them must leave Zurich chosen. "lake" is refused because neither name starts with it,
  // though the message still offers the place that contains it. The overlong name is one character
  // above the limit.
  const struct {
    const char* how;
    QString name;
    // The error's name, none when the place is chosen.
    const char* error;
    // Each of these parts has to be in the error's message; the list is empty for an accepted
    // name.
    QStringList inMessage;
    QString chosenAfter;
  } cases[] = {
      {"exact name", QStringLiteral("Zurich lake, Switzerland"), nullptr, {}, zurich},
      {"name before the comma, letter case aside", QStringLiteral("zugspitze SUMMIT"), nullptr, {}, zugspitze},
      {"unique prefix", QStringLiteral("Zur"), nullptr, {}, zurich},
      {"ambiguous prefix",
       QStringLiteral("zu"),
       "org.quorvel.Wallpaper.Error.AmbiguousPlace",
       {QStringLiteral("More than one place starts with \"zu\""), QStringLiteral("Zugspitze summit, Germany"),
        QStringLiteral("Zurich lake, Switzerland")},
       zurich},
      {"unknown name with a close match",
       QStringLiteral("lake"),
       "org.quorvel.Wallpaper.Error.NoSuchPlace",
       {QStringLiteral("No place is called \"lake\""), QStringLiteral("Zurich lake, Switzerland")},
       zurich},
      {"a path is only a name",
       QStringLiteral("/etc/passwd"),
       "org.quorvel.Wallpaper.Error.NoSuchPlace",
       {QStringLiteral("No place is called \"/etc/passwd\"")},
       zurich},
      {"overlong name",
       QString(kMaxPlaceQueryChars + 1, QLatin1Char('Z')),
       "org.freedesktop.DBus.Error.InvalidArgs",
       {QStringLiteral("too long")},
       zurich},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // As a GVariant text: a quoted string, whatever it holds.
    QString quoted = c.name;
    // Backslashes go first: it's becomes it\'s. In the other order the backslash just added would
    // itself be doubled, and the quote after it would end the string early.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    const Outcome place = gdbus({QStringLiteral("--method"), QStringLiteral("org.quorvel.Wallpaper.Place"),
                                 QLatin1Char('\'') + quoted + QLatin1Char('\'')});
    if (!c.error) {
      EXPECT_EQ(place.code, 0) << place.err.toStdString();
    } else {
      EXPECT_NE(place.code, 0);
      EXPECT_TRUE(place.err.contains(QString::fromLatin1(c.error))) << place.err.toStdString();
      for (const QString& part : c.inMessage) EXPECT_TRUE(place.err.contains(part)) << place.err.toStdString();
    }
    // For a refused name the expected place is already chosen, so the first read that succeeds
    // settles it.
    EXPECT_TRUE(spinUntil([&] { return property("ChosenPlace") == c.chosenAfter; }, 10s))
        << property("ChosenPlace").toStdString();
  }
  EXPECT_EQ(app.process().state(), QProcess::Running);

  // Live with no picture of the day kept: done, and the desktop stays as it is.
  const QString shown = property("ShownPlace");
  const Outcome live = gdbus({QStringLiteral("--method"), QStringLiteral("org.quorvel.Wallpaper.Live")});
  EXPECT_EQ(live.code, 0) << live.err.toStdString();
  EXPECT_EQ(property("ChosenPlace"), zurich);
  EXPECT_EQ(property("ShownPlace"), shown);
  EXPECT_EQ(property("Reason"), QStringLiteral("(<''>,)"));
}

}  // namespace
}  // namespace quorvel
