/*
 * Builds an isolated desktop around the real program and looks at it from outside. The AppProcess
 * constructor fills env_, tests adjust it, and start() hands it to the child, so settings have to
 * be made before that call. An XvfbDisplay's name serves as the display string for AppProcess,
 * TraylessWindowManager and the window helpers. Those helpers either run xdotool and xprop through
 * runCommand() and parse their text, or open a short-lived xcb connection of their own. Failures
 * come back as an empty value, false, -1 or a stored reason, which leaves the test to skip or
 * fail.
 */
#include "tests/support/app_process.h"

#include <unistd.h>
#include <xcb/xcb.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel::testing {

// Starts from the test's own environment, so PATH and DISPLAY carry over unless replaced here or
// by the test.
AppProcess::AppProcess() : env_(QProcessEnvironment::systemEnvironment()) {
  env_.insert(QStringLiteral("HOME"), home_.path());
  env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/.config"));
  env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path() + QStringLiteral("/run"));
  QDir().mkpath(home_.path() + QStringLiteral("/run"));
  // The XDG base directory specification requires the runtime folder to be accessible to its owner
  // alone.
  QFile::setPermissions(home_.path() + QStringLiteral("/run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // A platform forced on the test runner, such as offscreen, would be inherited and leave no X
  // window to find.
  env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // No session bus unless a test gives one: without an address the app would start one on
  // the display (dbus-launch) that outlives it.
  env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noSessionBusAddress());
  // No network is reached from tests: point the build-time hosts at nowhere.
  env_.insert(QStringLiteral("QUORVEL_ANALYTICS_HOST"), QStringLiteral("127.0.0.1"));
  // A fresh home is a first start: the welcome would cover the window. Tests of the welcome
  // take this out.
  env_.insert(QStringLiteral("QUORVEL_NO_WELCOME"), QStringLiteral("1"));
  env_.insert(QStringLiteral("QUORVEL_TILE_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
  env_.insert(QStringLiteral("QUORVEL_MAPS_LOADER_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
  // The same folder writeCatalogue() fills, so the relative path assets/webcams.json leads to the
  // test's copy.
  process_.setWorkingDirectory(work_.path());
}

AppProcess::~AppProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    // The app should be gone before the temporary folders it works in are deleted along with this
    // object.
    process_.waitForFinished(5000);
  }
}

void AppProcess::writeCatalogue(const QByteArray& json) {
  QDir().mkpath(work_.path() + QStringLiteral("/assets"));
  QFile f(work_.path() + QStringLiteral("/assets/webcams.json"));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(json);
}

// Creates the missing parent folders first: ".config/a/b.json" makes .config/a under the test's
// home. An existing file is replaced.
void AppProcess::writeFile(const QString& pathUnderHome, const QByteArray& bytes) {
  const QString path = home_.path() + QLatin1Char('/') + pathUnderHome;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QString AppProcess::binary() { return binDir() + QStringLiteral("/quorvel_wallpaper"); }

// Looks at the test process's own environment, not at env_; a DISPLAY that is set but empty counts
// as none.
bool AppProcess::hasDisplay() { return !qEnvironmentVariable("DISPLAY").isEmpty(); }

void AppProcess::useGnomeDesktop(const QString& display) {
  env_.insert(QStringLiteral("DISPLAY"), display);
  // The keyfile backend stores settings under XDG_CONFIG_HOME, which the constructor put inside
  // the test's home; gnomeKeyfile() names that file.
  env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
  env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
  env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noSessionBusAddress());
}

QString AppProcess::gnomeBackground(const QString& key) const {
  const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(key) + QStringLiteral("='([^']*)'$"),
                                QRegularExpression::MultilineOption);
  const auto m = line.match(QString::fromUtf8(readFileBytes(gnomeKeyfile())));
  return m.hasMatch() ? m.captured(1) : QString();
}

bool AppProcess::start(const QStringList& arguments) {
  // The process gets its own copy here; later changes through env() count only for another start.
  process_.setProcessEnvironment(env_);
  process_.setProgram(program_.isEmpty() ? binary() : program_);
  process_.setArguments(arguments);
  process_.start();
  // True means that the process is executing, not that it has a window; waitForVisibleWindow()
  // covers that.
  return process_.waitForStarted(10000);
}

// A crash also gives -1, since it has no meaningful exit code. On a time-out the app is left
// running.
int AppProcess::waitForExit(int msecs) {
  if (!process_.waitForFinished(msecs)) return -1;
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray AppProcess::standardError() {
  // Reading drains QProcess's buffer, so the text is gathered in stderr_ and each call returns
  // everything so far.
  stderr_ += process_.readAllStandardError();
  return stderr_;
}

// With -displayfd 1 the server picks a free display number itself and writes it to standard output
// once it is ready, so parallel tests don't collide. An early return leaves name_ empty.
XvfbDisplay::XvfbDisplay(int width, int height, QSize second) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return;
  QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        // A session's server outlives its clients: no reset
                        // (which would drop the root's retained background).
                        QStringLiteral("-noreset")};
  // A default QSize is -1 by -1 and counts as empty, so no second screen is asked for.
  if (!second.isEmpty())
    arguments << QStringLiteral("-screen") << QStringLiteral("1")
              << QStringLiteral("%1x%2x24").arg(second.width()).arg(second.height());
  server_.start(QStringLiteral("Xvfb"), arguments);
  if (!server_.waitForStarted(10'000)) return;
  // The number may arrive in pieces, and the newline marks it complete: "99\n" becomes ":99". The
  // loop also ends when the server exits or stays silent for ten seconds.
  QByteArray number;
  while (!number.contains('\n') && server_.waitForReadyRead(10'000)) number += server_.readAllStandardOutput();
  if (!number.trimmed().isEmpty()) name_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

XvfbDisplay::~XvfbDisplay() {
  // Asked first: a killed X server leaves its socket behind in /tmp/.X11-unix.
  server_.terminate();
  if (!server_.waitForFinished(5000)) server_.kill();
  server_.waitForFinished(5000);
}

QByteArray runCommand(const QString& program, const QStringList& arguments, int msecs, const QString& display) {
  QProcess p;
  // Without a display the command simply inherits the test's environment.
  if (!display.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
  }
  p.start(program, arguments);
  // Also false when the program cannot be started. The exit code is not looked at, so a command
  // that ends with an error still has its output returned.
  if (!p.waitForFinished(msecs)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return p.readAllStandardOutput();
}

namespace {
QStringList searchWindows(const QString& display, qint64 pid, bool onlyVisible) {
  QStringList args = {QStringLiteral("search")};
  if (onlyVisible) args << QStringLiteral("--onlyvisible");
  args << QStringLiteral("--pid") << QString::number(pid) << QStringLiteral("--name")
       << QStringLiteral("^Quorvel Wallpaper$");
  const QByteArray out = runCommand(QStringLiteral("xdotool"), args, 10000, display);
  // xdotool prints one id per line; skipping empty parts makes no match an empty list, not a list
  // holding one empty string.
  return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
}  // namespace

QStringList AppProcess::visibleWindows() const { return searchWindows(display(), process_.processId(), true); }

QStringList AppProcess::windows() const { return searchWindows(display(), process_.processId(), false); }

TraylessWindowManager::TraylessWindowManager(const QString& display) {
  const QString twm = QStandardPaths::findExecutable(QStringLiteral("twm"));
  if (twm.isEmpty()) {
    unavailable_ = QStringLiteral("twm missing (scripts/install-deps.sh installs it)");
    return;
  }
  // Opening a QTemporaryFile is what creates it and gives it the name passed to twm below.
  if (display.isEmpty() || !config_.open() || !log_.open()) {
    unavailable_ = QStringLiteral("no X display or temporary folder for twm");
    return;
  }
  // The stock configuration asks for fonts a bare X server lacks; "fixed" is always there.
  for (const char* key : {"TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"})
    config_.write(QByteArray(key) + " \"fixed\"\n");
  // twm reads the file by name from another process and would miss bytes still in this one's
  // buffer.
  config_.flush();
  wm_.setStandardOutputFile(QProcess::nullDevice());
  // Truncated at each start, so the text quoted in the failure reason comes from the last attempt.
  wm_.setStandardErrorFile(log_.fileName());
  // A display that has only just come up may turn the first connection down: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    wm_.start(twm, {QStringLiteral("-display"), display, QStringLiteral("-f"), config_.fileName()});
    if (!wm_.waitForStarted(10'000)) break;
    // Ready once it has taken the root window over, and still there a moment later.
    spinUntil([&] { return !running() || rootIsRedirected(display); }, std::chrono::seconds(20));
    if (running()) QThread::msleep(200);
    if (running() && rootIsRedirected(display)) return;
    QThread::msleep(500);
  }
  unavailable_ = QStringLiteral("twm did not keep the display (exit code %1): %2")
                     .arg(wm_.exitCode())
                     .arg(QString::fromLocal8Bit(readFileBytes(log_.fileName()).trimmed()));
}

// A reason stored by the constructor wins, even if twm is still running. Otherwise a live twm
// gives the empty string, and a dead one gets a reason built from its exit code and log.
QString TraylessWindowManager::unavailable() const {
  if (!unavailable_.isEmpty() || running()) return unavailable_;
  return QStringLiteral("twm died after taking the display (exit code %1): %2")
      .arg(wm_.exitCode())
      .arg(QString::fromLocal8Bit(readFileBytes(log_.fileName()).trimmed()));
}

// Asks the server itself, so the answer holds for whichever window manager is there, not just twm.
// An unreachable display counts as not taken.
bool TraylessWindowManager::rootIsRedirected(const QString& display) {
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    // xcb_connect() returns an object even on failure, and it still has to be released.
    xcb_disconnect(c);
    return false;
  }
  // The root's event masks of all clients together: a window manager redirects its children.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
  // X lets only one client at a time select this mask on a window, so the bit shows that a window
  // manager is in charge. A missing reply gives false.
  const bool taken = attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  std::free(attributes);
  xcb_disconnect(c);
  return taken;
}

TraylessWindowManager::~TraylessWindowManager() {
  // Once twm's connection closes, the X server releases its hold on the root window.
  wm_.kill();
  wm_.waitForFinished(5000);
}

namespace {
// Runs `test -r` as uid 65534 without extra groups, so the folders leading to the file must let
// that user through as well. Changing the uid needs root, and the caller checks for that first. If
// setpriv cannot be run, the answer is false.
bool reachableByUser(const QString& path) {
  return QProcess::execute(QStringLiteral("setpriv"),
                           {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QStringLiteral("test"), QStringLiteral("-r"), path}) == 0;
}
}  // namespace

QString binaryForUnprivilegedUser(const QTemporaryDir& into) {
  const QString bin = binDir();
  const QString lib = QFileInfo(bin + QStringLiteral("/../lib")).canonicalFilePath();
  // Without root the tests already run as an ordinary user, so the build's own program serves. As
  // root, both the program and its library have to be readable.
  if (::geteuid() != 0 ||
      (reachableByUser(AppProcess::binary()) && reachableByUser(lib + QStringLiteral("/libApp.so"))))
    return AppProcess::binary();
  // QTemporaryDir creates its folder for the owner alone. Qt's permission digits stand for owner,
  // user, group and other, so group and other gain read and enter here.
  QFile::setPermissions(into.path(), QFileDevice::Permissions(0x7755));
  // bin and lib stay side by side, as in the build tree.
  for (const auto& [from, to] : {std::pair{bin, QStringLiteral("bin")}, std::pair{lib, QStringLiteral("lib")}}) {
    const QString target = into.path() + QLatin1Char('/') + to;
    // Hard links cost no copying but fail across file systems. A half-made target has to go before
    // the real copy, because cp would otherwise put the folder inside the existing one, as
    // bin/bin.
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), from, target}) != 0) {
      QDir(target).removeRecursively();
      if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, target}) != 0) return {};
    }
  }
  const QString program = into.path() + QStringLiteral("/bin/quorvel_wallpaper");
  return reachableByUser(program) ? program : QString();
}

