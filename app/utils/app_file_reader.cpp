#include "app/utils/app_file_reader.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

QString kindProblem(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("it is a folder, not a file");
  if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe, not a file");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a file");
  if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a file");
  return QStringLiteral("it is not a regular file");
}

QString systemProblem(int error) { return QString::fromLocal8Bit(std::strerror(error)).toLower(); }

AppFileRead refused(QString why) { return AppFileRead{AppFileRead::Outcome::refused, {}, std::move(why)}; }
AppFileRead failed(const QString& doing, int error) {
  return AppFileRead{AppFileRead::Outcome::failed, {}, doing + QStringLiteral(" (") + systemProblem(error) + ')'};
}

QString tooLarge(qint64 cap) { return QStringLiteral("it is larger than ") + byteSizeText(cap); }

}  // namespace

QString byteSizeText(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = 1024 * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return QString::number(bytes / kMiB) + QStringLiteral(" MiB");
  if (bytes >= kKiB && bytes % kKiB == 0) return QString::number(bytes / kKiB) + QStringLiteral(" KiB");
  return QString::number(bytes) + QStringLiteral(" bytes");
}

AppFileRead readAppFile(const QString& path, qint64 cap) {
  const QByteArray native = QFile::encodeName(path);
  // What the name leads to is looked at before it is opened: opening a device alone can have
  // effects, and a pipe is never opened at all.
  struct stat st;
  if (::stat(native.constData(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failed(QStringLiteral("it cannot be looked at"), errno);
  }
  if (!S_ISREG(st.st_mode)) return refused(kindProblem(st.st_mode));
  if (st.st_size > cap) return refused(tooLarge(cap));

  // Non-blocking, in case the name was swapped for a pipe since: the open returns at once,
  // and the descriptor's own kind is what counts.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return failed(QStringLiteral("it cannot be opened"), errno);
  }
  AppFileRead out;
  if (::fstat(fd, &st) != 0) {
    out = failed(QStringLiteral("it cannot be looked at"), errno);
  } else if (!S_ISREG(st.st_mode)) {
    out = refused(kindProblem(st.st_mode));
  } else if (st.st_size > cap) {
    out = refused(tooLarge(cap));
  } else {
    // At most one byte past the cap: a file that grows while it is read is refused too.
    QByteArray bytes(qsizetype(std::min<qint64>(st.st_size, cap) + 1), Qt::Uninitialized);
    qint64 got = 0;
    int error = 0;
    while (got <= cap) {
      if (got == bytes.size()) bytes.resize(qsizetype(std::min<qint64>(cap + 1, bytes.size() * 2 + 4096)));
      const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) break;
      got += n;
    }
    if (error != 0) {
      out = failed(QStringLiteral("it cannot be read"), error);
    } else if (got > cap) {
      out = refused(tooLarge(cap));
    } else {
      bytes.resize(qsizetype(got));
      out.outcome = AppFileRead::Outcome::read;
      out.bytes = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

namespace {
// The first of "<path>.unreadable", "<path>.unreadable-2" … that names nothing yet.
std::optional<QString> freeAsidePath(const QString& path) {
  const QString base = path + QStringLiteral(".unreadable");
  for (int n = 1; n <= 100; ++n) {
    const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
    struct stat st;
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0) return target;
  }
  return std::nullopt;
}
}  // namespace

std::optional<QString> keepAside(const QString& path) {
  const std::optional<QString> target = freeAsidePath(path);
  if (!target) return std::nullopt;
  // rename() replaces a name that appeared meanwhile; link() and unlink() would not work for
  // a folder, so the free name found just before is what keeps an earlier copy.
  if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(*target).constData()) != 0) return std::nullopt;
  return QFileInfo(*target).fileName();
}

QString asideName(const QString& path) {
  return QFileInfo(freeAsidePath(path).value_or(path + QStringLiteral(".unreadable"))).fileName();
}

}  // namespace quorvel
