/*
 * Puts pictures on the outputs of a Wayland compositor by driving one of four background programs:
 * hyprpaper, swww, wpaperd or swaybg. setDesktopImages checks the files, way() picks the program
 * from what is installed and running on our display, and the matching showWith method does the
 * work, returning nothing on success or a message for the user. The first three are daemons
 * already running and are steered through their command-line tools; swaybg is started here and
 * left running. A state folder carries what must last between calls: swaybg's process record and
 * log, and the links for wpaperd. Processes are identified through /proc.
 */
#include "host/desktop/wlroots_desktop_backend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::host {

namespace {

// The defaults describe a program that was not found or did not start. After a timeout `started`
// is true but `exitCode` is still -1, so ok() is false in both cases.
struct Ran {
  bool started = false;
  int exitCode = -1;
  QString out;
  QString err;
  bool ok() const { return started && exitCode == 0; }
  // The first line it said, on either stream.
  QString said() const {
    // The error stream wins unless it holds only white space. Trimming comes before the cut, so
    // leading blank lines do not give an empty answer.
    const QString text = (err.trimmed().isEmpty() ? out : err).trimmed();
    return text.section(QLatin1Char('\n'), 0, 0);
  }
};

// Runs a program directly (never through a shell) and waits for it.
Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 10'000) {
  Ran r;
  // A missing program ends here with `started` false and no text, so the caller's message has no
  // detail to add.
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return r;
  QProcess p;
  // A program that tries to read input gets end of file at once instead of waiting for it.
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(path, arguments);
  if (!p.waitForStarted(timeoutMs)) return r;
  r.started = true;
  // The timeout is applied to the start and to the run separately, so the two waits together may
  // take up to twice `timeoutMs`.
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    // Waits for the killed process to be gone before `p` is destroyed, as a QProcess must not be
    // destroyed while its process runs.
    p.waitForFinished();
    r.err = program + QStringLiteral(" did not answer");
    return r;
  }
  // After a crash the exit code means nothing, so -1 stands in and ok() is false.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// What /proc tells of a process: its name, state, start time (clock ticks after boot) and
