// A day at the place: each new picture of the chosen place (and of the shown one, when the
// night or the rotation shows another) is offered to the place's strip as it arrives.
#include <QDateTime>
#include <QFileInfo>

#include "app/models/sun.h"
#include "app/providers/app_state.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/async.h"
#include "app/utils/gate.h"
#include "imaging/errors.h"

namespace quorvel {

DayStripStore& AppState::dayStrip(const QString& uri) {
  auto it = dayStrips_.find(uri);
  if (it == dayStrips_.end()) {
    // Once a run, before the first strip is read: the days of places no longer shown go.
    if (dayStrips_.empty()) DayStripStore::sweep(Clock::instance().now());
    it = dayStrips_
             .emplace(uri, std::make_unique<DayStripStore>(uri, DayStripStore::kDefaultBudget,
                                                           [this](QString source, QString destination) {
                                                             return makeSmallCopy(std::move(source),
                                                                                  std::move(destination));
                                                           }))
             .first;
  }
  return *it->second;
}

QCoro::Task<> AppState::makeSmallCopy(QString source, QString destination) {
  if (showingDownloads_ > 0 && !smallCopyAsk_) {
    // The refresh that downloaded the picture crops it next: one run, one read of the picture.
    auto made = std::make_shared<Gate>();
    smallCopyAsk_ = SmallCopyAsk{source, destination, made, false};
    auto alive = alive_;
    co_await GateAwaiter{made.get()};
    if (!*alive) throw StateError(QStringLiteral("The app is closing"));
    if (QFileInfo::exists(destination)) co_return;
  }
  co_await DayImaging::smallCopyFile(source, destination);
}

QString AppState::smallCopyFor(const QString& source) {
  if (!smallCopyAsk_ || smallCopyAsk_->handed || smallCopyAsk_->source != source) return {};
  smallCopyAsk_->handed = true;
  return smallCopyAsk_->destination;
}

void AppState::releaseSmallCopyAsk() {
  if (!smallCopyAsk_) return;
  const std::shared_ptr<Gate> made = smallCopyAsk_->made;
  smallCopyAsk_.reset();
  made->fire();
}

AppState::ShowingDownload::ShowingDownload(AppState& s) : state(&s), alive(s.alive_) { ++state->showingDownloads_; }

AppState::ShowingDownload::~ShowingDownload() {
  if (!*alive) return;
  if (--state->showingDownloads_ == 0) state->releaseSmallCopyAsk();
}

QCoro::Task<bool> AppState::autoFrame(int monitor) {
  const auto webcam = selected();
  if (!webcam || monitor < 0 || monitor >= monitors_.size()) co_return false;
  const QString file = ImageCache::fileFor(*webcam);
  const QSizeF shape = monitors_[monitor];
  if (!QFileInfo::exists(file) || shape.isEmpty()) co_return false;
  auto alive = alive_;
  const QString uri = webcam->uri;
  auto framing = DayImaging::autoFrame(file, shape.width() / shape.height());
  const DayImaging::Framing f = co_await std::move(framing);
  // The choice may have moved on while the helper worked: the centre is of that picture.
  if (!*alive || !selected() || selected()->uri != uri || f.width <= 0 || f.height <= 0) co_return false;
  updateCropCenter(monitor, QPointF(f.centreX / f.width, f.centreY / f.height));
  commitCropCenter();
  co_return true;
}

QString AppState::dayFramePicture(const Webcam& place, const DayFrame& frame, bool* full) {
  // The full picture when the cache still holds the very download the frame was made from.
  QString cached = ImageCache::fileFor(place);
  const bool haveFull =
      !frame.digest.isEmpty() && ImageCache::contentId(place).startsWith(frame.digest) && QFileInfo::exists(cached);
  if (full) *full = haveFull;
  if (haveFull) return cached;
  try {
    QString copy = dayStrip(place.uri).pathOf(frame);
    if (QFileInfo::exists(copy)) return copy;
  } catch (...) {
  }
  return {};
}

QCoro::Task<bool> AppState::keepOnDesktop(DayFrame frame) {
  const auto webcam = selected();
  if (!webcam) co_return false;
  auto alive = alive_;
  const Webcam& place = *webcam;  // the optional lives in this frame
  bool haveFull = false;
  const QString file = dayFramePicture(place, frame, &haveFull);
  const QString when = sun::clockText(frame.at, QTimeZone::systemTimeZone());
  if (file.isEmpty()) {
    status_ = QStringLiteral("The picture of %1 is no longer kept").arg(when);
    notifyListeners();
    co_return false;
  }
  // Held first: a refresh due while the picture goes up must not put the live one over it.
  const bool wasKept = kept_.has_value();
  kept_ = KeptPicture{place.uri, file, !haveFull, frame.at};
  if (refreshTimer_) refreshTimer_->cancel();
  refreshTimer_.reset();
  nextRefreshAt_.reset();
  nextRefreshDue_.reset();
  try {
    co_await showOnDesktop(file);
  } catch (...) {
    if (!*alive) co_return false;
    const std::exception_ptr failure = std::current_exception();
    if (!wasKept) {
      kept_.reset();
      scheduleNextRefresh();
    }
    status_ = QStringLiteral("Could not keep the picture of %1: ").arg(when) + errorText(failure);
    notifyListeners();
    co_return false;
  }
  if (!*alive) co_return false;
  if (!kept_ || kept_->uri != place.uri || kept_->file != file) co_return false;  // gone live meanwhile
  desktopLabel_ = place.label();
  shownIndex_ = selectedIndex_;
  shownFile_ = file;
  status_ = QStringLiteral("Kept on the desktop: %1 at %2").arg(place.label(), when);
  if (!haveFull) status_ += QStringLiteral(" (from the small copy, upscaled)");
  notifyListeners();
  co_return true;
}

void AppState::backToLive() {
  if (!kept_) return;
  kept_.reset();
  shownFile_.reset();
  lastAppliedSignature_.clear();
  status_ = wallpaperMode_ ? QStringLiteral("Back to live") : QStringLiteral("Back to live; wallpaper is off");
  notifyListeners();
  if (!wallpaperMode_) return;
  if (busy_)
    scheduleNextRefresh();
  else
    refreshNow();
}

void AppState::setAutoFrameOthers(bool on) {
  if (on == autoFrameOthers_) return;
  autoFrameOthers_ = on;
  if (!on) autoCentres_.clear();
  saveState();
  notifyListeners();
  // The place up now, framed anew at once when it is another than the chosen one.
  if (wallpaperMode_ && !busy_ && !kept_) {
    lastAppliedSignature_.clear();
    startDetached(applyWallpaperReporting());
  }
}

void AppState::setLockScreenOn(bool on) {
  if (on == lockScreenOn_) return;
  lockScreenOn_ = on;
  if (!on) lockScreenFailure_.reset();
  saveState();
  notifyListeners();
  // The picture up now goes to the lock screen at once.
  if (on && wallpaperMode_ && !busy_) {
    lastAppliedSignature_.clear();
    if (kept_)
      startDetached(showOnDesktop(kept_->file));
    else
      startDetached(applyWallpaperReporting());
  }
}

QCoro::Task<bool> AppState::learnLockScreenOffered() {
  if (lockScreenOffered_) co_return *lockScreenOffered_;
  auto alive = alive_;
  auto asking = WallpaperService::lockScreenOffered();
  const bool offered = co_await asking;
  if (!*alive) co_return false;
  if (!lockScreenOffered_) {
    lockScreenOffered_ = offered;
    notifyListeners();
  }
  co_return *lockScreenOffered_;
}

QPointF AppState::desktopCentreFor(const QString& uri, int monitor) const {
  const auto own = cropCentersByUri_.constFind(uri);
  if (own != cropCentersByUri_.constEnd() && own->contains(QString::number(monitor)))
    return cropCenterFor(uri, monitor);
  if (autoFrameOthers_) {
    const auto found = autoCentres_.constFind(uri);
    if (found != autoCentres_.constEnd() && found->centres.contains(monitor)) return found->centres.value(monitor);
  }
  return {0.5, 0.5};
}

QCoro::Task<> AppState::autoFrameShown(Webcam webcam, QString file) {
  if (!autoFrameOthers_) co_return;
  auto alive = alive_;
  const QFileInfo info(file);
  const QString key =
      QStringLiteral("%1|%2|%3").arg(file).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
  AutoCentres& known = autoCentres_[webcam.uri];
  if (known.pictureKey != key) known = AutoCentres{key, {}};
  const auto own = cropCentersByUri_.value(webcam.uri);
  const QList<QSizeF> shapes = monitors_;
  for (int m = 0; m < shapes.size(); ++m) {
    if (own.contains(QString::number(m)) || shapes[m].isEmpty()) continue;
    if (autoCentres_.value(webcam.uri).centres.contains(m)) continue;
    try {
      auto framing = DayImaging::autoFrame(file, shapes[m].width() / shapes[m].height());
      const DayImaging::Framing f = co_await std::move(framing);
      if (!*alive) co_return;
      auto it = autoCentres_.find(webcam.uri);
      if (it == autoCentres_.end() || it->pictureKey != key || f.width <= 0 || f.height <= 0) co_return;
      it->centres.insert(m, QPointF(f.centreX / f.width, f.centreY / f.height));
    } catch (...) {
      // The middle stays: framing is a nicety, never a reason not to show the picture.
      if (!*alive) co_return;
    }
  }
}

void AppState::offerToDayStrip(const CacheOutcome& outcome) {
  const auto placeAt = [&](std::optional<int> index) -> const Webcam* {
    const bool here = index && *index >= 0 && *index < webcams_.size() && webcams_[*index].uri == outcome.uri;
    return here ? &webcams_[*index] : nullptr;
  };
  const Webcam* place = placeAt(selectedIndex_);
  if (!place) place = placeAt(shownIndex_);
  if (!place) place = placeAt(decideShownPlace().index);
  if (!place) return;
  const QString file = ImageCache::fileFor(*place);
  // The strip is a keepsake: a failure to keep a picture never touches the refresh.
  startDetached(dayStrip(outcome.uri).offer(file), [](const std::exception_ptr&) {});
}

}  // namespace quorvel
