// Downloads in proportion to what is on screen: the places the list rows and the map dots
// show are downloaded a few at a time, each only when its copy is older than the refresh
// interval; nothing else is fetched beyond the chosen and the shown place. What is kept of
// places is held to one budget.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"

namespace quorvel {

namespace {

// An AI result's name: the place's picture name, the variant and the monitor.
const QRegularExpression kAiResultName(QStringLiteral("^(.+)-(fill|upsample)-m[0-9]+\\.[A-Za-z0-9]+$"));

// What is kept of one place (or of a place the catalogue no longer has).
struct Holding {
  enum Rank { gone, other, favourite, pinned };  // evicted in this order; pinned never
  Rank rank = gone;
  QString uri;  // empty for a picture no place claims
  WallTime seen{};
  QStringList files;
  qint64 bytes = 0;
  // A place's day of small copies (its folder): goes before the pictures of its rank, the
  // place seen longest ago first.
  QString keepsakeFolder;
};

// The regular files of a folder (links are not ours to count or remove), by name.
QHash<QString, QFileInfo> filesIn(const QString& dir) {
  QHash<QString, QFileInfo> out;
  for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
    out.insert(info.fileName(), info);
  return out;
}

// The name of a place's daylight picture in its folder, as daylightFile() names it (without
// building the whole path, which costs more than the rest of a pass over 10 000 places).
QString daylightName(const QString& uri) {
  return QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Sha1).toHex()) +
         QStringLiteral(".jpg");
}

WallTime modified(const QFileInfo& info) {
  return WallTime(std::chrono::milliseconds(info.lastModified().toMSecsSinceEpoch()));
}

}  // namespace