// owner.
struct ProcessInfo {
  QString name;
  char state = '?';
  // Together with the process number this identifies one process, since numbers are reused.
  quint64 start = 0;
  uid_t owner = 0;
  // Zombies and dead processes can still have a /proc entry, so finding the entry is not enough.
  bool running() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

// Gives nothing when the process is gone or its line cannot be parsed. The process may end between
// the two reads below; the second then fails and the answer is nothing as well.
std::optional<ProcessInfo> processInfo(qint64 pid) {
  const QString base = QStringLiteral("/proc/%1").arg(pid);
  QFile file(base + QStringLiteral("/stat"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray stat = file.readAll();
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
  if (open < 0 || close < open) return std::nullopt;
  // Skips the ")" and the space after it, so fields[0] is the state, the third field of the whole
  // line. fields[19] is therefore the 22nd, the start time, and at least 20 fields are needed.
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  if (fields.size() < 20 || fields[0].isEmpty()) return std::nullopt;
  struct stat st;
  // The owner of the /proc folder serves as the owner of the process. The leading :: is needed
  // because the local `stat` hides the function.
  if (::stat(QFile::encodeName(base).constData(), &st) != 0) return std::nullopt;
  ProcessInfo info;
  info.name = QString::fromLocal8Bit(stat.mid(open + 1, close - open - 1));
  info.state = fields[0].at(0);
  info.start = fields[19].toULongLong();
  info.owner = st.st_uid;
  return info;
}

// Looks at the number alone, not the start time, so it suits a process started a moment ago and
// not a number remembered from an earlier call.
bool isRunning(qint64 pid) {
  const auto info = processInfo(pid);
  return info && info->running();
}

// The Wayland display a process of ours talks to, from its environment.
QString displayOf(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
  // An unreadable environment gives an empty string, which never equals ourDisplay(), as that
  // holds at least a "/". Such a process is left out.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString runtime, display = QStringLiteral("wayland-0");
  // Entries are NAME=value, separated by NUL bytes. Both prefixes are 16 characters long, hence
  // the same offset for both.
  for (const QByteArray& entry : file.readAll().split('\0')) {
    if (entry.startsWith("XDG_RUNTIME_DIR=")) runtime = QFile::decodeName(entry.mid(16));
    if (entry.startsWith("WAYLAND_DISPLAY=")) display = QFile::decodeName(entry.mid(16));
  }
  // An absolute name is the socket's whole path; any other is taken within the runtime folder:
  // "/run/user/1000" and "wayland-1" give "/run/user/1000/wayland-1".
  return display.startsWith(QLatin1Char('/')) ? display : runtime + QLatin1Char('/') + display;
}

// Must build the path by the same rules as displayOf(), since processesNamed() compares the two as
// plain strings.
QString ourDisplay() {
  const QString display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
  return display.startsWith(QLatin1Char('/')) ? display
                                              : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display;
}

// This user's running processes of that name on our Wayland display (another session's
// background is not in our way).
QList<qint64> processesNamed(const QString& name) {
  QList<qint64> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    // /proc also holds folders that are not processes, such as "sys".
    if (!number) continue;
    const auto info = processInfo(pid);
    // The environment is read last, only for processes that passed the other tests. The kernel
    // cuts the name in /proc to 15 characters, so a longer `name` would never match.
    if (info && info->running() && info->owner == ::geteuid() && info->name == name && displayOf(pid) == ourDisplay())
      out.append(pid);
  }
  return out;
}

// A folder of ours (owner-only), a real folder and not a link someone planted.
bool ownFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // An existing entry is accepted here and judged below. Only the last folder of the path is made,
  // so its parent must exist.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A log line without swaybg's time and source prefix ("... - [main.c:587] ").
QString logText(const QString& line) {
  // "... - [main.c:587] Failed" becomes "Failed"; a line without "] " is kept whole.
  const int at = line.indexOf(QStringLiteral("] "));
  return (at >= 0 ? line.mid(at + 2) : line).trimmed();
}

QString lastLogLine(const QString& log) {
  // Empty parts are dropped, or the newline that ends the log would make the last line empty.
  const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return lines.isEmpty() ? QString() : logText(lines.last());
}

// The distinct files among the pictures, in order.
QStringList filesOf(const QList<ScreenPicture>& pictures) {
  QStringList files;
  for (const ScreenPicture& p : pictures)
    if (!files.contains(p.url.toLocalFile())) files.append(p.url.toLocalFile());
  return files;
}

}  // namespace

// `namesAreOutputs` overrides the guess from Qt's platform name. When the result is false, the
// swaybg, hyprpaper and swww paths send only the first picture, for all outputs.
WlrootsDesktopBackend::WlrootsDesktopBackend(QString compositor, QString stateFolder, int settleMs,
                                             std::optional<bool> namesAreOutputs)
    : compositor_(std::move(compositor)),
      stateFolder_(std::move(stateFolder)),
      settleMs_(settleMs),
      // Qt on Wayland names its screens as the compositor names its outputs; on XWayland not.
      namesAreOutputs_(namesAreOutputs.value_or(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))) {
}

// Used only for the advice in an error message. Case is ignored, and an unknown or empty name gets
// the general wording.
QString WlrootsDesktopBackend::settingsOf(const QString& compositor) {
  const QString c = compositor.toLower();
  if (c == QLatin1String("weston")) return QStringLiteral("weston.ini");
  if (c == QLatin1String("hyprland")) return QStringLiteral("hyprland.conf");
  if (c == QLatin1String("sway")) return QStringLiteral("sway's config (output * bg)");
  if (c == QLatin1String("wayfire")) return QStringLiteral("wayfire.ini");
  if (c == QLatin1String("niri")) return QStringLiteral("niri's config.kdl");
  if (c == QLatin1String("river")) return QStringLiteral("river's init");
  if (c == QLatin1String("labwc")) return QStringLiteral("labwc's autostart");
  return QStringLiteral("its own settings");
}

QString WlrootsDesktopBackend::compositorName() const {
  return compositor_.isEmpty() ? QStringLiteral("The compositor") : compositor_;
}

// The answer has to stay the same from call to call: ourSwaybg() looks here for the record, and
// without it our own swaybg would count as another's. The /tmp name carries the user's number
// because that folder is shared between users.
QString WlrootsDesktopBackend::folder() const {
  if (!stateFolder_.isEmpty()) return stateFolder_;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
    return runtime + QStringLiteral("/quorvel-wallpaper-background");
  return QStringLiteral("/tmp/quorvel-wallpaper-background-%1").arg(::geteuid());
}

