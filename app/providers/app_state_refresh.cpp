// Selection, preview and the wallpaper refresh cycle.
#include <QFileInfo>

#include "app/platform/network_status.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/async.h"
#include "app/utils/download_errors.h"
#include "imaging/errors.h"
#include "imaging/failure.h"

namespace quorvel {

namespace {
const QString kCouldNotSet = QStringLiteral("Could not set the wallpaper");
}  // namespace

void AppState::select(int index) {
  if (index < 0 || index >= webcams_.size() || index == selectedIndex_) return;
  selectedIndex_ = index;
  // Another place chosen goes live: the kept picture was of the one before.
  kept_.reset();
  status_ = QStringLiteral("Selected: ") + webcams_[index].label();
  saveState();
  showCurrentPreview();
  notifyListeners();
  if (upsampleOn_ || aspectFillOn_) kickoffVariant();
  startDetached(refreshPreview());
  if (wallpaperMode_) startDetached(applySelectionInWallpaperMode());
}

QCoro::Task<> AppState::applyWallpaperReporting() {
  auto alive = alive_;
  try {
    co_await applyWallpaperForCurrent();
  } catch (...) {
    if (!*alive) co_return;
    const std::exception_ptr failure = std::current_exception();
    if (const auto cause = downloadFailureOf(failure)) {
      const auto webcam = selected();
      reportWallpaperFailure(downloadFailureStatus(webcam ? webcam->label() : QString(), explainDownload(*cause)),
                             errorDetail(failure));
    } else {
      reportWallpaperFailure(failureLine(kCouldNotSet, failureOf(failure)), errorDetail(failure));
    }
  }
}

void AppState::reportWallpaperFailure(const QString& text, const QString& detail) {
  setStatus(text, detail);
  wallpaperFailure_ = text;
  notifyListeners();
}

QCoro::Task<> AppState::applySelectionInWallpaperMode() {
  auto alive = alive_;
  const QString before = desktopLabel_;
  std::exception_ptr failure;
  try {
    co_await applyWallpaperForCurrent();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive || !failure) co_return;
  const auto webcam = selected();
  const QString label = webcam ? webcam->label() : QString();
  const QString detail = errorDetail(failure);
  const auto cause = downloadFailureOf(failure);
  QString text =
      cause ? downloadFailureStatus(label, explainDownload(*cause)) : failureLine(kCouldNotSet, failureOf(failure));
  // Wallpaper mode is on, so the user would take the desktop for the new place.
  if (!before.isEmpty() && before != label) text += QStringLiteral(". The desktop still shows ") + before;
  reportWallpaperFailure(text, detail);
  notifyListeners();
}

QCoro::Task<> AppState::refreshPreview() {
  const auto webcam = selected();
  if (!webcam) co_return;
  auto alive = alive_;
  const QString label = webcam->label();
  if (previewError_) {
    previewError_.reset();
    previewErrorCause_.reset();
    notifyListeners();
  }
  std::exception_ptr failure;
  try {
    co_await imageCache_.getOrDownload(*webcam, false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (!failure) {
    keepIfDaylight(*webcam, ImageCache::fileFor(*webcam));
    showCurrentPreview();
    if (!wallpaperFailure_) status_ = QStringLiteral("Preview updated: ") + label;
  } else if (auto cause = downloadFailureOf(failure)) {
    const QString full = errorDetail(failure);
    cause = explainDownload(*cause);
    if (!wallpaperFailure_)
      setStatus(downloadFailureStatus(label, *cause), cause->kind == DownloadFailure::Kind::offline ? QString() : full);
    if (selected() && selected()->uri == webcam->uri) {
      previewError_ = full;
      previewErrorCause_ = cause->kind == DownloadFailure::Kind::offline ? kOfflineStatus + QLatin1Char('.')
                                                                         : downloadFailureSentence(*cause);
    }
  } else {
    if (!wallpaperFailure_)
      setStatus(failureLine(QStringLiteral("Could not get a new picture from ") + label, failureOf(failure)),
                errorDetail(failure));
    if (selected() && selected()->uri == webcam->uri) {
      previewError_ = errorDetail(failure);
      previewErrorCause_ = causeSentence(failureOf(failure));
    }
  }
  notifyListeners();
}

void AppState::showCurrentPreview() {
  const auto webcam = selected();
  if (!webcam) return;
  std::vector<AiVariant> candidates;
  if (const auto preferred = preferredVariant()) {
    if (*preferred == AiVariant::upsample)
      candidates = {AiVariant::upsample, AiVariant::fill};
    else
      candidates = {AiVariant::fill};
  }
  for (AiVariant v : candidates) {
    const QString file = variantFile(*webcam, v);
    if (QFileInfo::exists(file)) {
      currentFile_ = file;
      return;
    }
  }
  const QString cacheFile = ImageCache::fileFor(*webcam);
  if (QFileInfo::exists(cacheFile))
    currentFile_ = cacheFile;
  else
    currentFile_.reset();
}

QCoro::Task<> AppState::toggleWallpaper() {
  if (wallpaperMode_) {
    stopWallpaperDaemon();
    co_return;
  }
  if (!selected()) co_return;
  auto alive = alive_;
  busy_ = true;
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await applyWallpaperForCurrent();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (!failure)
    startWallpaperDaemon();
  else
    setStatus(failureLine(kCouldNotSet, failureOf(failure)), errorDetail(failure));
  busy_ = false;
  notifyListeners();
}

void AppState::startWallpaperDaemon() {
  wallpaperMode_ = true;
  saveState();
  scheduleNextRefresh();
  notifyListeners();
}

void AppState::stopWallpaperDaemon() {
  wallpaperMode_ = false;
  wallpaperFailure_.reset();
  lastAppliedSignature_.clear();
  saveState();
  if (refreshTimer_) refreshTimer_->cancel();
  refreshTimer_.reset();
  nextRefreshAt_.reset();
  nextRefreshDue_.reset();
  if (countdownTimer_) countdownTimer_->cancel();
  countdownTimer_.reset();
  status_ = QStringLiteral("Wallpaper mode stopped");
  notifyListeners();
}

void AppState::scheduleNextRefresh(std::optional<std::chrono::milliseconds> delay) {
  if (refreshTimer_) refreshTimer_->cancel();
  refreshTimer_.reset();
  if (!wallpaperMode_ || refreshPaused_ || kept_) {
    nextRefreshAt_.reset();
    nextRefreshDue_.reset();
    return;
  }
  const std::chrono::milliseconds d = delay.value_or(std::chrono::milliseconds(refreshInterval()));
  Clock& clock = Clock::instance();
  nextRefreshAt_ = clock.now() + d;
  nextRefreshDue_ = clock.steadyNow() + d;
  refreshTimer_ = clock.singleShot(d, [this]() { startDetached(tick()); });
  startCountdownTimer();
  notifyListeners();
}

void AppState::setRefreshMinutes(int minutes) {
  if (minutes < kMinRefreshMinutes || minutes > kMaxRefreshMinutes || minutes == refreshMinutes_) return;
  refreshMinutes_ = minutes;
  saveState();
  // The countdown restarts at the new interval (a running refresh schedules the next itself).
  if (refreshTimer_ && refreshTimer_->isActive())
    scheduleNextRefresh();
  else
    notifyListeners();
}

void AppState::startCountdownTimer() {
  if (countdownTimer_) return;
  countdownTimer_ = Clock::instance().periodic(std::chrono::seconds(1), [this]() {
    if (!wallpaperMode_ || !nextRefreshAt_) {
      // Destroying the timer from its own callback is safe (the timer object lives on).
      countdownTimer_.reset();
      return;
    }
    // Timers count elapsed time, which stands still while the computer sleeps; the countdown
    // counts to a wall-clock time. Once that time has clearly passed and the refresh has not
    // fired, the computer slept through it: refresh now instead of showing 0s for minutes.
    if (refreshTimer_ && refreshTimer_->isActive() && Clock::instance().now() >= *nextRefreshAt_ + kSleptThrough) {
      refreshTimer_->cancel();
      refreshTimer_.reset();
      startDetached(tick());
      return;
    }
    notifyListeners();
  });
}

void AppState::ensureRefreshPending() {
  if (!wallpaperMode_) return;
  if (refreshTimer_ && refreshTimer_->isActive()) return;
  // A generation for the current selection and monitor re-arms the cycle itself when it ends.
  if (aiRunning(nodeKey(AiVariant::fill)) || aiRunning(nodeKey(AiVariant::upsample))) return;
  scheduleNextRefresh();
}

QCoro::Task<> AppState::tick() {
  // A picture of the day is held on the desktop until back to live.
  if (kept_) co_return;
  auto alive = alive_;
  std::exception_ptr failure;
  try {
    const auto webcam = selected();
    const auto preferred = preferredVariant();
    // At night or in the rotation another place (or a kept picture) may take the desktop.
    const ShownPlace plan = decideShownPlace();
    const bool elsewhere = plan.index >= 0 && (plan.index != selectedIndex_ || plan.lastDaylightPicture);
    if (!webcam || !preferred || elsewhere) {
      co_await applyWallpaperForCurrent();
      if (!*alive) co_return;
      scheduleNextRefresh();
    } else if (aiRunning(nodeKey(AiVariant::fill)) || aiRunning(nodeKey(AiVariant::upsample))) {
      scheduleNextRefresh(std::chrono::milliseconds(kAiBusyRetry));
    } else {
      // Without an AI picture for this place and monitor the plain one goes up first, fresh,
      // so that a failing AI never leaves the desktop without this refresh's picture.
      if (!QFileInfo::exists(variantFile(*webcam, *preferred))) {
        // The chosen place takes the desktop back from the night's or the rotation's.
        shownIndex_ = selectedIndex_;
        shownFile_.reset();
        shownAwaitsAi_ = false;
        shownWhy_ = {};
        auto showing = showPlainPicture(*webcam, true, plan.status);
        co_await showing;
        if (!*alive) co_return;
        // Offline says so; the AI run will say it cannot reach the server.
        if (status_ != kOfflineStatus)
          status_ = QStringLiteral("Wallpaper active (waiting for AI...): ") + webcam->label();
      }
      startNode(*webcam, AiVariant::fill);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    if (const auto cause = downloadFailureOf(failure)) {
      const auto webcam = selected();
      reportWallpaperFailure(downloadFailureStatus(webcam ? webcam->label() : QString(), explainDownload(*cause)),
                             errorDetail(failure));
    } else {
      reportWallpaperFailure(failureLine(QStringLiteral("Could not refresh the wallpaper"), failureOf(failure)),
                             errorDetail(failure));
    }
    scheduleNextRefresh();
  }
  // The refresh may have added an AI result or a daylight picture.
  enforceCacheBudget();
  notifyListeners();
}

QCoro::Task<> AppState::applyWallpaperForCurrent() {
  const auto webcam = selected();
  if (!webcam) co_return;
  // The desktop holds a kept picture of this place (night, rotation and the rest wait for
  // back to live).
  if (kept_ && kept_->uri == webcam->uri) co_return;
  kept_.reset();
  auto alive = alive_;
  const QString label = webcam->label();
  const auto preferred = preferredVariant();
  const ShownPlace plan = decideShownPlace();
  if (plan.index >= 0 && (plan.index != selectedIndex_ || plan.lastDaylightPicture)) {
    // Copies: the catalogue may be reloaded while this waits.
    const Webcam place = webcams_[plan.index];
    const ShowingDownload showingDownload(*this);
    QString file;
    if (plan.lastDaylightPicture) {
      file = plan.bestLight ? dayFramePicture(place, *plan.bestLight) : QString();
      if (file.isEmpty()) file = daylightFile(place);
    } else {
      file = co_await imageCache_.getOrDownload(place, true);
      if (!*alive) co_return;
      keepIfDaylight(place, file);
    }
    // AI on: the shown place gets its picture made as the chosen one would; until it is made,
    // its plain picture stands in.
    bool made = false;
    if (preferred && !plan.lastDaylightPicture) {
      const QString variant = variantFile(place, *preferred);
      made = QFileInfo::exists(variant);
      if (made)
        file = variant;
      else
        kickoffVariantFor(place);
    }
    if (autoFrameOthers_) {
      auto framing = autoFrameShown(place, file);
      co_await framing;
      if (!*alive) co_return;
    }
    shownIndex_ = plan.index;
    shownFile_ = file;
    shownAwaitsAi_ = preferred && !plan.lastDaylightPicture && !made;
    shownWhy_ = plan.why;
    // A kept daylight picture, or a place and picture already up, is not put up again.
    auto showing = showOnDesktopOnce(appliedSignature(place, file), file);
    co_await showing;
    if (!*alive) co_return;
    wallpaperFailure_.reset();
    desktopLabel_ = place.label();
    status_ = plan.status;
    co_return;
  }
  shownIndex_ = selectedIndex_;
  shownFile_.reset();
  shownAwaitsAi_ = false;
  shownWhy_ = {};
  if (preferred) {
    const QString file = variantFile(*webcam, *preferred);
    if (QFileInfo::exists(file)) {
      currentFile_ = file;
      // An AI picture that did not change since it went up is not put up again.
      auto showing = showOnDesktopOnce(appliedSignature(*webcam, file), file);
      co_await showing;
      if (!*alive) co_return;
      wallpaperFailure_.reset();
      desktopLabel_ = label;
      status_ = wallpaperActiveStatus(*webcam);
      co_return;
    }
  }
  // No AI picture for this place and monitor (none wanted, or not made yet): the plain crop
  // holds the desktop, and the AI picture replaces it when it comes.
  auto showing = showPlainPicture(*webcam, true, plan.status);
  co_await showing;
  if (!*alive) co_return;
  if (preferred) {
    if (status_ != kOfflineStatus) status_ = QStringLiteral("Wallpaper active (waiting for AI...): ") + label;
    if (!variantDebounce_ || !variantDebounce_->isActive()) kickoffVariant();
  }
}

QCoro::Task<> AppState::showPlainPicture(Webcam webcam, bool fetch, QString planStatus) {
  auto alive = alive_;
  const ShowingDownload showingDownload(*this);
  QString file;
  std::exception_ptr failure;
  try {
    file = co_await imageCache_.getOrDownload(webcam, fetch);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  // Offline, the picture from the last time will do: wallpaper mode can still be switched
  // on, and the next refresh after the network is back brings a new one.
  const bool offlineWithCache =
      failure && downloadFailureOf(failure) && isOffline() && QFileInfo::exists(ImageCache::fileFor(webcam));
  if (failure && !offlineWithCache) std::rethrow_exception(failure);
  if (offlineWithCache) file = ImageCache::fileFor(webcam);
  if (!offlineWithCache) keepIfDaylight(webcam, file);
  currentFile_ = file;
  // The same picture for the same screens and crop is on the desktop already: nothing
  // is cut, written or handed to the desktop again.
  auto showing = showOnDesktopOnce(appliedSignature(webcam), file);
  co_await showing;
  if (!*alive) co_return;
  wallpaperFailure_.reset();
  desktopLabel_ = webcam.label();
  status_ = offlineWithCache ? kOfflineStatus : planStatus.isEmpty() ? wallpaperActiveStatus(webcam) : planStatus;
}

void AppState::woke() {
  // Only a refresh that is waiting runs early; one already under way (or an AI generation
  // that re-arms the cycle itself) is left to finish.
  if (!wallpaperMode_ || !refreshTimer_ || !refreshTimer_->isActive()) return;
  refreshTimer_->cancel();
  refreshTimer_.reset();
  startDetached(tick());
}

void AppState::refreshNow() {
  if (busy_) return;
  if (!wallpaperMode_) {
    startDetached(refreshPreview());
    return;
  }
  if (refreshTimer_) refreshTimer_->cancel();
  refreshTimer_.reset();
  startDetached(tick());
}

bool AppState::isOffline() {
  const auto network = platformServices().network;
  return network && !network->isOnline();
}

DownloadFailure AppState::explainDownload(const DownloadFailure& cause) const {
  if (!isOffline() && !(PlaceHealthModel::isNetworkCause(cause) && placeHealth_.networkLooksDown())) return cause;
  return DownloadFailure{DownloadFailure::Kind::offline, 0, {}};
}

void AppState::networkLooksChanged(bool down) {
  if (down) {
    networkChanged(false);
    return;
  }
  // A picture came through again: the chosen place gets its own word back at once.
  if (!isOffline()) refreshNow();
}

void AppState::networkChanged(bool online) {
  if (!online) {
    setStatus(kOfflineStatus);
    if (previewError_) previewErrorCause_ = kOfflineStatus + QLatin1Char('.');
    notifyListeners();
    return;
  }
  // The picture is fetched at once rather than at the end of the countdown.
  refreshNow();
}

std::optional<Duration> AppState::untilNextRefresh(WallTime now,
                                                   std::chrono::steady_clock::time_point steadyNow) const {
  if (!wallpaperMode_ || !nextRefreshAt_) return std::nullopt;
  Duration left = remainingUntil(*nextRefreshAt_, now);
  if (nextRefreshDue_)
    left =
        std::min(left, std::max(Duration::zero(), std::chrono::duration_cast<Duration>(*nextRefreshDue_ - steadyNow)));
  return left;
}

std::optional<QString> AppState::nextRefreshLabel() const {
  const Clock& clock = Clock::instance();
  const auto left = untilNextRefresh(clock.now(), clock.steadyNow());
  if (!left) return std::nullopt;
  return QStringLiteral("Next picture in ") + formatCountdown(*left);
}

}  // namespace quorvel
