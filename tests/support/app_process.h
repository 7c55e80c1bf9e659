#pragma once
// Runs the real quorvel_wallpaper binary for end-to-end tests: its own HOME and working
// directory, the test's display (Xvfb under the test command), and helpers to look at its
// windows with xdotool.
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <memory>

namespace quorvel::testing {

class AppProcess {
 public:
  AppProcess();
  ~AppProcess();  // kills the app if it still runs

  QString home() const { return home_.path(); }
  QString workDir() const { return work_.path(); }
  QProcessEnvironment& env() { return env_; }
  // Writes assets/webcams.json in the working directory.
  void writeCatalogue(const QByteArray& json);
  void writeFile(const QString& pathUnderHome, const QByteArray& bytes);

  // A GNOME session on `display` whose settings land in GSettings' keyfile (no session bus).
  void useGnomeDesktop(const QString& display);
  // The value of `key` in the keyfile's desktop background group, quotes removed; empty when
  // not set yet.
  QString gnomeBackground(const QString& key) const;
  QString gnomeKeyfile() const { return home() + QStringLiteral("/.config/glib-2.0/settings/keyfile"); }

  // Runs another build of the program (an unpacked package) instead of the build tree's.
  void setProgram(const QString& program) { program_ = program; }
  bool start(const QStringList& arguments = {});
  // Waits for the process to end; returns its exit code or -1 on time-out.
  int waitForExit(int msecs);
  QByteArray standardError();
  qint64 pid() const { return process_.processId(); }
  QProcess& process() { return process_; }

  // Window ids of the app's visible top-level window(s) titled "Quorvel Wallpaper" (on the
  // app's display); windows() also those that are not mapped (minimised, hidden).
  QStringList visibleWindows() const;
  QStringList windows() const;
  bool waitForVisibleWindow(int msecs) const;
  QString display() const { return env_.value(QStringLiteral("DISPLAY")); }

  static bool hasDisplay();
  static QString binary();

 private:
  QTemporaryDir home_;
  QTemporaryDir work_;
  QProcessEnvironment env_;
  QProcess process_;
  QByteArray stderr_;
  QString program_;
};

// A window manager without a tray on `display` (twm), as on desktops without a tray host.
class TraylessWindowManager {
 public:
  explicit TraylessWindowManager(const QString& display);
  ~TraylessWindowManager();
  bool running() const { return wm_.state() == QProcess::Running; }
  // Why no window manager holds the display (twm missing, refused, or died since), for a
  // test's skip reason; empty while it runs.
  QString unavailable() const;
  // Whether a window manager holds the display's root window.
  static bool rootIsRedirected(const QString& display);

 private:
  QTemporaryFile config_;
  QTemporaryFile log_;
  QProcess wm_;
  QString unavailable_;
};

// The program as the unprivileged user (uid 65534) can start it, for tests that run it so
// (sway will not run as root): the build's own when that user can read it, else second names
// of the build's programs and libraries in `into` (a clone under a folder only root may enter,
// such as /root on Debian, is out of its reach). Empty when neither works.
QString binaryForUnprivilegedUser(const QTemporaryDir& into);

// The ICCCM state a window manager gave the window: "Normal", "Iconic", "Withdrawn", or empty
// when it has none.
QString windowState(const QString& display, const QString& windowId);
// What a window manager's close button does: WM_DELETE_WINDOW sent to the window.
bool requestClose(const QString& display, const QString& windowId);
// A window property as xprop prints it (empty when unset).
QString windowProperty(const QString& display, const QString& windowId, const QString& property);

// An X server of the test's own with one screen of a known size (and, when `second` is
// given, a second X screen ":N.1" of that size); name() is empty when Xvfb cannot be started.
class XvfbDisplay {
 public:
  XvfbDisplay(int width, int height, QSize second = QSize());
  ~XvfbDisplay();
  QString name() const { return name_; }

 private:
  QProcess server_;
  QString name_;
};

// Runs a command to completion and returns its standard output (empty on failure); with a
// display, on that X display.
QByteArray runCommand(const QString& program, const QStringList& arguments, int msecs = 10000,
                      const QString& display = QString());

}  // namespace quorvel::testing
