// Monitors and crop centres.
#include <QFileInfo>
#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/platform/network_status.h"
#include "app/platform/power_events.h"
#include "app/platform/screen_service.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/services/wallpaper_planner.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/imaging.h"

namespace quorvel {

namespace {

// The monitors as the planner sees them: each monitor's shape, and its name and place when the
// platform listed every monitor.
// The place on the desktop (another place at night, or in rotation) keeps its own crop centres.
QPointF desktopCropCenter(const AppState& state, int monitor) {
  const bool shownElsewhere =
      state.shownIndex() && *state.shownIndex() >= 0 && *state.shownIndex() < state.webcams().size();
  return shownElsewhere ? state.desktopCentreFor(state.webcams()[*state.shownIndex()].uri, monitor)
                        : state.cropCenter(monitor);
}

QList<PlanScreen> planScreens(const AppState& state) {
  QList<PlanScreen> out;
  const bool listed = state.monitorScreens().size() == state.monitors().size();
  for (int i = 0; i < state.monitors().size(); ++i) {
    PlanScreen s;
    s.logicalSize = state.monitors()[i];
    s.cropCenter = desktopCropCenter(state, i);
    if (listed) {
      s.listed = true;
      s.name = state.monitorScreens()[i].name;
      s.deviceGeometry = state.monitorScreens()[i].geometry;
    }
    out.append(s);
  }
  return out;
}

}  // namespace

QCoro::Task<QList<QSizeF>> AppState::loadMonitors() {
  const QList<QSizeF> fallback{QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight)};
  monitorScreens_.clear();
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
    monitorScreens_ = kept;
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
  if (auto network = platformServices().network)
    network->setChangeListener([this, alive](bool online) {
      if (*alive) networkChanged(online);
    });
}

void AppState::screensChanged() {
  if (screenChangeDebounce_) screenChangeDebounce_->cancel();
  screenChangeDebounce_ = Clock::instance().singleShot(kScreenChangeDebounce, [this] {
    // Destroying the timer from its own callback is safe (the timer object lives on).
    screenChangeDebounce_.reset();
    startDetached(reloadMonitors());
  });
}

QCoro::Task<> AppState::reloadMonitors() {
  auto alive = alive_;
  const QList<QSizeF> monitorsBefore = monitors_;
  const QList<Display> screensBefore = monitorScreens_;
  monitors_ = co_await loadMonitors();
  if (!*alive) co_return;
  // Some compositors announce their screens again when nothing about them changed (sway
  // does whenever a background client starts): only a real change puts the picture up again.
  const auto same = [](const Display& a, const Display& b) {
    return a.size == b.size && a.geometry == b.geometry && a.name == b.name;
  };
  const bool unchanged = monitors_ == monitorsBefore && monitorScreens_.size() == screensBefore.size() &&
                         std::equal(monitorScreens_.begin(), monitorScreens_.end(), screensBefore.begin(), same);
  if (unchanged) co_return;
  // The chosen monitor is gone: the first one takes its place.
  if (monitorIndex_ >= monitors_.size()) {
    monitorIndex_ = 0;
    saveState();
  }
  notifyListeners();
  if (!wallpaperMode_) co_return;
  const auto source = currentDesktopSource();
  if (!source) co_return;
  try {
    co_await showOnDesktop(*source);
  } catch (...) {
    if (!*alive) co_return;
    reportWallpaperFailure(
        failureLine(QStringLiteral("Could not refresh the wallpaper"), failureOf(std::current_exception())),
        errorDetail(std::current_exception()));
  }
}

void AppState::setMonitorIndex(int index) {
  if (index < 0 || index >= monitors_.size() || index == monitorIndex_) return;
  monitorIndex_ = index;
  saveState();
  showCurrentPreview();
  notifyListeners();
  if (upsampleOn_ || aspectFillOn_) kickoffVariant();
  if (wallpaperMode_) startDetached(applyWallpaperReporting());
}

QPointF AppState::cropCenter(int monitor) const {
  if (const auto webcam = selected()) return cropCenterFor(webcam->uri, monitor);
  return {0.5, 0.5};
}

void AppState::updateCropCenter(int monitor, QPointF centre) {
  if (const auto webcam = selected()) updateCropCenter(webcam->uri, monitor, centre);
}

void AppState::updateCropCenter(const QString& uri, int monitor, QPointF centre) {
  if (indexOfUri(uri) < 0) return;
  cropCentersByUri_[uri][QString::number(monitor)] =
      QPointF(std::clamp(centre.x(), 0.0, 1.0), std::clamp(centre.y(), 0.0, 1.0));
  notifyListeners();
}

void AppState::commitCropCenter() {
  saveState();
  if (wallpaperMode_) startDetached(reapplyCropped());
}

std::optional<QString> AppState::currentDesktopSource() const {
  const auto webcam = selected();
  if (!webcam) return std::nullopt;
  // Another place (or the chosen one's daylight picture) is on the desktop.
  if (shownFile_) {
    if (QFileInfo::exists(*shownFile_)) return shownFile_;
    return std::nullopt;
  }
  std::optional<QString> source;
  if (upsampleOn_)
    source = variantFile(*webcam, AiVariant::upsample);
  else if (aspectFillOn_)
    source = variantFile(*webcam, AiVariant::fill);
  else
    source = currentFile_;
  // No AI picture yet: the plain one stands in on the desktop.
  if ((upsampleOn_ || aspectFillOn_) && !QFileInfo::exists(*source)) source = ImageCache::fileFor(*webcam);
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
    reportWallpaperFailure(
        failureLine(QStringLiteral("Could not put up the new crop"), failureOf(std::current_exception())),
        errorDetail(std::current_exception()));
  }
}