QString windowProperty(const QString& display, const QString& windowId, const QString& property) {
  const QString out = QString::fromUtf8(
      runCommand(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, property}, 10000, display));
  // For an unset property xprop prints a "not found" line instead of a value.
  return out.contains(QStringLiteral("not found")) ? QString() : out.trimmed();
}

QString windowState(const QString& display, const QString& windowId) {
  // xprop prints WM_STATE over several lines; from "window state: Iconic" this captures "Iconic".
  static const QRegularExpression state(QStringLiteral("window state: (\\w+)"));
  const auto m = state.match(windowProperty(display, windowId, QStringLiteral("WM_STATE")));
  return m.hasMatch() ? m.captured(1) : QString();
}

bool requestClose(const QString& display, const QString& windowId) {
  bool ok = false;
  // Base 0 accepts both notations: xdotool's decimal 20971523 and the hexadecimal 0x1400003 are
  // the same window. Text that is not a number ends the call before a connection is opened.
  const xcb_window_t window = xcb_window_t(windowId.toULongLong(&ok, 0));
  if (!ok) return false;
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    // The 0 asks the server to create the atom if it doesn't exist yet. The reply is allocated by
    // xcb and freed here.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  };
  // Zeroed first, so the unused data words go out as 0. Sent with an empty event mask, the message
  // goes to the client that created the window, without passing through the window manager.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Wait for the server's answer before hanging up: Xvfb may see the hang-up before it has read
  // the last request and drop it unread.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
  // A null error alone could also mean a broken connection, hence the second check. True says that
  // the server accepted the message, not that the app has closed.
  const bool sent = error == nullptr && !xcb_connection_has_error(c);
  std::free(error);
  xcb_disconnect(c);
  return sent;
}

// Each look runs xdotool, which may itself take up to ten seconds, so the call can outlast msecs.
// With msecs at 0 it returns false without looking.
bool AppProcess::waitForVisibleWindow(int msecs) const {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < msecs) {
    if (!visibleWindows().isEmpty()) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace quorvel::testing
