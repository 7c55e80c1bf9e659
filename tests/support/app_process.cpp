#include "tests/support/app_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include "tests/support/test_support.h"

namespace quorvel::testing {

AppProcess::AppProcess() : env_(QProcessEnvironment::systemEnvironment()) {
  env_.insert(QStringLiteral("HOME"), home_.path());
  env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/.config"));
  env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path() + QStringLiteral("/run"));
  QDir().mkpath(home_.path() + QStringLiteral("/run"));
  QFile::setPermissions(home_.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
  env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // No network is reached from tests: point the build-time hosts at nowhere.
  env_.insert(QStringLiteral("QUORVEL_ANALYTICS_HOST"), QStringLiteral("127.0.0.1"));
  env_.insert(QStringLiteral("QUORVEL_TILE_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
  env_.insert(QStringLiteral("QUORVEL_MAPS_LOADER_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
  process_.setWorkingDirectory(work_.path());
}

AppProcess::~AppProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void AppProcess::writeCatalogue(const QByteArray& json) {
  QDir().mkpath(work_.path() + QStringLiteral("/assets"));
  QFile f(work_.path() + QStringLiteral("/assets/webcams.json"));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(json);
}

void AppProcess::writeFile(const QString& pathUnderHome, const QByteArray& bytes) {
  const QString path = home_.path() + QLatin1Char('/') + pathUnderHome;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QString AppProcess::binary() { return binDir() + QStringLiteral("/quorvel_wallpaper"); }

bool AppProcess::hasDisplay() { return !qEnvironmentVariable("DISPLAY").isEmpty(); }

void AppProcess::useGnomeDesktop(const QString& display) {
  env_.insert(QStringLiteral("DISPLAY"), display);
  env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
  env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
  env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

QString AppProcess::gnomeBackground(const QString& key) const {
  const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(key) + QStringLiteral("='([^']*)'$"),
                                QRegularExpression::MultilineOption);
  const auto m = line.match(QString::fromUtf8(readFileBytes(gnomeKeyfile())));
  return m.hasMatch() ? m.captured(1) : QString();
}

bool AppProcess::start(const QStringList& arguments) {
  process_.setProcessEnvironment(env_);
  process_.setProgram(binary());
  process_.setArguments(arguments);
  process_.start();
  return process_.waitForStarted(10000);
}

int AppProcess::waitForExit(int msecs) {
  if (!process_.waitForFinished(msecs)) return -1;
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray AppProcess::standardError() {
  stderr_ += process_.readAllStandardError();
  return stderr_;
}

XvfbDisplay::XvfbDisplay(int width, int height) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return;
  server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                         // A session's server outlives its clients: no reset
                                         // (which would drop the root's retained background).
                                         QStringLiteral("-noreset")});
  if (!server_.waitForStarted(10'000)) return;
  QByteArray number;
  while (!number.contains('\n') && server_.waitForReadyRead(10'000)) number += server_.readAllStandardOutput();
  if (!number.trimmed().isEmpty()) name_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

XvfbDisplay::~XvfbDisplay() {
  server_.kill();
  server_.waitForFinished(5000);
}

QByteArray runCommand(const QString& program, const QStringList& arguments, int msecs) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(msecs)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return p.readAllStandardOutput();
}

QStringList AppProcess::visibleWindows() const {
  const QByteArray out = runCommand(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     QString::number(process_.processId()), QStringLiteral("--name"),
                                     QStringLiteral("^Quorvel Wallpaper$")});
  return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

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
