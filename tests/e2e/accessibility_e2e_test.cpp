// The real binary read the way a screen reader reads it: over AT-SPI (the accessibility bus
// of a private session bus), at the first window size with the shipped catalogue. Every
// place's row is named whole, and the status line is named by what it shows, its cause first,
// with the whole text as its description.
#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/app_process.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::AppProcess;
using testing::spinUntil;

// Walks the running app's accessibility tree by starting one gdbus process per call and parsing
// what it prints. SetUp brings up a private session bus and the accessibility bus launcher on it;
// the test then stores the accessibility bus address, starts the app on the same session bus, and
// polls tree() until the status label appears. Everything that goes through atspi() uses that
// stored address, so it has to be set first. A failed call comes back as an empty string, which
// the parsers turn into an empty result, so polling simply tries again.
const QString kLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

struct Node {
  QString role, name, description;
};

class AccessibilityE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AppProcess::hasDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()) GTEST_SKIP() << "needs gdbus";
    if (!QFile::exists(kLauncher)) GTEST_SKIP() << "needs at-spi2-core";
    session = bus.start();
    if (session.isEmpty()) GTEST_SKIP() << bus.error().toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("HOME"), runtime.path());
    launcher.setProcessEnvironment(env);
    launcher.start(kLauncher, {QStringLiteral("--launch-immediately")});
    ASSERT_TRUE(launcher.waitForStarted(10000));
    // A started launcher process does not yet mean a bus that answers, so the address is polled
    // until one comes back.
    ASSERT_TRUE(spinUntil([&] { return !a11yAddress().isEmpty(); }, 40s)) << "no accessibility bus";
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when the launcher was never started; its state is
    // then NotRunning and nothing is stopped.
    if (launcher.state() != QProcess::NotRunning) {
      launcher.terminate();
      if (!launcher.waitForFinished(5000)) launcher.kill();
    }
  }

  // Returns the trimmed output, or an empty string on a timeout, a failed start or a non-zero exit
  // code, so callers cannot tell these from one another.
  QString gdbus(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("gdbus"), QStringList{QStringLiteral("call")} + args);
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished();
      return {};
    }
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
  }
  QString a11yAddress() {
    const QString out =
        gdbus({QStringLiteral("--address"), session, QStringLiteral("--dest"), QStringLiteral("org.a11y.Bus"),
               QStringLiteral("--object-path"), QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
               QStringLiteral("org.a11y.Bus.GetAddress")});
    // The reply looks like ('unix:path=...',). At least one character is required between the
    // quotes, so an empty address counts as no address and SetUp keeps waiting.
    const auto m = QRegularExpression(QStringLiteral("^\\('([^']+)',\\)$")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
  }
  QString atspi(const QString& dest, const QString& path, const QStringList& method) {
    return gdbus(QStringList{QStringLiteral("--address"), a11y, QStringLiteral("--dest"), dest,
                             QStringLiteral("--object-path"), path, QStringLiteral("--method")} +
                 method);
  }
  // gdbus prints a string as '…' (or "…" when it holds a quote) inside (<…>,).
  static QString text(const QString& printed) {
    // For example, (<'Bern'>,) gives Bern. The closing quote must be the same kind as the opening
    // one, so an apostrophe inside a double-quoted text does not end it.
    const auto m =
        QRegularExpression(QStringLiteral("^\\(<(['\"])(.*)\\1>,\\)$"), QRegularExpression::DotMatchesEverythingOption)
            .match(printed);
    return m.hasMatch() ? m.captured(2).replace(QStringLiteral("\\'"), QStringLiteral("'")) : QString();
  }
  // Keeps only the object paths from a GetChildren reply, not the bus names beside them. Paths
  // outside the accessible prefix, such as the null object's, are dropped.
  static QStringList paths(const QString& printed) {
    QStringList out;
    for (const auto& m :
         QRegularExpression(QStringLiteral("'(/org/a11y/atspi/accessible/[^']+)'")).globalMatch(printed))
      out << m.captured(1);
    return out;
  }
  QString property(const QString& dest, const QString& path, const char* name) {
    return text(atspi(dest, path,
                      {QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                       QStringLiteral("org.a11y.atspi.Accessible"), QString::fromLatin1(name)}));
  }
  // The app's whole tree, each node with its role, name and description.
  QList<Node> tree() {
    const QString apps =
        atspi(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
              {QStringLiteral("org.a11y.atspi.Accessible.GetChildren")});
    // The registry root lists the running applications; the first unique bus name, such as ':1.5',
    // is taken as the app. Before it has registered there is no match and the tree is empty.
    const auto app = QRegularExpression(QStringLiteral("'(:[0-9.]+)'")).match(apps);
    if (!app.hasMatch()) return {};
    const QString dest = app.captured(1);
    QList<Node> nodes;
    QStringList queue{QStringLiteral("/org/a11y/atspi/accessible/root")};
    // Breadth first, with four gdbus processes for each node. Visited paths are not remembered, so
    // the limit of 2000 nodes is what ends the walk if children ever lead back to a parent.
    while (!queue.isEmpty() && nodes.size() < 2000) {
      const QString path = queue.takeFirst();
      const QString role = atspi(dest, path, {QStringLiteral("org.a11y.atspi.Accessible.GetRoleName")});
      // The role is printed as ('list item',): cutting two characters in front and three behind
      // leaves 14 - 5 = 9, the length of "list item". An empty reply gives an empty role.
      nodes.append({role.mid(2, role.size() - 5), property(dest, path, "Name"), property(dest, path, "Description")});
      queue += paths(atspi(dest, path, {QStringLiteral("org.a11y.atspi.Accessible.GetChildren")}));
    }
    return nodes;
  }

  // Members are destroyed in reverse order: the app first, then the launcher and its directory,
  // and the session bus they use last.
  testing::PrivateSessionBus bus;
  QString session, a11y;
  QTemporaryDir runtime;
  QProcess launcher;
  AppProcess app;
};

