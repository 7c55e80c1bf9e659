#include "app/models/place_health.h"

#include <QDateTime>

namespace quorvel {

QString failureReason(const DownloadFailure& f) {
  using K = DownloadFailure::Kind;
  switch (f.kind) {
    case K::badAddress:
      return QStringLiteral("this is not an http or https address");
    case K::timedOut:
      return QStringLiteral("the server did not answer within 30 s");
    case K::hostNotFound:
      return QStringLiteral("host not found");
    case K::refused:
      return QStringLiteral("the connection was refused");
    case K::status: {
      QString text = QStringLiteral("the server answered ") + QString::number(f.status);
      if (!f.detail.isEmpty()) text += QLatin1Char(' ') + f.detail;
      return text;
    }
    case K::webPage:
      return QStringLiteral("this address gives a web page, not a picture: copy the picture's own address");
    case K::tooLarge:
      return QStringLiteral("the picture is too large: ") + f.detail;
    case K::notAPicture:
      return QStringLiteral("the answer is not a picture the app can read");
    case K::notModifiedWithoutCopy:
      return QStringLiteral("the server answered 304 Not Modified, but there is no copy to keep");
    case K::network:
      return f.detail.isEmpty() ? QStringLiteral("the download failed")
                                : QStringLiteral("the download failed: ") + f.detail;
  }
  return QStringLiteral("the download failed");
}

void PlaceHealthModel::recordPicture(const QString& uri, WallTime at, std::optional<WallTime> pictureTime,
                                     WallTime unchangedSince) {
  PlaceHealth& h = places_[uri];
  h.lastTry = at;
  h.failure.reset();
  h.pictureTime = pictureTime.value_or(at);
  h.unchangedSince = unchangedSince;
}

void PlaceHealthModel::recordFailure(const QString& uri, WallTime at, DownloadFailure failure) {
  PlaceHealth& h = places_[uri];
  h.lastTry = at;
  h.failure = std::move(failure);
}

const PlaceHealth* PlaceHealthModel::find(const QString& uri) const {
  auto it = places_.constFind(uri);
  return it == places_.cend() ? nullptr : &*it;
}

bool PlaceHealthModel::failed(const QString& uri) const {
  const PlaceHealth* h = find(uri);
  return h && h->failure;
}

std::optional<WallTime> PlaceHealthModel::frozenSince(const QString& uri, WallTime now) const {
  const PlaceHealth* h = find(uri);
  if (!h || h->failure || !h->unchangedSince) return std::nullopt;
  if (now - *h->unchangedSince < kFrozenAfter) return std::nullopt;
  return h->unchangedSince;
}

QString PlaceHealthModel::failureText(const QString& uri) const {
  const PlaceHealth* h = find(uri);
  if (!h || !h->failure) return {};
  return QStringLiteral("Last try ") + timeOfDay(h->lastTry) + QStringLiteral(": ") + failureReason(*h->failure);
}

QString PlaceHealthModel::frozenText(const QString& uri, WallTime now) const {
  const auto since = frozenSince(uri, now);
  return since ? QStringLiteral("Not updated since ") + timeOfDay(*since) : QString();
}

QString PlaceHealthModel::timeOfDay(WallTime t) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

}  // namespace quorvel