// With names, pictures for DP-1 and DP-2 give "-o DP-1 -i a.jpg -m fill -o DP-2 -i b.jpg -m fill".
// A single empty name is enough to fall back to "-o * -i a.jpg -m fill", which uses the first
// picture alone.
QStringList WlrootsDesktopBackend::swaybgArguments(const QList<ScreenPicture>& pictures, bool namesAreOutputs) {
  const bool named = namesAreOutputs && std::all_of(pictures.begin(), pictures.end(),
                                                    [](const ScreenPicture& p) { return !p.screen.name.isEmpty(); });
  QStringList out;
  for (const ScreenPicture& p : pictures) {
    out << QStringLiteral("-o") << (named ? p.screen.name : QStringLiteral("*")) << QStringLiteral("-i")
        << p.url.toLocalFile() << QStringLiteral("-m") << QStringLiteral("fill");
    if (!named) break;
  }
  return out;
}

// The order decides when several daemons run: the first match wins. Each needs both its
// command-line tool and its running daemon. swaybg is the answer when none matches, without a look
// at whether it is installed; showWithSwaybg() reports that.
WlrootsDesktopBackend::Way WlrootsDesktopBackend::way() const {
  auto has = [](const char* program) { return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(); };
  if (!qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE").isEmpty() && has("hyprctl") &&
      !processesNamed(QStringLiteral("hyprpaper")).isEmpty())
    return Way::hyprpaper;
  if (has("swww") && !processesNamed(QStringLiteral("swww-daemon")).isEmpty()) return Way::swww;
  if (has("wpaperctl") && !processesNamed(QStringLiteral("wpaperd")).isEmpty()) return Way::wpaperd;
  return Way::swaybg;
}

