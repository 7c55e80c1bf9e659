#pragma once
// Where the 2-D map's tiles come from: requests to the tile server with the policy headers it
// asks of every client (a User-Agent naming the app, cache headers honoured), a few at a time,
// redirects followed here, a bounded memory cache shared by all maps of the process and Qt's
// disk cache for the rest, and failed tiles held back for a while before they are asked again.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "app/map/map_math.h"

class QNetworkReply;

namespace quorvel {

class Timer;
struct HttpBody;

class TileSource : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString urlTemplate;  // e.g. "https://tile.example/{z}/{x}/{y}.png"
    QByteArray userAgent;
    int maxParallelRequests = 4;
  };

  explicit TileSource(Options options, QObject* parent = nullptr);
  ~TileSource() override;

  // The tiles in view now, the most wanted first. Those not held in memory, not on their way
  // and not held back after a failure are asked for; what an earlier call wanted and is not yet
  // on its way is forgotten.
  void want(const QList<mercator::TileId>& tiles);
  // Forgets the tiles wanted and not yet asked for, and stops waiting to retry failed ones
  // (nobody looks at the map).
  void pause();
  // Looking again: failed tiles are retried once their hold is over.
  void resume();

  // The tile's picture when it is held in memory.
  const QImage* image(mercator::TileId tile) const;

  // Requests sent and not yet answered.
  int requestsInFlight() const { return inFlight_.size(); }
  // Tiles held in memory by all sources of the process (they share one cache).
  static int memoryCachedTiles();
  // Drops the tiles held in memory (tests; a low-memory hint).
  static void clearMemoryCache();

 Q_SIGNALS:
  // A tile arrived or failed, or failed tiles may be asked for again: the map should repaint
  // and say again which tiles it wants.
  void changed();

 private:
  struct PendingTile {
    mercator::TileId id;
    QString url;
  };

  void pumpRequests();
  void request(const PendingTile& tile, const QString& url, int hops);
  // Reads the answer's body under the tile's size cap and stall limit, then hands it on.
  QCoro::Task<> receive(QNetworkReply* reply, PendingTile tile, int hops);
  void arrived(QNetworkReply* reply, const PendingTile& tile, int hops, const HttpBody& body);
  // The one place a tile's answer body is decoded, under a tile-sized pixel budget.
  static std::optional<QImage> decodeBody(const HttpBody& body);
  void scheduleRetry();

  Options options_;
  // Tiles: wanted (in order, not yet asked for), in flight, recently failed.
  QList<PendingTile> wanted_;
  QHash<QString, QPointer<QNetworkReply>> inFlight_;
  QHash<QString, std::chrono::steady_clock::time_point> failedAt_;  // on the injected clock
  std::unique_ptr<Timer> retry_;  // asks again for failed tiles once their hold is over
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);  // gone with the source
};

}  // namespace quorvel
