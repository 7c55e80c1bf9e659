// A day at the place: each new picture of the chosen place (and of the shown one, when the
// night or the rotation shows another) is offered to the place's strip as it arrives.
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

void AppState::offerToDayStrip(const CacheOutcome& outcome) {
  const auto placeAt = [&](std::optional<int> index) -> const Webcam* {
    const bool here = index && *index >= 0 && *index < webcams.size() && webcams[*index].uri == outcome.uri;
    return here ? &webcams[*index] : nullptr;
  };
  const Webcam* place = placeAt(selectedIndex);
  if (!place) place = placeAt(shownIndex);
  if (!place) place = placeAt(decideShownPlace().index);
  if (!place) return;
  const QString file = ImageCache::fileFor(*place);
  // The strip is a keepsake: a failure to keep a picture never touches the refresh.
  startDetached(dayStrip(outcome.uri).offer(file), [](std::exception_ptr) {});
}

}  // namespace quorvel
