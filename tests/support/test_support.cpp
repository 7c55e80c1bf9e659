/*
 * Swaps HOME for an object's lifetime, writes files for tests and locates the directories they
 * read, with an environment variable taking precedence over the source tree for the images.
 */
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace quorvel::testing {

TempHome::TempHome() : oldHome_(qgetenv("HOME")), hadHome_(qEnvironmentVariableIsSet("HOME")) {
  qputenv("HOME", dir_.path().toLocal8Bit());
}

TempHome::~TempHome() {
  // A HOME that was unset is removed again, not left as an empty string.
  if (hadHome_)
    qputenv("HOME", oldHome_);
  else
    qunsetenv("HOME");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A short write fails too, as does a parent directory that could not be made.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

QString sourceDir() { return QStringLiteral(QUORVEL_SOURCE_DIR); }
QString binDir() { return QStringLiteral(QUORVEL_BIN_DIR); }

QString testImagesDir() {
  QString dir = qEnvironmentVariable("QUORVEL_TESTDATA_IMAGES");
  if (dir.isEmpty()) dir = sourceDir() + QStringLiteral("/../shared/testdata/images");
  return QFileInfo(dir).isDir() ? QDir(dir).canonicalPath() : QString();
}

}  // namespace quorvel::testing
