// Monitors and crop centres.
#include <QFileInfo>
#include <algorithm>

#include "app/platform/screen_service.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/services/crop_service.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"
#include "app/utils/image_size.h"

namespace quorvel {

QCoro::Task<QList<QSizeF>> AppState::loadMonitors() {
  const QList<QSizeF> fallback{QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight)};
  try {
    auto screens = platformServices().screens;
    if (!screens) co_return fallback;
    QList<QSizeF> out;
    for (const Display& d : screens->getAllDisplays())
      if (d.size.width() > 0 && d.size.height() > 0) out.append(d.size);
    co_return out.isEmpty() ? fallback : out;
  } catch (...) {
    co_return fallback;
  }
}

void AppState::setMonitorIndex(int index) {
  if (index < 0 || index >= monitors.size() || index == monitorIndex) return;
  monitorIndex = index;
  saveState();
  showCurrentPreview();
  notifyListeners();
  if (upsampleOn || aspectFillOn) kickoffVariant();
  if (wallpaperMode) startDetached(applyWallpaperForCurrent());
}

QPointF AppState::cropCenter(int monitor) const {
  if (const auto webcam = selected()) {
    auto it = cropCentersByUri.constFind(webcam->uri);
    if (it != cropCentersByUri.constEnd()) {
      auto m = it->constFind(QString::number(monitor));
      if (m != it->constEnd()) return m.value();
    }
  }
  return {0.5, 0.5};
}

void AppState::updateCropCenter(int monitor, QPointF centre) {
  const auto webcam = selected();
  if (!webcam) return;
  cropCentersByUri[webcam->uri][QString::number(monitor)] =
      QPointF(std::clamp(centre.x(), 0.0, 1.0), std::clamp(centre.y(), 0.0, 1.0));
  notifyListeners();
}

void AppState::commitCropCenter() {
  saveState();
  if (wallpaperMode) startDetached(reapplyCropped());
}

QCoro::Task<> AppState::reapplyCropped() {
  const auto webcam = selected();
  if (!webcam) co_return;
  std::optional<QString> source;
  if (upsampleOn)
    source = variantFile(*webcam, AiVariant::upsample);
  else if (aspectFillOn)
    source = variantFile(*webcam, AiVariant::fill);
  else
    source = currentFile;
  if (!source || !QFileInfo::exists(*source)) co_return;
  auto alive = alive_;
  try {
    const QString toShow = co_await cropForWallpaper(*source);
    co_await WallpaperService::apply(toShow);
  } catch (...) {
    if (!*alive) co_return;
    status = QStringLiteral("Crop apply failed: ") + errorText(std::current_exception());
    notifyListeners();
  }
}

QString AppState::croppedFile() {
  return AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-cropped.jpg"));
}

QCoro::Task<QString> AppState::cropForWallpaper(QString file) {
  auto alive = alive_;
  // The cropper turns JPEGs upright before cutting, so the rectangle is planned on the
  // upright picture.
  const auto size = co_await ImageSizeReader::tryReadUprightSize(file);
  // The size reader falls back to decoding, so no size means no decodable picture (a webcam
  // that answered an error page with 200): never hand that to the desktop as a success.
  if (!size) throw StateError(QStringLiteral("The picture cannot be decoded: ") + file);
  if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  const QSizeF m = monitors.value(monitorIndex, QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight));
  const QPointF c = cropCenter(monitorIndex);
  const CropRect r = CropService::rect(m.width() / m.height(), c.x() * size->width, c.y() * size->height,
                                       size->height, size->width);
  if (r.isFullFrame(size->width, size->height)) co_return file;
  const QString out = croppedFile();
  co_await CropService::cropFile(file, out, r);
  co_return out;
}

}  // namespace quorvel
