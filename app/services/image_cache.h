#pragma once
// One file per location in the data directory: reused for 300 s, else downloaded anew. The
// validators of each cached copy are kept beside the files, so that a picture the server
// says is unchanged (304) costs no body.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
  // The validators file is written this long after the first answer of a batch.
  static constexpr std::chrono::milliseconds kValidatorsDelay{2'000};
  ImageCache() = default;
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;
  // Writes what the batch changed.
  ~ImageCache();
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
  // Writes the validators the answers since the last write changed (at quit, before the
  // batch's timer when the file must be on disk now); nothing when none did.
  static void flushValidators();
  // Returns the cache file; fails with a DownloadError ("Failed to download " + uri, and
  // why: no answer, another status, or a body that is no picture within the pixel budget)
  // or a FileSystemError. While a download of the same place is under way, a second call
  // waits for it and gets its outcome instead of downloading the picture again.
  QCoro::Task<QString> getOrDownload(Webcam webcam, bool force = false);

  // Told about every download attempt (not about a reuse of a fresh copy).
  std::function<void(const CacheOutcome&)> onOutcome;
  // Whether a download is under way.
  bool downloading() const { return !inFlight_->isEmpty(); }

 private:
  struct Gate;
  // A download under way, and who waits for it.
  struct InFlight {
    bool done = false;
    QString file;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<Gate>> waiters;
  };
  using InFlights = QHash<QString, std::shared_ptr<InFlight>>;
  QCoro::Task<QString> fetchAndStore(Webcam webcam, bool force);
  // Shared, so that a download still under way when the cache is gone finds its list.
  std::shared_ptr<InFlights> inFlight_ = std::make_shared<InFlights>();
};

}  // namespace quorvel