QString AppState::croppedFile() { return WallpaperPlanner::croppedFile(AppPaths::dataDir()); }

QString AppState::croppedFile(int monitor) { return WallpaperPlanner::croppedFile(AppPaths::dataDir(), monitor); }

QString AppState::composedFile() { return WallpaperPlanner::composedFile(AppPaths::dataDir()); }

CropRect AppState::cropRectFor(const DisplaySize& size, int monitor) const {
  PlanScreen screen;
  screen.logicalSize = monitors_.value(monitor, QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight));
  screen.cropCenter = desktopCropCenter(*this, monitor);
  return WallpaperPlanner::cropRect(screen, size);
}

QCoro::Task<QString> AppState::cropForWallpaper(QString file) {
  auto cropping = cropForMonitor(file, monitorIndex_);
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
  if (r.isFullFrame(size->width, size->height)) {
    // Passed on uncut: its claimed size must still fit the budget a decode would.
    requirePixelBudget(int64_t(size->width), int64_t(size->height));
    co_return file;
  }
  const QString out = WallpaperPlanner::cropSlot(AppPaths::dataDir(), monitor, monitorIndex_);
  co_await CropService::cropFile(file, out, r);
  co_return out;
}

QCoro::Task<> AppState::showOnDesktop(QString source) {
  // A kept picture of the day holds the desktop: a refresh or an AI result that was on its way
  // when it went up waits for back to live (the kept picture itself is cropped anew).
  if (kept_ && source != kept_->file) co_return;
  auto alive = alive_;
  // Whatever is set now, the last refresh's picture is no longer known to be on the desktop.
  lastAppliedSignature_.clear();
  // A copy: the monitor list may be reloaded while this waits.
  WallpaperPlanInput input;
  input.screens = planScreens(*this);
  input.selected = monitorIndex_;
  input.source = source;
  input.slotDir = AppPaths::dataDir();
  if (WallpaperPlanner::needsDesktopLayout(input.screens)) {
    auto asking = WallpaperService::desktopLayout();
    input.layout = co_await asking;
    if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  }
  // The cropper turns JPEGs upright before cutting, so the plan is made on the upright
  // picture. The size reader falls back to decoding, so no size means no decodable picture (a
  // webcam that answered an error page with 200): never hand that to the desktop.
  auto reading = ImageSizeReader::tryReadUprightSize(source);
  const auto size = co_await reading;
  if (!size) throw StateError(QStringLiteral("The picture cannot be decoded: ") + source);
  if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  // A screen whose crop is the whole picture gets the file itself: its claimed size must
  // still fit the budget that a decode would.
  requirePixelBudget(int64_t(size->width), int64_t(size->height));
  input.pictureSize = *size;
  // A desktop that cuts the centred piece itself is given the picture as it came: nothing is
  // decoded or written for it.
  auto asking = WallpaperService::desktopFillsCentred();
  input.desktopFillsCentred = co_await asking;
  if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  input.sourceUpright = ImageSizeReader::orientation(source) == 1;
  const WallpaperPlan plan = WallpaperPlanner::plan(input);

  for (const WallpaperPlan::Crop& crop : plan.crops) {
    // The day's strip takes its small copy of this picture from the same run.
    auto cropping = CropService::cropFile(source, crop.file, crop.rect, smallCopyFor(source));
    co_await cropping;
    if (!*alive) throw StateError(QStringLiteral("The app is closing"));
  }
  releaseSmallCopyAsk();
  if (plan.composition) {
    auto composing = ImageCompose::composeFile(plan.composition->parts, plan.composition->file);
    co_await composing;
  }
  if (plan.perScreen()) {
    auto applying = WallpaperService::applyScreens(plan.screens);
    co_await applying;
  } else {
    auto applying = WallpaperService::apply(plan.single);
    co_await applying;
  }
  if (lockScreenOn_) {
    // One screen's picture: the first screen's own, or the first crop of a composed one.
    QString lock = plan.single;
    if (plan.perScreen() && !plan.screens.isEmpty())
      lock = plan.screens.first().file;
    else if (plan.composition && !plan.crops.isEmpty())
      lock = plan.crops.first().file;
    auto offering = learnLockScreenOffered();
    const bool offered = co_await offering;
    if (!*alive) co_return;
    if (offered) {
      try {
        auto locking = WallpaperService::setLockScreen(lock);
        co_await locking;
        if (*alive) lockScreenFailure_.reset();
      } catch (...) {
        if (*alive) lockScreenFailure_ = errorText(std::current_exception());
      }
      if (!*alive) co_return;
    }
  }
#if defined(__GLIBC__)
  // The picture's buffers of this change are freed by now: give their pages back, so that a
  // process that waits in the tray all day holds what it uses, not its busiest minute (about
  // 1 MiB here).
  malloc_trim(0);
#endif
}

}  // namespace quorvel
