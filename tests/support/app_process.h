#pragma once
// Runs the real quorvel_wallpaper binary for end-to-end tests: its own HOME and working
// directory, the test's display (Xvfb under the test command), and helpers to look at its
// windows with xdotool.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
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

  bool start(const QStringList& arguments = {});
  // Waits for the process to end; returns its exit code or -1 on time-out.
  int waitForExit(int msecs);
  QByteArray standardError();
  qint64 pid() const { return process_.processId(); }
  QProcess& process() { return process_; }

  // Window ids of the app's visible top-level window(s) titled "Quorvel Wallpaper".
  QStringList visibleWindows() const;
  bool waitForVisibleWindow(int msecs) const;

  static bool hasDisplay();
  static QString binary();

 private:
  QTemporaryDir home_;
  QTemporaryDir work_;
  QProcessEnvironment env_;
  QProcess process_;
  QByteArray stderr_;
};

// An X server of the test's own with one screen of a known size; name() is empty when Xvfb
// cannot be started.
class XvfbDisplay {
 public:
  XvfbDisplay(int width, int height);
  ~XvfbDisplay();
  QString name() const { return name_; }

 private:
  QProcess server_;
  QString name_;
};

// Runs a command to completion and returns its standard output (empty on failure).
QByteArray runCommand(const QString& program, const QStringList& arguments, int msecs = 10000);

}  // namespace quorvel::testing
