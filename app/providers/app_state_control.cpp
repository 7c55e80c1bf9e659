// Commands from outside the window: the command line, the tray menu and the session bus.
#include "app/models/sun.h"
#include "app/providers/app_state.h"
#include "app/utils/async.h"
#include "app/utils/countdown.h"

namespace quorvel {

// Only the flag changes here: nothing is saved, no listener is told, and the chosen place stays
// even if it is no favourite. The next call of stepOrder() picks the change up.
void AppState::setFavouritesFilter(bool on) { favouritesFilterOn_ = on; }

void AppState::setRefreshPaused(bool paused) {
  // Repeating the current state leaves the timers and the status text alone.
  if (paused == refreshPaused_) return;
  refreshPaused_ = paused;
  if (paused) {
    if (refreshTimer_) refreshTimer_->cancel();
    refreshTimer_.reset();
    // With no time left here, controlStatus() gives no countdown while paused.
    nextRefreshAt_.reset();
    nextRefreshDue_.reset();
    if (countdownTimer_) countdownTimer_->cancel();
    countdownTimer_.reset();
    status_ = QStringLiteral("Refresh paused");
  } else {
    status_ = wallpaperMode_ ? QStringLiteral("Refresh resumed") : QStringLiteral("Refresh resumed; wallpaper is off");
    scheduleNextRefresh();
  }
  notifyListeners();
}

// Gives indexes into webcams_, in the order of the favourites when the filter or the rotation is
// on. A favourite with no matching webcam is skipped, and a repeated one counts once.
QList<int> AppState::stepOrder() const {
  QList<int> order;
  if (favouritesFilterOn_ || rotateMinutes_ > 0)
    for (const QString& uri : favouriteUris()) {
      const int i = indexOfUri(uri);
      if (i >= 0 && !order.contains(i)) order.append(i);
    }
  // Also reached when the filter is on but no favourite matches a webcam, so the order is empty
  // only when webcams_ is.
  if (order.isEmpty())
    for (int i = 0; i < webcams_.size(); ++i) order.append(i);
  return order;
}

void AppState::stepPlace(int direction) {
  const QList<int> order = stepOrder();
  if (order.isEmpty()) return;
  // The rotation decides what is shown from the time: next and previous move it on.
  const bool rotating = rotateMinutes_ > 0 && std::any_of(favouriteUris().begin(), favouriteUris().end(),
                                                          [this](const QString& uri) { return indexOfUri(uri) >= 0; });
  // With the wallpaper off, stepping changes the selection even if a rotation is set.
  if (rotating && wallpaperMode_) {
    // The step counts even while busy_ is set; only starting another apply is skipped.
    rotationStep_ += direction;
    notifyListeners();
    if (!busy_) startDetached(applyWallpaperReporting());
    return;
  }
  const int at = order.indexOf(selectedIndex_);
  int next;
  // The chosen place may be outside the order, for example no favourite while the filter is on:
  // next then enters at the first entry, previous at the last.
  if (at < 0)
    next = direction > 0 ? order.first() : order.last();
  else
    next = order[((at + direction) % order.size() + order.size()) % order.size()];
  select(next);
}

ControlStatus AppState::controlStatus() const {
  ControlStatus s;
  if (const auto chosen = selected()) s.chosenPlace = chosen->label();
  s.shownPlace = desktopLabel_;
  s.wallpaperOn = wallpaperMode_;
  s.paused = refreshPaused_;
  if (kept_) s.keptAt = sun::clockText(kept_->at, QTimeZone::systemTimeZone());
  // The night or the rotation put another place (or a kept picture) up: the window's note
  // says why, and so do the tray, the command line and the bus.
  s.reason = shownNote();
  if (wallpaperMode_ && !refreshPaused_ && nextRefreshAt_) {
    const Clock& clock = Clock::instance();
    const auto left = untilNextRefresh(clock.now(), clock.steadyNow()).value_or(Duration::zero());
    // An overdue refresh reads as 0, and part seconds are dropped: 59.9 s left gives 59.
    s.nextChangeSeconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
  }
  return s;
}

ControlReply AppState::control(const ControlRequest& request) {
  ControlReply reply;
  // Answered before the check for an empty list, so status works with no places, while every other
  // command then fails with exit code 1.
  if (request.command == ControlCommand::status) {
    const ControlStatus s = controlStatus();
    reply.output = request.json ? QString::fromUtf8(statusJson(s)) : statusLine(s);
    return reply;
  }
  if (webcams_.isEmpty()) {
    reply.exitCode = 1;
    reply.error = QStringLiteral("There are no places to show yet.");
    return reply;
  }
  switch (request.command) {
    case ControlCommand::next:
    case ControlCommand::previous: {
      // stepPlace() moves either the rotation or the selection; comparing the step before and
      // after tells which, and so whether to answer "Showing" or "Chosen".
      const int step = rotationStep_;
      stepPlace(request.command == ControlCommand::next ? 1 : -1);
      const int shown = decideShownPlace().index;
      if (step != rotationStep_ && shown >= 0)
        reply.output = QStringLiteral("Showing: ") + webcams_[shown].label();
      else if (const auto chosen = selected())
        reply.output = QStringLiteral("Chosen: ") + chosen->label();
      break;
    }
    case ControlCommand::pause:
      setRefreshPaused(true);
      break;
    case ControlCommand::resume:
      setRefreshPaused(false);
      break;
    case ControlCommand::live:
      // The answer is chosen before backToLive() runs, so it describes the state the command
      // found.
      reply.output = kept_ ? QStringLiteral("Back to live") : QStringLiteral("Live already");
      backToLive();
      break;
    case ControlCommand::refresh:
      if (kept_) {
        reply.exitCode = 1;
        reply.error = QStringLiteral("A picture of the day is kept on the desktop; --live goes back to the live one.");
      } else if (busy_) {
        reply.exitCode = 1;
        reply.error = QStringLiteral("The wallpaper is being set; try again in a moment.");
      } else {
        refreshNow();
      }
      break;
    case ControlCommand::place: {
      const PlaceMatch match = matchPlace(webcams_, request.place);
      // A negative index covers both no match and an ambiguous one; the selection then stays as it
      // was, and exit code 2 sets this apart from the refusals with 1.
      if (match.index < 0) {
        reply.exitCode = 2;
        reply.ambiguous = match.ambiguous;
        reply.error = match.ambiguous ? QStringLiteral("More than one place starts with \"%1\".").arg(request.place)
                                      : QStringLiteral("No place is called \"%1\".").arg(request.place);
        if (!match.closeMatches.isEmpty())
          reply.error += QStringLiteral(" Close matches:\n  ") + match.closeMatches.join(QStringLiteral("\n  "));
        break;
      }
      select(match.index);
      reply.output = QStringLiteral("Chosen: ") + webcams_[match.index].label();
      break;
    }
    case ControlCommand::status:
    case ControlCommand::settings:  // the window's, not the state's
      break;
  }
  return reply;
}

}  // namespace quorvel
