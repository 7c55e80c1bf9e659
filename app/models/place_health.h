#pragma once
// How each place's camera is doing, as seen by this run's downloads: the last outcome, the
// time of its picture and since when that picture has not changed. Kept in memory; the
// list, the map and the status line read it.
#include <QHash>
#include <QString>
#include <chrono>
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

  void recordPicture(const QString& uri, WallTime at, std::optional<WallTime> pictureTime, WallTime unchangedSince);
  void recordFailure(const QString& uri, WallTime at, DownloadFailure failure);
  void forget(const QString& uri) { places_.remove(uri); }

  const PlaceHealth* find(const QString& uri) const;
  bool failed(const QString& uri) const;
  // When the picture last changed, if that is at least kFrozenAfter before `now`.
  std::optional<WallTime> frozenSince(const QString& uri, WallTime now) const;

  // "Last try 14:05: the server answered 404 Not Found", or empty when the last try worked.
  QString failureText(const QString& uri) const;
  // "Not updated since 13:02", or empty when the camera is not frozen.
  QString frozenText(const QString& uri, WallTime now) const;

  // Local time of day as the texts show it ("14:05").
  static QString timeOfDay(WallTime t);

 private:
  QHash<QString, PlaceHealth> places_;
};

}  // namespace quorvel
