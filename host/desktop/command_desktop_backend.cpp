#include "host/desktop/command_desktop_backend.h"

#include <QProcess>
#include <QStandardPaths>

namespace quorvel::host {

CommandDesktopBackend::Command CommandDesktopBackend::lxqt() {
  // pcmanfm-qt before 1.4 ignores "zoom" without a word (keeping whatever mode the profile
  // has, "none" in a fresh one); every version stretches. The app hands it a picture of the
  // screen's shape, so stretching shows it exactly.
  return {QStringLiteral("LXQt"), QStringLiteral("lxqt"), QStringLiteral("pcmanfm-qt"),
          QStringLiteral("--wallpaper-mode=stretch"), false};
}

CommandDesktopBackend::Command CommandDesktopBackend::lxde() {
  return {QStringLiteral("LXDE"), QStringLiteral("lxde"), QStringLiteral("pcmanfm"),
          QStringLiteral("--wallpaper-mode=crop")};
}

CommandDesktopBackend::CommandDesktopBackend(Command command, int timeoutMs)
    : command_(std::move(command)), timeoutMs_(timeoutMs) {}

QStringList CommandDesktopBackend::arguments(const QString& file) const {
  // The path is absolute (checked before), so it can never be read as an option.
  return {QStringLiteral("--set-wallpaper"), file, command_.mode};
}

// Start and finish each have the full time-out, so with the default a call can block for nearly 30
// s, longer than AppDelegate's default deadline of 10 s.
std::optional<QString> CommandDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen&) {
  if (auto bad = checkPictureFile(url)) return bad;
  const QString who = command_.desktop + QStringLiteral("'s ") + command_.program;
  const QString program = QStandardPaths::findExecutable(command_.program);
  if (program.isEmpty()) return who + QStringLiteral(" is not installed");

  // On the heap because the process may outlast this call: destroying a QProcess kills the program
  // it still runs. Each path must therefore delete it or hand it over to deleteLater.
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments(arguments(url.toLocalFile()));
  process->setStandardInputFile(QProcess::nullDevice());
  process->start();
  if (!process->waitForStarted(timeoutMs_)) {
    const QString why = process->errorString();
    delete process;
    return who + QStringLiteral(" could not be started: ") + why;
  }
  if (!process->waitForFinished(timeoutMs_)) {
    // With no instance running, the file manager stays on as the desktop's own and keeps
    // the picture: leave it running.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return std::nullopt;
  }
  std::optional<QString> failure;
  // A crash fails as well as a non-zero exit code. Only the first line of what the program wrote
  // to standard error goes into the message.
  if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
    const QString said =
        QString::fromLocal8Bit(process->readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
    failure = who + QStringLiteral(" failed (exit code %1)").arg(process->exitCode()) +
              (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
  }
  delete process;
  return failure;
}

// Only the first picture's file is used; any others are ignored, as the command takes one picture
// for all screens.
std::optional<QString> CommandDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  return setDesktopImage(pictures.first().url, pictures.first().screen);
}

}  // namespace quorvel::host
