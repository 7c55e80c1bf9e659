#include "app/services/image_cache.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "app/platform/clock.h"
#include "app/services/webcam_service.h"
#include "app/utils/app_paths.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {

QString ImageCache::fileFor(const Webcam& webcam) { return AppPaths::join(AppPaths::dataDir(), webcam.fileName()); }

QCoro::Task<QString> ImageCache::getOrDownload(Webcam webcam, bool force) {
  ensureDirectory(AppPaths::dataDir());
  ensureDirectory(AppPaths::configDir());
  const QString target = fileFor(webcam);

  const QFileInfo info(target);
  if (!force && info.exists()) {
    const qint64 nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count();
    // Whole seconds, fractions dropped; a time in the future gives a negative age: fresh.
    const qint64 ageSeconds = (nowMs - info.lastModified().toMSecsSinceEpoch()) / 1000;
    if (ageSeconds < kFreshSeconds) co_return target;
    QFile stale(target);
    if (!stale.remove()) throw FileSystemError(QStringLiteral("Deletion failed: ") + stale.errorString(), target);
  }

  auto fetching = WebcamService::fetch(webcam);
  const WebcamService::Fetched fetched = co_await fetching;
  if (!fetched.body) throw DownloadError(webcam.uri, fetched.failure);
  // A web page or a picture no one can decode never becomes the cache file: it would stand
  // for the place for five minutes and fail every reader that came to it.
  if (const auto refused = checkPictureBytes(*fetched.body, fetched.contentType))
    throw DownloadError(webcam.uri, *refused);
  // Replaced in one rename: a reader never sees half a picture. Not flushed to disk: it is
  // downloaded again when stale, and a flush every cycle costs time and a disk wake-up.
  writeFileAtomically(target, *fetched.body, /*createParents=*/true, std::nullopt, /*durable=*/false);
  co_return target;
}

}  // namespace quorvel
