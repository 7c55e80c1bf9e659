#include "host/desktop/sway_desktop_backend.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::host {

namespace {
constexpr char kMagic[] = "i3-ipc";
constexpr int kMagicSize = 6;
constexpr int kHeaderSize = kMagicSize + 8;
// A reply larger than this is not sway's.
constexpr quint32 kMaxPayload = 16 * 1024 * 1024;

// sway keeps double quotes around an argument and hands the background path to wordexp:
// inside double quotes only these would still mean something.
bool safeInQuotes(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`')) return false;
  }
  return !text.isEmpty();
}

// Reads until `size` bytes are in or the one deadline of the whole exchange passes: a
// socket that trickles a byte now and then must not stretch it.
bool readExactly(QLocalSocket& socket, char* into, qint64 size, const QDeadlineTimer& deadline) {
  qint64 have = 0;
  while (have < size) {
    if (socket.bytesAvailable() == 0) {
      if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    }
    const qint64 n = socket.read(into + have, size - have);
    if (n < 0) return false;
    have += n;
  }
  return true;
}

int remaining(const QDeadlineTimer& deadline) { return int(std::max<qint64>(0, deadline.remainingTime())); }

// Characters that mean nothing to sway's command parser nor to the word expansion it runs
// on a background's path. A path of only these is handed over as it is.
bool isPlain(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/' ||
                    u == '.' || u == '_' || u == '-' || u == '+' || u == ',' || u == ':' || u == '@' || u == '%' ||
                    u == '=';
    if (!ok) return false;
  }
  return !text.isEmpty() && !text.startsWith(QLatin1Char('~'));
}

// A folder of ours (made owner-only) that nobody else can add to or change, and a real
// folder, not a link someone planted.
bool ownFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0022) != 0 && ::chmod(native.constData(), st.st_mode & 0755) != 0) return false;
  return true;
}
}  // namespace

SwayDesktopBackend::SwayDesktopBackend(QString socketPath, int timeoutMs, QString linkFolder)
    : socketPath_(std::move(socketPath)), timeoutMs_(timeoutMs), linkFolder_(std::move(linkFolder)) {
  if (linkFolder_.isEmpty()) linkFolder_ = defaultLinkFolder();
}

QString SwayDesktopBackend::defaultLinkFolder() {
  // The session's runtime folder is the compositor's own and has a plain name; /tmp is the
  // fallback, under a name of this user's.
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !isPlain(base) || !QFileInfo(base).isDir()) base = QStringLiteral("/tmp");
  return base + QStringLiteral("/quorvel-wallpaper-sway-%1").arg(::geteuid());
}

std::optional<QString> SwayDesktopBackend::plainPath(const QString& file) const {
  if (isPlain(file)) return file;
  if (!isPlain(linkFolder_) || !ownFolder(linkFolder_)) return std::nullopt;
  // The link's name is the picture's own when that is plain (the slot files alternate, so
  // sway sees a new name at each change), else a digest of the path.
  QString name = QFileInfo(file).fileName();
  if (!isPlain(name))
    name = QString::fromLatin1(QCryptographicHash::hash(file.toUtf8(), QCryptographicHash::Sha1).toHex().left(16)) +
           QStringLiteral(".jpg");
  const QString link = linkFolder_ + QLatin1Char('/') + name;
  const QString fresh = link + QStringLiteral(".new");
  // Made beside and renamed over, so sway never finds the name missing or stale.
  const QByteArray freshNative = QFile::encodeName(fresh);
  ::unlink(freshNative.constData());
  if (::symlink(QFile::encodeName(file).constData(), freshNative.constData()) != 0) return std::nullopt;
  if (::rename(freshNative.constData(), QFile::encodeName(link).constData()) != 0) {
    ::unlink(freshNative.constData());
    return std::nullopt;
  }
  return link;
}

QByteArray SwayDesktopBackend::frame(quint32 type, const QByteArray& payload) {
  QByteArray out(kMagic, kMagicSize);
  const quint32 length = quint32(payload.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  return out + payload;
}

std::optional<QString> SwayDesktopBackend::command(const QString& output, const QString& file) {
  if (!safeInQuotes(output) || !safeInQuotes(file)) return std::nullopt;
  return QStringLiteral("output \"%1\" bg \"%2\" fill").arg(output, file);
}

SwayDesktopBackend::Reply SwayDesktopBackend::exchange(quint32 type, const QByteArray& payload) const {
  if (socketPath_.isEmpty()) return {std::nullopt, QStringLiteral("sway is not running (SWAYSOCK is not set)")};
  // One deadline for the whole exchange, however the compositor dribbles its answer.
  const QDeadlineTimer deadline(timeoutMs_);
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(remaining(deadline)))
    return {std::nullopt,
            QStringLiteral("sway is not running (no IPC socket at %1: %2)").arg(socketPath_, socket.errorString())};
  const QByteArray message = frame(type, payload);
  socket.write(message);
  while (socket.bytesToWrite() > 0)
    if (deadline.hasExpired() || !socket.waitForBytesWritten(remaining(deadline)))
      return {std::nullopt, QStringLiteral("sway did not take the request")};
  char header[kHeaderSize];
  if (!readExactly(socket, header, kHeaderSize, deadline)) return {std::nullopt, QStringLiteral("sway did not answer")};
  quint32 length = 0;
  quint32 replyType = 0;
  std::memcpy(&length, header + kMagicSize, 4);
  std::memcpy(&replyType, header + kMagicSize + 4, 4);
  if (std::memcmp(header, kMagic, kMagicSize) != 0 || replyType != type || length > kMaxPayload)
    return {std::nullopt, QStringLiteral("sway's IPC socket answered something else")};
  QByteArray body(qsizetype(length), Qt::Uninitialized);
  if (!readExactly(socket, body.data(), length, deadline)) return {std::nullopt, QStringLiteral("sway did not answer")};
  return {body, {}};
}

QList<DesktopScreen> SwayDesktopBackend::screens() const {
  QString failure;
  const auto own = outputs(failure);
  return own && !own->isEmpty() ? *own : qtScreens();
}

std::optional<QList<DesktopScreen>> SwayDesktopBackend::outputs(QString& failure) const {
  const Reply reply = exchange(kGetOutputs, {});
  if (!reply.payload) {
    failure = reply.failure;
    return std::nullopt;
  }
  QList<DesktopScreen> out;
  QList<ScaledScreen> logical;
  for (const QJsonValue v : QJsonDocument::fromJson(*reply.payload).array()) {
    const QJsonObject o = v.toObject();
    if (o.contains(QStringLiteral("active")) && !o.value(QStringLiteral("active")).toBool()) continue;
    const QJsonObject r = o.value(QStringLiteral("rect")).toObject();
    const double scale = o.value(QStringLiteral("scale")).toDouble(1.0);
    logical.append({QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                          r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt()),
                    scale > 0 ? scale : 1.0});
    out.append({o.value(QStringLiteral("name")).toString(), int(out.size()), {}});
  }
  // sway's layout is logical: places in device pixels, as the app's are.
  const QList<QRect> places = deviceLayout(logical, true);
  for (int i = 0; i < out.size(); ++i) out[i].geometry = places[i];
  return out;
}

std::optional<QString> SwayDesktopBackend::run(const QStringList& commands) {
  const Reply reply = exchange(kRunCommand, commands.join(QStringLiteral("; ")).toUtf8());
  if (!reply.payload) return reply.failure;
  const QJsonArray results = QJsonDocument::fromJson(*reply.payload).array();
  if (results.isEmpty()) return QStringLiteral("sway's IPC socket answered something else");
  for (const QJsonValue v : results) {
    const QJsonObject o = v.toObject();
    if (!o.value(QStringLiteral("success")).toBool())
      return QStringLiteral("sway refused the picture: ") + o.value(QStringLiteral("error")).toString();
  }
  return std::nullopt;
}

std::optional<QString> SwayDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen& screen) {
  if (auto bad = checkPictureFile(url)) return bad;
  return runFor({{screen, url}});
}

std::optional<QString> SwayDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  if (auto bad = checkPictureFiles(pictures)) return bad;
  // The caller's screens are Qt's (under XWayland not named as sway names its outputs). A
  // compositor that does not tell its outputs will not take a command either: its failure
  // is the answer, at once.
  QString failure;
  const auto own = outputs(failure);
  if (!own) return failure;
  return runFor(matchPictures(own->isEmpty() ? qtScreens() : *own, pictures));
}

std::optional<QString> SwayDesktopBackend::runFor(const QList<ScreenPicture>& pictures) {
  QStringList commands;
  for (const ScreenPicture& p : pictures) {
    const auto file = plainPath(p.url.toLocalFile());
    const auto c = file ? command(p.screen.name, *file) : std::nullopt;
    if (!c)
      return QStringLiteral("The picture cannot be handed to sway safely (output %1, file %2)")
          .arg(p.screen.name, p.url.toLocalFile());
    commands.append(*c);
  }
  return run(commands);
}

}  // namespace quorvel::host