TEST_F(AccessibilityE2E, TheListNamesEveryPlaceWholeAndTheStatusSaysItsCauseFirst) {
  a11y = a11yAddress();
  // The shipped catalogue, its pictures at a closed loopback port: every download is refused.
  QFile shipped(testing::sourceDir() + QStringLiteral("/assets/webcams.json"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  QJsonObject root = QJsonDocument::fromJson(shipped.readAll()).object();
  QJsonArray cams = root.value(QStringLiteral("webcams")).toArray();
  // Guards the name check below, which would pass without checking anything if the catalogue were
  // empty.
  ASSERT_GE(cams.size(), 20);
  QStringList names;
  for (int i = 0; i < cams.size(); ++i) {
    QJsonObject cam = cams[i].toObject();
    names << cam.value(QStringLiteral("location")).toString();
    cam.insert(QStringLiteral("uri"), QStringLiteral("http://127.0.0.1:9/cam%1.jpg").arg(i));
    cams[i] = cam;
  }
  root.insert(QStringLiteral("webcams"), cams);
  app.writeCatalogue(QJsonDocument(root).toJson());
  // The app finds the accessibility bus through its session bus, so it must get the launcher's
  // one. Both variables have to be set before the start.
  app.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session);
  // Makes Qt expose its accessibility tree although no screen reader has announced itself.
  app.env().insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.waitForVisibleWindow(40000)) << app.standardError().toStdString();

  QList<Node> nodes;
  const Node* status = nullptr;
  const bool read = spinUntil(
      [&] {
        nodes = tree();
        // status points into nodes, which each attempt replaces, so the old pointer is cleared
        // first. After the wait nodes must stay unchanged while status is in use.
        status = nullptr;
        for (const Node& n : nodes)
          if (n.role == QLatin1String("label") && n.name.contains(QStringLiteral("no new picture from"))) status = &n;
        return status != nullptr;
      },
      90s);
  ASSERT_TRUE(read) << nodes.size() << " nodes; " << app.standardError().toStdString();
  QStringList items;
  for (const Node& n : nodes)
    if (n.role == QLatin1String("list item")) items << n.name;
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // The selected row adds ", selected" to its name; any other difference, such as a shortened
    // name, fails.
    EXPECT_TRUE(items.contains(name) || items.contains(name + QStringLiteral(", selected")));
  }
  // The line as it shows, cause first; what the width cut is the place's name.
  EXPECT_TRUE(status->name.startsWith(QStringLiteral("The connection was refused: no new picture")))
      << status->name.toStdString();
  EXPECT_TRUE(status->description.contains(QStringLiteral("the connection was refused")))
      << status->description.toStdString();
  EXPECT_NE(status->name, status->description);
}

}  // namespace
}  // namespace quorvel