std::optional<qint64> WlrootsDesktopBackend::ourSwaybg() const {
  // "pid start-time": the start time tells our swaybg from a process that got its number later.
  QFile file(folder() + QStringLiteral("/swaybg.pid"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
  if (fields.size() != 2) return std::nullopt;
  // Text that is not a number becomes 0 and is turned away by the `pid > 0` test.
  const qint64 pid = fields[0].toLongLong();
  const auto info = pid > 0 ? processInfo(pid) : std::nullopt;
  if (!info || !info->running() || info->name != QLatin1String("swaybg") || info->owner != ::geteuid() ||
      info->start != fields[1].toULongLong())
    return std::nullopt;
  return pid;
}

// The new swaybg is started while the old one still runs, and the old one is ended only once the
// new one has lasted. A failure on the way therefore leaves the earlier picture and its record in
// place.
std::optional<QString> WlrootsDesktopBackend::showWithSwaybg(const QList<ScreenPicture>& pictures) {
  const QString where = compositor_.isEmpty() ? QStringLiteral("this desktop") : compositor_;
  const QString program = QStandardPaths::findExecutable(QStringLiteral("swaybg"));
  if (program.isEmpty())
    return QStringLiteral("swaybg is not installed; install it (Debian package swaybg) to show the pictures on %1")
        .arg(where);
  // Read before the record is overwritten below, as the old process has to be ended at the end.
  // Without a valid record, any swaybg on this display counts as another's.
  const auto ours = ourSwaybg();
  // Another's swaybg would stay above ours.
  for (qint64 pid : processesNamed(QStringLiteral("swaybg")))
    if (pid != ours.value_or(-1))
      return QStringLiteral(
                 "Another background program (swaybg, process %1) already shows a picture on %2 and stays above "
                 "ours; end it so that the webcam's picture can show")
          .arg(pid)
          .arg(where);
  const QString dir = folder();
  if (!ownFolder(dir)) return QStringLiteral("The folder for swaybg's record cannot be made: ") + dir;
  const QString log = dir + QStringLiteral("/swaybg.log");
  // A new file, not the one the running swaybg still writes to.
  QFile::remove(log);

  QProcess process;
  process.setProgram(program);
  process.setArguments(swaybgArguments(pictures, namesAreOutputs_));
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  // The log is the only source for why swaybg failed; the checks below search its text.
  process.setStandardErrorFile(log, QIODevice::Truncate);
  qint64 pid = 0;
  // Detached: it outlives the app, so the picture stays after Quit.
  if (!process.startDetached(&pid)) return QStringLiteral("swaybg could not be started: ") + process.errorString();
  // Showing once it keeps running; a compositor it cannot serve ends it at once.
  const QDeadlineTimer settled(settleMs_);
  while (!settled.hasExpired() && isRunning(pid)) QThread::msleep(20);
  // Read after the wait, which ends early only if swaybg does. A successful call therefore takes
  // the full `settleMs_`.
  QFile logFile(log);
  const QString text = logFile.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(logFile.readAll()) : QString();
  const bool unreadable = text.contains(QLatin1String("Failed to load background image")) ||
                          text.contains(QLatin1String("Failed to read background image")) ||
                          text.contains(QLatin1String("Failed to load image"));
  if (!isRunning(pid) || unreadable) {
    // No record names this process yet, so if left running it would be taken for another's swaybg
    // at the next call and block it.
    if (isRunning(pid)) ::kill(pid_t(pid), SIGTERM);
    if (text.contains(QLatin1String("Missing a required Wayland interface")))
      return QStringLiteral(
                 "This desktop is not supported: Wayland compositor '%1' has no background layer for other "
                 "programs; set its background in %2")
          .arg(compositorName(), settingsOf(compositor_));
    if (unreadable) return QStringLiteral("swaybg could not read the picture");
    const QString last = lastLogLine(text);
    return QStringLiteral("swaybg stopped at once") + (last.isEmpty() ? QString() : QStringLiteral(": ") + last);
  }
  // The new one shows: the one it replaces (ours only) ends, uncovering it.
  if (ours && *ours != pid) ::kill(pid_t(*ours), SIGTERM);
  const auto info = processInfo(pid);
  QFile record(dir + QStringLiteral("/swaybg.pid"));
  // Written as "4321 987654", number and start time, the two fields ourSwaybg() expects.
  if (info && record.open(QIODevice::WriteOnly | QIODevice::Truncate))
    record.write(QByteArray::number(pid) + ' ' + QByteArray::number(info->start) + '\n');
  return std::nullopt;
}

// Works in a fixed order: preload each file, assign it to its monitor, unload what is no longer
// used, then ask what is active. The last answer decides success, not the replies to the commands
// alone.
std::optional<QString> WlrootsDesktopBackend::showWithHyprpaper(const QList<ScreenPicture>& pictures) {
  auto refused = [](const Ran& r) {
    return QStringLiteral("hyprpaper refused the picture") +
           (r.said().isEmpty() ? QString() : QStringLiteral(": ") + r.said());
  };
  // The exit code is not relied on alone: output that starts with "error" or contains "failed"
  // also counts as a refusal.
  auto failed = [](const Ran& r) {
    return !r.ok() || r.out.trimmed().startsWith(QLatin1String("error"), Qt::CaseInsensitive) ||
           r.out.contains(QLatin1String("failed"), Qt::CaseInsensitive);
  };
  // Each distinct file is loaded once, before any monitor is changed, so a refused file leaves the
  // monitors as they were.
  for (const QString& file : filesOf(pictures)) {
    const Ran r = run(QStringLiteral("hyprctl"), {QStringLiteral("hyprpaper"), QStringLiteral("preload"), file});
    if (failed(r)) return refused(r);
  }
  const bool named = namesAreOutputs_;
  for (const ScreenPicture& p : pictures) {
    // An empty output: every monitor.
    const QString output = named ? p.screen.name : QString();
    // The argument is "DP-1,/home/a.jpg" for one monitor and ",/home/a.jpg" for all of them.
    const Ran r = run(QStringLiteral("hyprctl"), {QStringLiteral("hyprpaper"), QStringLiteral("wallpaper"),
                                                  output + QLatin1Char(',') + p.url.toLocalFile()});
    if (failed(r)) return refused(r);
    if (!named) break;
  }
  // The pictures shown before are let go.
  run(QStringLiteral("hyprctl"), {QStringLiteral("hyprpaper"), QStringLiteral("unload"), QStringLiteral("unused")});
  const Ran active = run(QStringLiteral("hyprctl"), {QStringLiteral("hyprpaper"), QStringLiteral("listactive")});
  for (const ScreenPicture& p : pictures) {
    // Searched for as "DP-1 = /home/a.jpg", or as the path alone when the names are not the
    // compositor's.
    const QString shown = named ? p.screen.name + QStringLiteral(" = ") + p.url.toLocalFile() : p.url.toLocalFile();
    if (!active.out.contains(shown))
      return QStringLiteral("hyprpaper did not take the picture for %1").arg(p.screen.name);
    if (!named) break;
  }
  return std::nullopt;
}

std::optional<QString> WlrootsDesktopBackend::showWithSwww(const QList<ScreenPicture>& pictures) {
  const bool named = namesAreOutputs_;
  for (const ScreenPicture& p : pictures) {
    QStringList arguments{QStringLiteral("img")};
    // Without -o, swww puts the picture on every output.
    if (named) arguments << QStringLiteral("-o") << p.screen.name;
    arguments << p.url.toLocalFile();
    const Ran r = run(QStringLiteral("swww"), arguments, 30'000);
    if (!r.ok())
      return QStringLiteral("swww refused the picture") +
             (r.said().isEmpty() ? QString() : QStringLiteral(": ") + r.said());
    if (!named) break;
  }
  // "<output>: <size>, scale: 1, currently displaying: image: <file>"
  const Ran query = run(QStringLiteral("swww"), {QStringLiteral("query")});
  // The img commands have already succeeded, so a failed query is not an error, and without names
  // no line can be matched to a picture.
  if (!query.ok() || !named) return std::nullopt;
  // The colon keeps "DP-1" from matching the line of "DP-11". Only a line showing a different
  // image is a failure; an output that is not listed passes.
  for (const ScreenPicture& p : pictures)
    for (const QString& line : query.out.split(QLatin1Char('\n')))
      if (line.startsWith(p.screen.name + QLatin1Char(':')) && line.contains(QLatin1String("image: ")) &&
          !line.contains(p.url.toLocalFile()))
        return QStringLiteral("swww did not take the picture for %1").arg(p.screen.name);
  return std::nullopt;
}

std::optional<QString> WlrootsDesktopBackend::showWithWpaperd(const QList<ScreenPicture>& pictures) {
  // wpaperd shows what its own settings name and has no command for another picture: each
  // output's picture is a link of ours, which its settings can name, reloaded after each change.
  const QString dir = folder();
  if (!ownFolder(dir)) return QStringLiteral("The folder for wpaperd's pictures cannot be made: ") + dir;
  for (const ScreenPicture& p : pictures) {
    // The name becomes part of a file name, so a "/" in it must go: "a/b" gives "wpaperd-a_b.jpg",
    // while "HDMI-A-1" stays as it is.
    QString safe = p.screen.name;
    for (QChar& c : safe)
      if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_')) c = QLatin1Char('_');
    const QString link = dir + QStringLiteral("/wpaperd-%1.jpg").arg(safe.isEmpty() ? QStringLiteral("all") : safe);
    // The link is made under a second name and renamed over the first, so wpaperd never finds it
    // missing. A leftover from an earlier run is removed first, or symlink would fail.
    const QByteArray fresh = QFile::encodeName(link + QStringLiteral(".new"));
    ::unlink(fresh.constData());
    if (::symlink(QFile::encodeName(p.url.toLocalFile()).constData(), fresh.constData()) != 0 ||
        ::rename(fresh.constData(), QFile::encodeName(link).constData()) != 0)
      return QStringLiteral("The link for wpaperd cannot be made: ") + link;
    // Its result is ignored, since the question that follows shows whether the picture arrived.
    run(QStringLiteral("wpaperctl"), {QStringLiteral("reload-wallpaper"), p.screen.name});
    const Ran shown = run(QStringLiteral("wpaperctl"), {QStringLiteral("get-wallpaper"), p.screen.name});
    const QString path = shown.out.trimmed();
    // Either the link itself or any path leading to the same file will do. Otherwise the user is
    // told which path to set; the link already exists by then. The loop stops at the first such
    // output.
    if (path != link && QFileInfo(path).canonicalFilePath() != QFileInfo(p.url.toLocalFile()).canonicalFilePath())
      return QStringLiteral(
                 "wpaperd shows the pictures its own settings name: to show the webcam's, set path = \"%1\" for "
                 "[%2] in wpaperd's config.toml")
          .arg(link, p.screen.name);
  }
  return std::nullopt;
}

std::optional<QString> WlrootsDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen& screen) {
  return setDesktopImages({{screen, url}});
}

std::optional<QString> WlrootsDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  // Done before a program is chosen, so a bad file changes nothing on screen.
  if (auto bad = checkPictureFiles(pictures)) return bad;
  // Asked anew at each call, so a daemon started or ended in between is noticed.
  switch (way()) {
    case Way::hyprpaper:
      return showWithHyprpaper(pictures);
    case Way::swww:
      return showWithSwww(pictures);
    case Way::wpaperd:
      return showWithWpaperd(pictures);
    case Way::swaybg:
      break;
  }
  return showWithSwaybg(pictures);
}

}  // namespace quorvel::host
