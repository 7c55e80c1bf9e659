// Downloads in proportion to what is on screen: the places the list rows and the map dots
// show are downloaded a few at a time, each only when its copy is older than the refresh
// interval; nothing else is fetched beyond the chosen and the shown place.
#include <QDateTime>
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/utils/async.h"

namespace quorvel {

void AppState::setPlacesSeen(SeenBy view, const QList<int>& indices) {
  QStringList uris;
  const WallTime now = Clock::instance().now();
  for (int i : indices) {
    if (i < 0 || i >= webcams.size()) continue;
    const QString& uri = webcams[i].uri;
    if (uris.contains(uri)) continue;
    uris.append(uri);
    lastSeen_.insert(uri, now);
    if (uris.size() >= kMaxSeenPerView) break;
  }
  QStringList& kept = placesSeen_[view];
  if (kept == uris) {
    pumpSeenDownloads();
    return;
  }
  kept = std::move(uris);
  pumpSeenDownloads();
}

void AppState::openSeenDownloads() {
  seenDownloadsOpen_ = true;
  pumpSeenDownloads();
}

bool AppState::seenCopyIsCurrent(const Webcam& webcam) const {
  const QFileInfo info(ImageCache::fileFor(webcam));
  if (!info.exists()) return false;
  const auto age =
      Clock::instance().now() - WallTime(std::chrono::milliseconds(info.lastModified().toMSecsSinceEpoch()));
  return age < kRefreshInterval;
}

void AppState::pumpSeenDownloads() {
  if (!seenDownloadsOpen_ || disposed_) return;
  // A download that ends at once (a bad address) notifies, and the screens report again from
  // inside this loop: that report is served by the loop's next round.
  if (pumping_) {
    pumpAgain_ = true;
    return;
  }
  pumping_ = true;
  do {
    pumpAgain_ = false;
    pumpSeenOnce();
  } while (pumpAgain_);
  pumping_ = false;
}

void AppState::pumpSeenOnce() {
  const auto steadyNow = Clock::instance().steadyNow();
  // The list's rows first (the user reads them), then the dots on the map.
  for (SeenBy view : {SeenBy::list, SeenBy::map}) {
    const QStringList uris = placesSeen_[view];
    for (const QString& uri : uris) {
      if (seenInFlight_.size() >= kMaxSeenDownloads) return;
      if (seenInFlight_.contains(uri)) continue;
      // The chosen and the shown place are the cycle's own: they never wait in this queue.
      const int index = indexOfUri(uri);
      if (index < 0 || index == selectedIndex || (shownIndex && *shownIndex == index)) continue;
      // Tried lately (it may have failed and left no copy): not again before the interval.
      if (const auto tried = seenTriedAt_.constFind(uri);
          tried != seenTriedAt_.constEnd() && steadyNow - *tried < kRefreshInterval)
        continue;
      const Webcam webcam = webcams[index];
      if (seenCopyIsCurrent(webcam)) continue;
      seenTriedAt_.insert(uri, steadyNow);
      seenInFlight_.insert(uri);
      startDetached(downloadSeen(webcam));
    }
  }
}

QCoro::Task<> AppState::downloadSeen(Webcam webcam) {
  auto alive = alive_;
  try {
    // Forced: the copy is older than the interval; its validators make the request conditional.
    co_await imageCache.getOrDownload(webcam, true);
  } catch (...) {
    // The place's mark in the list says how it went.
  }
  if (!*alive) co_return;
  seenInFlight_.remove(webcam.uri);
  pumpSeenDownloads();
}

}  // namespace quorvel
