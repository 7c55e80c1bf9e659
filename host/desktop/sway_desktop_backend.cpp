#include "host/desktop/sway_desktop_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtEndian>
#include <cstring>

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

bool readExactly(QLocalSocket& socket, char* into, qint64 size, int timeoutMs) {
  qint64 have = 0;
  while (have < size) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) return false;
    const qint64 n = socket.read(into + have, size - have);
    if (n < 0) return false;
    have += n;
  }
  return true;
}
}  // namespace

SwayDesktopBackend::SwayDesktopBackend(QString socketPath, int timeoutMs)
    : socketPath_(std::move(socketPath)), timeoutMs_(timeoutMs) {}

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
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs_))
    return {std::nullopt,
            QStringLiteral("sway is not running (no IPC socket at %1: %2)").arg(socketPath_, socket.errorString())};
  const QByteArray message = frame(type, payload);
  socket.write(message);
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(timeoutMs_)) return {std::nullopt, QStringLiteral("sway did not take the request")};
  char header[kHeaderSize];
  if (!readExactly(socket, header, kHeaderSize, timeoutMs_))
    return {std::nullopt, QStringLiteral("sway did not answer")};
  quint32 length = 0;
  quint32 replyType = 0;
  std::memcpy(&length, header + kMagicSize, 4);
  std::memcpy(&replyType, header + kMagicSize + 4, 4);
  if (std::memcmp(header, kMagic, kMagicSize) != 0 || replyType != type || length > kMaxPayload)
    return {std::nullopt, QStringLiteral("sway's IPC socket answered something else")};
  QByteArray body(qsizetype(length), Qt::Uninitialized);
  if (!readExactly(socket, body.data(), length, timeoutMs_))
    return {std::nullopt, QStringLiteral("sway did not answer")};
  return {body, {}};
}

QList<DesktopScreen> SwayDesktopBackend::screens() const {
  const Reply reply = exchange(kGetOutputs, {});
  if (!reply.payload) return qtScreens();
  QList<DesktopScreen> out;
  for (const QJsonValue& v : QJsonDocument::fromJson(*reply.payload).array()) {
    const QJsonObject o = v.toObject();
    if (o.contains(QStringLiteral("active")) && !o.value(QStringLiteral("active")).toBool()) continue;
    const QJsonObject r = o.value(QStringLiteral("rect")).toObject();
    out.append({o.value(QStringLiteral("name")).toString(), int(out.size()),
                QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                      r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt())});
  }
  return out.isEmpty() ? qtScreens() : out;
}

std::optional<QString> SwayDesktopBackend::run(const QStringList& commands) {
  const Reply reply = exchange(kRunCommand, commands.join(QStringLiteral("; ")).toUtf8());
  if (!reply.payload) return reply.failure;
  const QJsonArray results = QJsonDocument::fromJson(*reply.payload).array();
  if (results.isEmpty()) return QStringLiteral("sway's IPC socket answered something else");
  for (const QJsonValue& v : results) {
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
  // The caller's screens are Qt's (under XWayland not named as sway names its outputs).
  return runFor(matchPictures(screens(), pictures));
}

std::optional<QString> SwayDesktopBackend::runFor(const QList<ScreenPicture>& pictures) {
  QStringList commands;
  for (const ScreenPicture& p : pictures) {
    const auto c = command(p.screen.name, p.url.toLocalFile());
    if (!c)
      return QStringLiteral("The picture cannot be handed to sway safely (output %1, file %2)")
          .arg(p.screen.name, p.url.toLocalFile());
    commands.append(*c);
  }
  return run(commands);
}

}  // namespace quorvel::host