void AppState::setPlacesSeen(SeenBy view, const QList<int>& indices) {
  QList<SeenPlace> places;
  const WallTime now = Clock::instance().now();
  for (int i : indices) {
    if (i < 0 || i >= webcams_.size()) continue;
    if (places.size() >= kMaxSeenPlaces) break;
    places.append({webcams_[i].uri, i});
    lastSeen_.insert(webcams_[i].uri, now);
  }
  placesSeen_[view] = std::move(places);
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
  return age < refreshInterval();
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
  // The list's rows first (the user reads them), then the dots on the map; together no more
  // than kMaxSeenPlaces, however long the catalogue.
  QSet<QString> counted;
  for (SeenBy view : {SeenBy::list, SeenBy::map}) {
    const QList<SeenPlace> places = placesSeen_[view];
    for (const auto& [uri, at] : places) {
      if (seenInFlight_.size() >= kMaxSeenDownloads) return;
      if (counted.contains(uri)) continue;
      if (counted.size() >= kMaxSeenPlaces) return;
      counted.insert(uri);
      if (seenInFlight_.contains(uri)) continue;
      // The catalogue may have changed since the report: the index is checked by address.
      const int index = at >= 0 && at < webcams_.size() && webcams_[at].uri == uri ? at : indexOfUri(uri);
      // The chosen and the shown place are the cycle's own: they never wait in this queue.
      if (index < 0 || index == selectedIndex_ || (shownIndex_ && *shownIndex_ == index)) continue;
      // Tried lately (it may have failed and left no copy): not again before the interval.
      if (const auto tried = seenTriedAt_.constFind(uri);
          tried != seenTriedAt_.constEnd() && steadyNow - *tried < refreshInterval())
        continue;
      const Webcam webcam = webcams_[index];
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
    auto downloading = imageCache_.getOrDownload(webcam, true);
    co_await downloading;
  } catch (...) {
    // The place's mark in the list says how it went.
  }
  if (!*alive) co_return;
  seenInFlight_.remove(webcam.uri);
  pumpSeenDownloads();
  // A batch is in: what it added is held to the budget.
  if (seenInFlight_.isEmpty()) enforceCacheBudget();
}

qint64 AppState::enforceCacheBudget(qint64 budget) {
  const QString data = AppPaths::dataDir();
  const QString aiDir = AppPaths::join(data, QStringLiteral("ai"));
  const QString dayDir = AppPaths::join(data, QStringLiteral("daylight"));
  QHash<QString, QFileInfo> top = filesIn(data);
  QHash<QString, QFileInfo> day = filesIn(dayDir);
  QHash<QString, QFileInfo> ai = filesIn(aiDir);

  std::vector<Holding> holdings;
  QHash<QString, size_t> byPictureName;  // a place's picture name -> its holding
  const auto take = [](Holding& h, QHash<QString, QFileInfo>& from, const QString& name) {
    const auto it = from.find(name);
    if (it == from.end()) return;
    h.files.append(it->absoluteFilePath());
    h.bytes += it->size();
    h.seen = std::max(h.seen, modified(*it));
    from.erase(it);
  };
  for (int i = 0; i < webcams_.size(); ++i) {
    const Webcam& w = webcams_[i];
    Holding h;
    h.uri = w.uri;
    h.rank = i == selectedIndex_ || (shownIndex_ && *shownIndex_ == i) ? Holding::pinned
             : isFavourite(w.uri)                                      ? Holding::favourite
                                                                       : Holding::other;
    take(h, top, w.fileName());
    take(h, day, daylightName(w.uri));
    byPictureName.insert(w.fileName(), holdings.size());
    holdings.push_back(std::move(h));
  }
  // AI results go with the place whose picture they were made from.
  for (auto it = ai.begin(); it != ai.end();) {
    const auto match = kAiResultName.match(it.key());
    const auto owner = match.hasMatch() ? byPictureName.constFind(match.captured(1)) : byPictureName.constEnd();
    Holding* h = nullptr;
    Holding orphan;
    if (owner != byPictureName.constEnd()) {
      h = &holdings[*owner];
    } else if (match.hasMatch()) {
      h = &orphan;
    } else {
      ++it;
      continue;  // not an AI result of ours
    }
    h->files.append(it->absoluteFilePath());
    h->bytes += it->size();
    h->seen = std::max(h->seen, modified(*it));
    if (h == &orphan) holdings.push_back(std::move(orphan));
    it = ai.erase(it);
  }
  // Each place's day strip, and the strips of places the catalogue no longer has (most runs
  // have a folder or two: the places' digests are worked out only when there is any).
  const QFileInfoList stripFolders =
      QDir(DayStripStore::rootFolder()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  if (!stripFolders.isEmpty()) {
    QHash<QString, size_t> owners;  // folder name -> the place's holding
    for (size_t i = 0; i < holdings.size(); ++i)
      owners.insert(QFileInfo(DayStripStore::folderFor(holdings[i].uri)).fileName(), i);
    for (const QFileInfo& folder : stripFolders) {
      Holding h;
      if (const auto owner = owners.constFind(folder.fileName()); owner != owners.constEnd()) {
        h.uri = holdings[*owner].uri;
        h.rank = holdings[*owner].rank;
      }
      h.keepsakeFolder = folder.absoluteFilePath();
      for (const QFileInfo& f : filesIn(h.keepsakeFolder)) {
        h.files.append(f.absoluteFilePath());
        h.bytes += f.size();
        h.seen = std::max(h.seen, modified(f));
      }
      if (!h.files.isEmpty()) holdings.push_back(std::move(h));
    }
  }
  // Places the catalogue no longer has: the copies their validators name, every daylight
  // picture no place claims.
  const QHash<QString, QString> recorded = ImageCache::recordedFiles();
  for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
    if (indexOfUri(it.key()) >= 0) continue;
    Holding h;
    h.uri = it.key();
    take(h, top, it.value());
    holdings.push_back(std::move(h));
  }
  for (auto it = day.cbegin(); it != day.cend(); ++it) {
    Holding h;
    h.files.append(it->absoluteFilePath());
    h.bytes = it->size();
    h.seen = modified(*it);
    holdings.push_back(std::move(h));
  }
  // Seen this run counts over the copy's own time.
  for (Holding& h : holdings)
    if (const auto seen = lastSeen_.constFind(h.uri); seen != lastSeen_.constEnd()) h.seen = std::max(h.seen, *seen);

  qint64 total = 0;
  for (const Holding& h : holdings) total += h.bytes;
  if (total <= budget) return total;
  std::stable_sort(holdings.begin(), holdings.end(), [](const Holding& a, const Holding& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    const bool ak = !a.keepsakeFolder.isEmpty(), bk = !b.keepsakeFolder.isEmpty();
    if (ak != bk) return ak;
    return a.seen < b.seen;
  });
  QStringList daysDropped;
  QStringList forgotten;
  int removed = 0;
  bool more = false;
  for (const Holding& h : holdings) {
    if (total <= budget || h.rank == Holding::pinned) break;
    if (h.bytes == 0 && h.uri.isEmpty()) continue;
    // A cache far past the budget (a long list cut short) is emptied over several turns of
    // the event loop, so that the window never stalls for it.
    if (removed >= kEvictionsPerPass) {
      more = true;
      break;
    }
    for (const QString& file : h.files) QFile::remove(file);
    removed += int(h.files.size());
    total -= h.bytes;
    if (!h.keepsakeFolder.isEmpty()) {
      // The folder too, when nothing else is in it; the place's strip is read anew.
      QDir().rmdir(h.keepsakeFolder);
      if (!h.uri.isEmpty()) {
        dayStrips_.erase(h.uri);
        const int i = indexOfUri(h.uri);
        if (i >= 0) daysDropped.append(webcams_[i].label());
      }
      continue;
    }
    if (!h.uri.isEmpty() && !h.files.isEmpty()) forgotten.append(h.uri);
  }
  if (!daysDropped.isEmpty() && !dayDropSaid_) {
    dayDropSaid_ = true;
    setStatus(
        QStringLiteral("The cache was full: today's pictures of %1 were dropped").arg(daysDropped.first()) +
        (daysDropped.size() > 1 ? QStringLiteral(" (and of %1 more places)").arg(daysDropped.size() - 1) : QString()));
    notifyListeners();
  }
  try {
    ImageCache::forgetRecords(forgotten);
  } catch (...) {
    // Validators without their copy are never sent (the copy is missing): harmless.
  }
  if (more && !evictionTimer_)
    evictionTimer_ = Clock::instance().singleShot(std::chrono::milliseconds(0), [this, budget]() {
      evictionTimer_.reset();
      enforceCacheBudget(budget);
    });
  return total;
}

void AppState::forgetPlaceFiles(const Webcam& webcam) {
  QStringList files{daylightFile(webcam)};
  // A picture name another place still uses stays.
  const bool shared = std::any_of(webcams_.cbegin(), webcams_.cend(),
                                  [&](const Webcam& w) { return w.fileName() == webcam.fileName(); });
  if (!shared) {
    files.append(ImageCache::fileFor(webcam));
    const QHash<QString, QFileInfo> results = filesIn(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")));
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
      const auto match = kAiResultName.match(it.key());
      if (match.hasMatch() && match.captured(1) == webcam.fileName()) files.append(it->absoluteFilePath());
    }
  }
  for (const QString& file : files) {
    // What the desktop or the preview shows now waits for the budget to take it.
    if (file == currentFile_ || file == shownFile_) continue;
    if (QFileInfo(file).isSymLink() || !QFileInfo(file).isFile()) continue;
    QFile::remove(file);
  }
  try {
    if (!shared) ImageCache::forgetRecords({webcam.uri});
  } catch (...) {
  }
}

}  // namespace quorvel
