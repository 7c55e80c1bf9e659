#pragma once
// How each place's camera is doing, as seen by this run's downloads: the last outcome, the
// time of its picture and since when that picture has not changed. Kept in memory; the
// list, the map and the status line read it.
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/platform/clock.h"
#include "app/utils/download_errors.h"

namespace quorvel {

// The reason in words, lower-case, to follow "Last try 14:05: ".
QString failureReason(const DownloadFailure& failure);

struct PlaceHealth {
  WallTime lastTry{};
  std::optional<DownloadFailure> failure;  // set when the last try failed
  // The picture's own time (the server's Last-Modified, else when it was downloaded).
  std::optional<WallTime> pictureTime;
  // Since when the picture has been the same (same validator or same bytes).
  std::optional<WallTime> unchangedSince;
};

class PlaceHealthModel {
 public:
  // A picture unchanged this long counts as a frozen camera.
  static constexpr std::chrono::minutes kFrozenAfter{60};

  // The network, not the place, is at fault when this many places failed for the network's
  // reasons (name not found, offline) within kNetworkWindow and no picture came after the
  // last of them.
  static constexpr int kNetworkPlaces = 3;
  static constexpr std::chrono::minutes kNetworkWindow{2};
  static bool isNetworkCause(const DownloadFailure& failure);
  // Asked whether the system says there is no network: then every failure is the network's.
  void setSystemOffline(std::function<bool()> offline) { systemOffline_ = std::move(offline); }

  void recordPicture(const QString& uri, WallTime at, std::optional<WallTime> pictureTime, WallTime unchangedSince);
  void recordFailure(const QString& uri, WallTime at, DownloadFailure failure);
  void forget(const QString& uri) {
    places_.remove(uri);
    pile_.reset();
  }

  const PlaceHealth* find(const QString& uri) const;
  // Whether the last try failed for a reason of the place's own: a network cause while the
  // network looks down is the network's, said once, not a mark on every place.
  bool failed(const QString& uri) const;
  // The system says it is offline, or the failures above point at the network.
  bool networkLooksDown() const;
  // When the picture last changed, if that is at least kFrozenAfter before `now`.
  std::optional<WallTime> frozenSince(const QString& uri, WallTime now) const;

  // "Last try 14:05: the server answered 404 Not Found", or empty when the last try worked
  // (or failed for the network's reasons while it is down).
  QString failureText(const QString& uri) const;
  // "Not updated since 13:02", or empty when the camera is not frozen.
  QString frozenText(const QString& uri, WallTime now) const;

  // Local time of day as the texts show it ("14:05").
  static QString timeOfDay(WallTime t);

 private:
  QHash<QString, PlaceHealth> places_;
  bool networkFailuresPile() const;
  bool systemOffline() const { return systemOffline_ && systemOffline_(); }
  std::optional<WallTime> lastPicture_;
  // networkFailuresPile() until the next outcome: every row and dot asks it on each repaint.
  mutable std::optional<bool> pile_;
  std::function<bool()> systemOffline_;
};

}  // namespace quorvel
