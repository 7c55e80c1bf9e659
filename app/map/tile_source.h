#pragma once
// Where the 2-D map's tiles come from: requests to the tile server through the app's network
// client (whose User-Agent names the app, as the server asks), cache headers honoured, a few
// at a time, a bounded memory cache shared by all maps of the process and Qt's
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

namespace quorvel {

class Timer;
namespace net {
class Cancel;
struct Response;
}  // namespace net

class TileSource : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString urlTemplate;  // e.g. "https://tile.example/{z}/{x}/{y}.png"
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

  // Tiles failed and none has arrived since (the server or the network is out of reach).
  bool failing() const { return !failedAt_.isEmpty(); }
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
  void request(const PendingTile& tile);
  // Asks for the tile under its size cap, stall limit and deadline, then hands the answer on.
  QCoro::Task<> receive(PendingTile tile, std::shared_ptr<net::Cancel> cancel);
  void arrived(const PendingTile& tile, const net::Response& answer);
  // The one place a tile's answer body is decoded, under a tile-sized pixel budget.
  static std::optional<QImage> decodeBody(const QByteArray& body);
  void scheduleRetry();

  Options options_;
  // Tiles: wanted (in order, not yet asked for), in flight, recently failed.
  QList<PendingTile> wanted_;
  QHash<QString, std::shared_ptr<net::Cancel>> inFlight_;
  QHash<QString, std::chrono::steady_clock::time_point> failedAt_;  // on the injected clock
  std::unique_ptr<Timer> retry_;  // asks again for failed tiles once their hold is over
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);  // gone with the source
};

}  // namespace quorvel
