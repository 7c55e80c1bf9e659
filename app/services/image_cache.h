#pragma once
// One file per location in the data directory: reused for 300 s, else downloaded anew. The
// validators of each cached copy are kept beside the files, so that a picture the server
// says is unchanged (304) costs no body.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/models/place_health.h"
#include "app/models/webcam.h"
#include "app/platform/clock.h"

namespace quorvel {

// What one download attempt of a place gave.
struct CacheOutcome {
  QString uri;
  WallTime at{};
  std::optional<DownloadFailure> failure;  // none when a picture is at hand
  std::optional<WallTime> pictureTime;     // the server's Last-Modified, else the download time
  WallTime unchangedSince{};               // since when the picture has been the same
  bool notModified = false;                // the server answered 304: the copy was kept
};

class ImageCache {
 public:
  static constexpr int kFreshSeconds = 300;
  // The location's cache file path (data directory + fileName).
  static QString fileFor(const Webcam& webcam);
  // The small JSON beside the cache files: uri -> validators and digest of the cached copy.
  static QString validatorsFile();
  // A digest of the cached copy as it was downloaded; empty when unknown.
  static QByteArray contentId(const Webcam& webcam);
  // The cached copies the validators file knows of: uri -> file name in the data directory.
  static QHash<QString, QString> recordedFiles();
  // Drops the validators of these places (their copies are gone).
  static void forgetRecords(const QStringList& uris);
  // Returns the cache file; fails with a DownloadError ("Failed to download " + uri, and
  // why: no answer, another status, or a body that is no picture within the pixel budget)
  // or a FileSystemError.
  QCoro::Task<QString> getOrDownload(Webcam webcam, bool force = false);

  // Told about every download attempt (not about a reuse of a fresh copy).
  std::function<void(const CacheOutcome&)> onOutcome;
};

}  // namespace quorvel
