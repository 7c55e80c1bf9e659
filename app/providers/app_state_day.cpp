// A day at the place: each new picture of the chosen place (and of the shown one, when the
// night or the rotation shows another) is offered to the place's strip as it arrives.
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/utils/async.h"

namespace quorvel {

DayStripStore& AppState::dayStrip(const QString& uri) {
  auto it = dayStrips_.find(uri);
  if (it == dayStrips_.end()) {
    // Once a run, before the first strip is read: the days of places no longer shown go.
    if (dayStrips_.empty()) DayStripStore::sweep(Clock::instance().now());
    it = dayStrips_.emplace(uri, std::make_unique<DayStripStore>(uri)).first;
  }
  return *it->second;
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
