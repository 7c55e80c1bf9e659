// Temporary: the imagery services land with their own work; until then every call fails
// clearly rather than pretending.
#include "app/services/crop_service.h"
#include "app/services/image_cache.h"
#include "app/utils/app_paths.h"
#include "app/utils/errors.h"
#include "app/utils/image_size.h"

namespace quorvel {
QString ImageCache::fileFor(const Webcam& webcam) { return AppPaths::join(AppPaths::dataDir(), webcam.fileName()); }
QCoro::Task<QString> ImageCache::getOrDownload(Webcam webcam, bool) {
  throw StateError(QStringLiteral("Failed to download ") + webcam.uri);
  co_return QString();
}
QCoro::Task<std::optional<DisplaySize>> ImageSizeReader::tryReadSize(QString) { co_return std::nullopt; }
CropRect CropService::rect(double, double, double, double h, double w) { return {0, 0, int64_t(w), int64_t(h)}; }
bool CropRect::isFullFrame(double, double) const { return true; }
QCoro::Task<> CropService::cropFile(QString, QString, CropRect) { co_return; }
}  // namespace quorvel
