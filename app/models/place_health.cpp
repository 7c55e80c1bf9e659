/*
 * Keeps each place's latest download outcome and turns it into answers and short texts about
 * failures and frozen pictures. Outcomes enter through recordPicture and recordFailure, which both
 * drop the cached network verdict. A place's failure is judged together with the others', so its
 * text can change when another place's outcome arrives.
 */
#include "app/models/place_health.h"

#include <QDateTime>

namespace quorvel {

QString failureReason(const DownloadFailure& f) { return downloadFailureWords(f); }

bool PlaceHealthModel::isNetworkCause(const DownloadFailure& f) {
  return f.kind == DownloadFailure::Kind::hostNotFound || f.kind == DownloadFailure::Kind::offline;
}

bool PlaceHealthModel::networkLooksDown() const { return systemOffline() || networkFailuresPile(); }

// The window runs back from the newest network failure, not from the present, so the result holds
// until an outcome changes. Failures at 14:00, 14:01 and 14:02 count as three; with the first at
// 13:59 only two count.
bool PlaceHealthModel::networkFailuresPile() const {
  if (pile_) return *pile_;
  std::optional<WallTime> newest;
  for (const PlaceHealth& h : places_)
    if (h.failure && isNetworkCause(*h.failure) && (!newest || h.lastTry > *newest)) newest = h.lastTry;
  if (!newest || (lastPicture_ && *lastPicture_ > *newest)) return *(pile_ = false);
  int count = 0;
  for (const PlaceHealth& h : places_)
    if (h.failure && isNetworkCause(*h.failure) && *newest - h.lastTry <= kNetworkWindow) ++count;
  return *(pile_ = count >= kNetworkPlaces);
}

void PlaceHealthModel::recordPicture(const QString& uri, WallTime at, std::optional<WallTime> pictureTime,
                                     WallTime unchangedSince) {
  pile_.reset();
  PlaceHealth& h = places_[uri];
  h.lastTry = at;
  // Only moves forward, so an outcome with an older time cannot hide a newer picture.
  if (!lastPicture_ || at > *lastPicture_) lastPicture_ = at;
  h.failure.reset();
  h.pictureTime = pictureTime.value_or(at);
  h.unchangedSince = unchangedSince;
}

// The picture times stay as they were; frozenSince ignores them while the failure stands.
void PlaceHealthModel::recordFailure(const QString& uri, WallTime at, DownloadFailure failure) {
  pile_.reset();
  PlaceHealth& h = places_[uri];
  h.lastTry = at;
  h.failure = std::move(failure);
}

// The pointer is into the hash, so use it before the next record or forget.
const PlaceHealth* PlaceHealthModel::find(const QString& uri) const {
  auto it = places_.constFind(uri);
  return it == places_.cend() ? nullptr : &*it;
}

bool PlaceHealthModel::failed(const QString& uri) const {
  const PlaceHealth* h = find(uri);
  if (!h || !h->failure || systemOffline()) return false;
  return !(isNetworkCause(*h->failure) && networkFailuresPile());
}

std::optional<WallTime> PlaceHealthModel::frozenSince(const QString& uri, WallTime now) const {
  const PlaceHealth* h = find(uri);
  if (!h || h->failure || !h->unchangedSince) return std::nullopt;
  // Exactly 60 minutes already counts as frozen.
  if (now - *h->unchangedSince < kFrozenAfter) return std::nullopt;
  return h->unchangedSince;
}

QString PlaceHealthModel::failureText(const QString& uri) const {
  const PlaceHealth* h = find(uri);
  // Past this check `h` and its failure are both set.
  if (!failed(uri)) return {};
  return QStringLiteral("Last try ") + timeOfDay(h->lastTry) + QStringLiteral(": ") + failureReason(*h->failure);
}

QString PlaceHealthModel::frozenText(const QString& uri, WallTime now) const {
  const auto since = frozenSince(uri, now);
  return since ? QStringLiteral("Not updated since ") + timeOfDay(*since) : QString();
}

// Seconds are cut, not rounded: 14:05:59 gives "14:05".
QString PlaceHealthModel::timeOfDay(WallTime t) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

}  // namespace quorvel
