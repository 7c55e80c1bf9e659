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

  const std::optional<QByteArray> bytes = co_await WebcamService::download(webcam);
  if (!bytes) throw StateError(QStringLiteral("Failed to download ") + webcam.uri);
  // Replaced in one rename: a reader never sees half a picture. Not flushed to disk: it is
  // downloaded again when stale, and a flush every cycle costs time and a disk wake-up.
  writeFileAtomically(target, *bytes, /*createParents=*/true, std::nullopt, /*durable=*/false);
  co_return target;
}

}  // namespace quorvel
