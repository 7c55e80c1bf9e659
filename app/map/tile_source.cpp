#include "app/map/tile_source.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <algorithm>

#include "app/net/http_client.h"
#include "app/platform/clock.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "imaging/file_io.h"

namespace quorvel {

namespace {

using namespace std::chrono_literals;

// Tiles that failed are asked for again only after this long (and only if still in view).
constexpr auto kRetryAfter = 30s;
constexpr qint64 kMemoryCacheKiB = 32 * 1024;  // about 128 decoded tiles
constexpr qint64 kDiskCacheBytes = 100LL * 1024 * 1024;
// A tile is 256 (or 512) pixels square and some KiB: a longer body or a bigger picture is not
// a tile, and must not grow the app (an endless answer, a header that claims 30000 pixels).
constexpr qint64 kTileBodyCap = 4LL * 1024 * 1024;
constexpr int kTileMaxSide = 1024;
constexpr auto kTileIdleLimit = 30s;
constexpr auto kTileAnswerLimit = 30s;

// One network client (with the tiles' disk cache) and one tile memory for all maps of the
// process: a map is made anew whenever the home layout changes, and the disk cache must have
// a single owner.
class TileNetwork final : public QObject {
 public:
  // The network for the current data directory; a new source asks this, so that another HOME
  // (tests) means another cache directory.
  static TileNetwork& forDataDir() {
    const QString dir = AppPaths::join(AppPaths::dataDir(), QStringLiteral("tiles"));
    if (!instance() || instance()->cacheDir_ != dir) {
      if (instance()) instance()->deleteLater();
      instance() = new TileNetwork(dir, QCoreApplication::instance());
    }
    return *instance();
  }
  // The network as it is (painting and answers ask this many times a second).
  static TileNetwork& shared() {
    if (!instance()) return forDataDir();
    return *instance();
  }

  net::HttpClient& client() { return *client_; }
  QCache<QString, QImage>& memory() { return memory_; }

 private:
  TileNetwork(const QString& dir, QObject* parent)
      : QObject(parent), cacheDir_(dir), client_(new net::HttpClient(this)) {
    memory_.setMaxCost(kMemoryCacheKiB);
    // The cache folder is ours: owner-only, and a link planted at its name is refused (the map
    // then works without a disk cache) rather than followed.
    try {
      ensureOwnDirectory(dir, /*refuseLink=*/true);
    } catch (...) {
      return;
    }
    auto* disk = new QNetworkDiskCache;
    disk->setCacheDirectory(dir);
    disk->setMaximumCacheSize(kDiskCacheBytes);
    client_->setDiskCache(disk);
  }

  static QPointer<TileNetwork>& instance() {
    static QPointer<TileNetwork> network;
    return network;
  }

  QString cacheDir_;
  net::HttpClient* client_;
  QCache<QString, QImage> memory_;
};

}  // namespace

TileSource::TileSource(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  options_.maxParallelRequests = std::max(1, options_.maxParallelRequests);
  TileNetwork::forDataDir();
}

TileSource::~TileSource() {
  alive_.reset();  // answers still being read end without touching this source
  retry_.reset();
  // Ended at once; this source must not hear of them any more.
  const auto inFlight = inFlight_;
  for (const auto& cancel : inFlight) cancel->cancel();
}

int TileSource::memoryCachedTiles() { return TileNetwork::forDataDir().memory().count(); }
void TileSource::clearMemoryCache() { TileNetwork::forDataDir().memory().clear(); }

const QImage* TileSource::image(mercator::TileId tile) const {
  return TileNetwork::shared().memory().object(mercator::tileUrl(options_.urlTemplate, tile));
}

void TileSource::want(const QList<mercator::TileId>& tiles) {
  wanted_.clear();
  if (options_.urlTemplate.isEmpty()) return;
  const auto held = Clock::instance().steadyNow();
  if (failedAt_.size() > 256) {
    for (auto it = failedAt_.begin(); it != failedAt_.end();) {
      if (held - it.value() >= kRetryAfter)
        it = failedAt_.erase(it);
      else
        ++it;
    }
  }
  auto& memory = TileNetwork::shared().memory();
  for (const mercator::TileId& id : tiles) {
    const QString url = mercator::tileUrl(options_.urlTemplate, id);
    if (memory.contains(url) || inFlight_.contains(url)) continue;
    auto failed = failedAt_.constFind(url);
    if (failed != failedAt_.constEnd() && held - failed.value() < kRetryAfter) continue;
    wanted_.append({id, url});
  }
  pumpRequests();
}

void TileSource::pause() {
  // Nothing waits on a clock, and nothing not yet asked for is wanted, while nobody looks.
  retry_.reset();
  wanted_.clear();
}

void TileSource::resume() {
  if (!failedAt_.isEmpty()) scheduleRetry();
}

void TileSource::pumpRequests() {
  auto& memory = TileNetwork::shared().memory();
  while (inFlight_.size() < options_.maxParallelRequests && !wanted_.isEmpty()) {
    const PendingTile tile = wanted_.takeFirst();
    // The list may be older than the last answers.
    if (inFlight_.contains(tile.url) || memory.contains(tile.url)) continue;
    request(tile);
  }
}

void TileSource::request(const PendingTile& tile) {
  auto cancel = std::make_shared<net::Cancel>();
  inFlight_.insert(tile.url, cancel);
  startDetached(receive(tile, std::move(cancel)));
}

QCoro::Task<> TileSource::receive(PendingTile tile, std::shared_ptr<net::Cancel> cancel) {
  std::weak_ptr<const bool> alive = alive_;
  net::Request request;
  request.url = QUrl(tile.url);
  request.useCache = true;
  request.cancel = std::move(cancel);
  // A tile trickling in for minutes is worth no more than one that failed.
  net::Limits limits;
  limits.maxBody = kTileBodyCap;
  limits.stall = kTileIdleLimit;
  limits.answerWithin = kTileAnswerLimit;
  limits.whole = kDownloadDeadline;
  auto sending = TileNetwork::shared().client().send(std::move(request), limits);
  const net::Response answer = co_await sending;
  if (alive.expired()) co_return;
  arrived(tile, answer);
}

std::optional<QImage> TileSource::decodeBody(const QByteArray& body) {
  QBuffer buffer;
  buffer.setData(body);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kTileMaxSide || size.height() > kTileMaxSide) return std::nullopt;
  QImage image;
  if (!reader.read(&image)) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void TileSource::arrived(const PendingTile& tile, const net::Response& answer) {
  inFlight_.remove(tile.url);
  bool ok = false;
  if (answer.clean() && answer.status >= 200 && answer.status < 300) {
    if (std::optional<QImage> image = decodeBody(answer.body)) {
      const qsizetype cost = std::max<qsizetype>(1, image->sizeInBytes() / 1024);
      TileNetwork::shared().memory().insert(tile.url, new QImage(std::move(*image)), cost);
      // The server answers again: what failed before (a blip at start) is asked for at once.
      failedAt_.clear();
      retry_.reset();
      ok = true;
    }
  }
  if (!ok) {
    failedAt_.insert(tile.url, Clock::instance().steadyNow());
    scheduleRetry();
  }
  Q_EMIT changed();
  pumpRequests();
}

void TileSource::scheduleRetry() {
  if (retry_) return;
  retry_ = Clock::instance().singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kRetryAfter), [this]() {
    retry_.reset();
    Q_EMIT changed();
  });
}

}  // namespace quorvel
