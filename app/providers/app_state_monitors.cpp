// Monitors and crop centres.
#include <QFileInfo>
#include <algorithm>

#include "app/platform/power_events.h"
#include "app/platform/screen_service.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "imaging/imaging.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "imaging/errors.h"

namespace quorvel {

QCoro::Task<QList<QSizeF>> AppState::loadMonitors() {
  const QList<QSizeF> fallback{QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight)};
  monitorScreens.clear();
  try {
    auto screens = platformServices().screens;
    if (!screens) co_return fallback;
    QList<QSizeF> out;
    QList<Display> kept;
    for (const Display& d : screens->getAllDisplays()) {
      if (d.size.width() > 0 && d.size.height() > 0) {
        out.append(d.size);
        kept.append(d);
      }
    }
    if (out.isEmpty()) co_return fallback;
    monitorScreens = kept;
    co_return out;
  } catch (...) {
    co_return fallback;
  }
}

void AppState::watchScreensAndSleep() {
  // The services outlive this state: the listeners check that it is still there.
  auto alive = alive_;
  if (auto screens = platformServices().screens)
    screens->setChangeListener([this, alive] {
      if (*alive) screensChanged();
    });
  if (auto power = platformServices().power)
    power->setWakeListener([this, alive] {
      if (*alive) woke();
    });
}

void AppState::screensChanged() {
  if (screenChangeDebounce) screenChangeDebounce->cancel();
  screenChangeDebounce = Clock::instance().singleShot(kScreenChangeDebounce, [this] {
    // Destroying the timer from its own callback is safe (the timer object lives on).
    screenChangeDebounce.reset();
    startDetached(reloadMonitors());
  });
}

QCoro::Task<> AppState::reloadMonitors() {
  auto alive = alive_;
  monitors = co_await loadMonitors();
  if (!*alive) co_return;
  // The chosen monitor is gone: the first one takes its place.
  if (monitorIndex >= monitors.size()) {
    monitorIndex = 0;
    saveState();
  }
  notifyListeners();
  if (!wallpaperMode) co_return;
  const auto source = currentDesktopSource();
  if (!source) co_return;
  try {
    co_await showOnDesktop(*source);
  } catch (...) {
    if (!*alive) co_return;
    status = QStringLiteral("Wallpaper refresh failed: ") + errorText(std::current_exception());
    notifyListeners();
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

std::optional<QString> AppState::currentDesktopSource() const {
  const auto webcam = selected();
  if (!webcam) return std::nullopt;
  std::optional<QString> source;
  if (upsampleOn)
    source = variantFile(*webcam, AiVariant::upsample);
  else if (aspectFillOn)
    source = variantFile(*webcam, AiVariant::fill);
  else
    source = currentFile;
  if (!source || !QFileInfo::exists(*source)) return std::nullopt;
  return source;
}

QCoro::Task<> AppState::reapplyCropped() {
  const auto source = currentDesktopSource();
  if (!source) co_return;
  auto alive = alive_;
  try {
    co_await showOnDesktop(*source);
  } catch (...) {
    if (!*alive) co_return;
    status = QStringLiteral("Crop apply failed: ") + errorText(std::current_exception());
    notifyListeners();
  }
}

QString AppState::croppedFile() {
  return AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-cropped.jpg"));
}

QString AppState::croppedFile(int monitor) {
  return AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-cropped-%1.jpg").arg(monitor));
}

QString AppState::composedFile() {
  return AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-composed.jpg"));
}

CropRect AppState::cropRectFor(const DisplaySize& size, int monitor) const {
  const QSizeF m = monitors.value(monitor, QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight));
  const QPointF c = cropCenter(monitor);
  return CropService::rect(m.width() / m.height(), c.x() * size.width, c.y() * size.height, size.height, size.width);
}

QCoro::Task<QString> AppState::cropForWallpaper(QString file) {
  auto cropping = cropForMonitor(file, monitorIndex);
  co_return co_await cropping;
}

QCoro::Task<QString> AppState::cropForMonitor(QString file, int monitor) {
  auto alive = alive_;
  // The cropper turns JPEGs upright before cutting, so the rectangle is planned on the
  // upright picture.
  const auto size = co_await ImageSizeReader::tryReadUprightSize(file);
  // The size reader falls back to decoding, so no size means no decodable picture (a webcam
  // that answered an error page with 200): never hand that to the desktop as a success.
  if (!size) throw StateError(QStringLiteral("The picture cannot be decoded: ") + file);
  if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  const CropRect r = cropRectFor(*size, monitor);
  if (r.isFullFrame(size->width, size->height)) co_return file;
  const QString out = monitor == monitorIndex ? croppedFile() : croppedFile(monitor);
  co_await CropService::cropFile(file, out, r);
  co_return out;
}

QCoro::Task<> AppState::showOnDesktop(QString source) {
  auto alive = alive_;
  // Whatever is set now, the last refresh's picture is no longer known to be on the desktop.
  lastAppliedSignature_.clear();
  // Copies: the monitor list may be reloaded while this waits.
  const QList<Display> screens = monitorScreens;
  const int count = int(monitors.size());
  std::optional<DesktopLayout> layout;
  if (count > 1 && screens.size() == count) {
    auto asking = WallpaperService::desktopLayout();
    layout = co_await asking;
    if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  }
  const bool placesKnown =
      std::all_of(screens.begin(), screens.end(), [](const Display& d) { return !d.geometry.isEmpty(); });
  if (layout == DesktopLayout::spanned && !placesKnown) layout = DesktopLayout::single;

  if (!layout || layout == DesktopLayout::single) {
    // The chosen monitor's crop, shown on every screen.
    auto cropping = cropForWallpaper(source);
    const QString toShow = co_await cropping;
    if (!layout) {
      auto applying = WallpaperService::apply(toShow);
      co_await applying;
      co_return;
    }
    QList<ScreenPicture> all;
    for (const Display& d : screens) all.append({d.name, d.geometry, toShow});
    auto applying = WallpaperService::applyScreens(all);
    co_await applying;
    co_return;
  }

  QList<ScreenPicture> pictures;
  if (layout == DesktopLayout::spanned) {
    // One picture for the whole desktop: each screen's piece cut and placed in one pass.
    auto reading = ImageSizeReader::tryReadUprightSize(source);
    const auto size = co_await reading;
    if (!size) throw StateError(QStringLiteral("The picture cannot be decoded: ") + source);
    if (!*alive) throw StateError(QStringLiteral("The app is closing"));
    QList<ComposePart> parts;
    for (int i = 0; i < count; ++i) {
      const CropRect r = cropRectFor(*size, i);
      parts.append({source, screens[i].geometry, QRect(int(r.x), int(r.y), int(r.width), int(r.height))});
      pictures.append({screens[i].name, screens[i].geometry, composedFile()});
    }
    auto composing = ImageCompose::composeFile(parts, composedFile());
    co_await composing;
  } else {
    for (int i = 0; i < count; ++i) {
      auto cropping = cropForMonitor(source, i);
      const QString crop = co_await cropping;
      if (!*alive) throw StateError(QStringLiteral("The app is closing"));
      pictures.append({screens[i].name, screens[i].geometry, crop});
    }
  }
  auto applying = WallpaperService::applyScreens(pictures);
  co_await applying;
}

}  // namespace quorvel
