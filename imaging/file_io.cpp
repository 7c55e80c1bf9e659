#include "imaging/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/errors.h"

namespace quorvel {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Maps the owner, group and other bits only; Qt's separate User flags are ignored. ReadOwner,
// WriteOwner and ReadGroup together give 0640.
mode_t modeOf(QFileDevice::Permissions p) {
  mode_t m = 0;
  if (p & QFileDevice::ReadOwner) m |= S_IRUSR;
  if (p & QFileDevice::WriteOwner) m |= S_IWUSR;
  if (p & QFileDevice::ExeOwner) m |= S_IXUSR;
  if (p & QFileDevice::ReadGroup) m |= S_IRGRP;
  if (p & QFileDevice::WriteGroup) m |= S_IWGRP;
  if (p & QFileDevice::ExeGroup) m |= S_IXGRP;
  if (p & QFileDevice::ReadOther) m |= S_IROTH;
  if (p & QFileDevice::WriteOther) m |= S_IWOTH;
  if (p & QFileDevice::ExeOther) m |= S_IXOTH;
  return m;
}

QByteArray randomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray s(10, '0');
  // The array size counts the terminating zero, hence the minus one; bounded excludes its upper
  // limit, so the index runs from 0 to 35.
  for (char& c : s) c = kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))];
  return s;
}

// On false, errno still holds the failed write's reason, which writeFileAtomically reads.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    // write may accept fewer bytes than asked, so the loop moves on by what was taken. Each
    // request is capped at 1 GiB.
    const ssize_t n = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

void ensureDirectory(const QString& path) {
  if (QFileInfo(path).isDir()) return;
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // Each missing folder from the top down; mkdir never follows a link at the new name.
  QString prefix;
  const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    // For /a/b this tries /a, then /a/b; folders that already exist come back as EEXIST and are
    // passed over.
    prefix += QLatin1Char('/') + part;
    const QByteArray native = QFile::encodeName(prefix);
    if (::mkdir(native.constData(), 0700) == 0) {
      // The umask may take more than group and others away: owner-only, exactly.
      ::chmod(native.constData(), 0700);
      continue;
    }
    // Saved at once, because the stat below can overwrite errno.
    const int error = errno;
    struct stat st;
    // stat follows links, so a link to a folder is accepted as a parent.
    if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw FileSystemError(QStringLiteral("Creation failed: ") + systemError(error), path);
  }
}

void ensureOwnDirectory(const QString& path, bool refuseLink) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (refuseLink) throw FileSystemError(QStringLiteral("The folder is a link, which is not followed"), path);
  } else {
    ensureDirectory(path);
  }
  // Looked up again because the folder may only just have been created; the checks below need its
  // current type, owner and mode.
  if (::lstat(native.constData(), &st) != 0)
    throw FileSystemError(QStringLiteral("Creation failed: ") + systemError(errno), path);
  // chmod follows links, so going on would change the mode of the folder the link points to.
  if (S_ISLNK(st.st_mode)) return;
  if (!S_ISDIR(st.st_mode)) throw FileSystemError(QStringLiteral("Creation failed: not a folder"), path);
  // Another user's folder is not ours to change (and not ours to trust: it fails later).
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
    throw FileSystemError(QStringLiteral("Cannot make the folder owner-only: ") + systemError(errno), path);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, bool createParents,
                         std::optional<QFileDevice::Permissions> permissions, bool durable) {
  if (createParents) ensureDirectory(QFileInfo(path).absolutePath());
  const QByteArray target = QFile::encodeName(path);
  QByteArray temporary;
  int fd = -1;
  // O_EXCL makes open fail with EEXIST when the name is taken, and only that is worth a new random
  // name. Other errors end the loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = target + kTemporaryMarker + randomSuffix();
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw FileSystemError(QStringLiteral("Cannot open file: ") + systemError(errno), path);

  const mode_t mode = permissions ? modeOf(*permissions) : mode_t(0600);
  // fchmod comes before the first byte and sets the mode exactly, which the umask would otherwise
  // narrow. The chain stops at the first failure, so errno belongs to that step.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && (!durable || ::fsync(fd) == 0);
  int error = ok ? 0 : errno;
  // close can report a write error that surfaced late, so the rename waits for it. An earlier
  // error is kept in preference.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.constData());
    throw FileSystemError(QStringLiteral("Write failed: ") + systemError(error), path);
  }
}

void placeFileAtomically(const QString& source, const QString& target) {
  const QByteArray from = QFile::encodeName(source);
  const QByteArray to = QFile::encodeName(target);
  struct stat st;
  // Only a file of the app's own (ours, owner-only) may become a second name: a link shares
  // the owner and permissions with the source.
  if (::lstat(from.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) == 0600) {
    QByteArray temporary;
    int result = -1;
    for (int attempt = 0; attempt < 16 && result != 0; ++attempt) {
      temporary = to + kTemporaryMarker + randomSuffix();
      // link refuses an existing name with EEXIST, which is retried. Another error, such as a
      // different file system, leads to the copy at the end.
      result = ::link(from.constData(), temporary.constData());
      if (result != 0 && errno != EEXIST) break;
    }
    if (result == 0) {
      if (::rename(temporary.constData(), to.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileSystemError(QStringLiteral("Write failed: ") + systemError(error), target);
      }
      // Renaming one name of a file onto another name of the same file does nothing, and
      // leaves the temporary name behind.
      if (::lstat(temporary.constData(), &st) == 0) ::unlink(temporary.constData());
      return;
    }
  }
  // The copy gets the default 0600 whatever the source's mode, and is not flushed to disk.
  writeFileAtomically(target, readWholeFile(source), /*createParents=*/false, std::nullopt, /*durable=*/false);
}

int removeLeftoverTemporaries(const QString& directory) {
  const QByteArray native = QFile::encodeName(directory);
  const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return 0;
  // On success the stream owns dirFd and closedir closes it; on failure it must be closed here.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::strstr(entry->d_name, kTemporaryMarker)) continue;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Folders and special files are kept even when their name holds the marker.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

QByteArray readWholeFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw FileSystemError(QStringLiteral("Cannot open file: ") + f.errorString(), path);
  QByteArray data = f.readAll();
  if (f.error() != QFileDevice::NoError) throw FileSystemError(QStringLiteral("Read failed: ") + f.errorString(), path);
  return data;
}

}  // namespace quorvel
