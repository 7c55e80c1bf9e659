/*
 * Reads and writes whole files through Qt, reporting failures as FileSystemError with the path. A
 * write leaves the old target in place until commit succeeds.
 */
#include "app/utils/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/utils/errors.h"

namespace quorvel {

void ensureDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) return;
  if (!QDir().mkpath(path)) throw FileSystemError(QStringLiteral("Creation failed"), path);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, bool createParents,
                         std::optional<QFileDevice::Permissions> permissions) {
  if (createParents) ensureDirectory(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), path);
  // Set on the temporary file before any byte goes in, so the target does not first appear with
  // default permissions.
  if (permissions) file.setPermissions(*permissions);
  if (file.write(bytes) != bytes.size()) {
    // Read before cancelling, while the text still describes the failed write.
    const QString why = file.errorString();
    file.cancelWriting();
    throw FileSystemError(QStringLiteral("Write failed: ") + why, path);
  }
  if (!file.commit()) throw FileSystemError(QStringLiteral("Write failed: ") + file.errorString(), path);
}

QByteArray readWholeFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw FileSystemError(QStringLiteral("Cannot open file: ") + f.errorString(), path);
  QByteArray data = f.readAll();
  // readAll returns whatever it got, so only error() tells a broken read from a short or empty
  // file.
  if (f.error() != QFileDevice::NoError)
    throw FileSystemError(QStringLiteral("Read failed: ") + f.errorString(), path);
  return data;
}

}  // namespace quorvel
