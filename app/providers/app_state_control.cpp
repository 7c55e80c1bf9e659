// Commands from outside the window: the command line, the tray menu and the session bus.
#include "app/models/sun.h"
#include "app/providers/app_state.h"
#include "app/utils/async.h"
#include "app/utils/countdown.h"

namespace quorvel {

void AppState::setRefreshPaused(bool paused) {
  if (paused == refreshPaused) return;
  refreshPaused = paused;
  if (paused) {
    if (refreshTimer) refreshTimer->cancel();
    refreshTimer.reset();
    nextRefreshAt.reset();
    nextRefreshDue.reset();
    if (countdownTimer) countdownTimer->cancel();
    countdownTimer.reset();
    status = QStringLiteral("Refresh paused");
  } else {
    status = wallpaperMode ? QStringLiteral("Refresh resumed") : QStringLiteral("Refresh resumed; wallpaper is off");
    scheduleNextRefresh();
  }
  notifyListeners();
}

QList<int> AppState::stepOrder() const {
  QList<int> order;
  if (favouritesFilterOn || rotateMinutes > 0)
    for (const QString& uri : favouriteUris()) {
      const int i = indexOfUri(uri);
      if (i >= 0 && !order.contains(i)) order.append(i);
    }
  if (order.isEmpty())
    for (int i = 0; i < webcams.size(); ++i) order.append(i);
  return order;
}

void AppState::stepPlace(int direction) {
  const QList<int> order = stepOrder();
  if (order.isEmpty()) return;
  // The rotation decides what is shown from the time: next and previous move it on.
  const bool rotating = rotateMinutes > 0 && std::any_of(favouriteUris().begin(), favouriteUris().end(),
                                                         [this](const QString& uri) { return indexOfUri(uri) >= 0; });
  if (rotating && wallpaperMode) {
    rotationStep += direction;
    notifyListeners();
    if (!busy) startDetached(applyWallpaperReporting());
    return;
  }
  const int at = order.indexOf(selectedIndex);
  int next;
  if (at < 0)
    next = direction > 0 ? order.first() : order.last();
  else
    next = order[((at + direction) % order.size() + order.size()) % order.size()];
  select(next);
}

ControlStatus AppState::controlStatus() const {
  ControlStatus s;
  if (const auto chosen = selected()) s.chosenPlace = chosen->label();
  s.shownPlace = desktopLabel;
  s.wallpaperOn = wallpaperMode;
  s.paused = refreshPaused;
  if (kept) s.keptAt = sun::clockText(kept->at, QTimeZone::systemTimeZone());
  // The night or the rotation put another place (or a kept picture) up: the window's note
  // says why, and so do the tray, the command line and the bus.
  s.reason = shownNote();
  if (wallpaperMode && !refreshPaused && nextRefreshAt) {
    const Clock& clock = Clock::instance();
    const auto left = untilNextRefresh(clock.now(), clock.steadyNow()).value_or(Duration::zero());
    s.nextChangeSeconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
  }
  return s;
}

ControlReply AppState::control(const ControlRequest& request) {
  ControlReply reply;
  if (request.command == ControlCommand::status) {
    const ControlStatus s = controlStatus();
    reply.output = request.json ? QString::fromUtf8(statusJson(s)) : statusLine(s);
    return reply;
  }
  if (webcams.isEmpty()) {
    reply.exitCode = 1;
    reply.error = QStringLiteral("There are no places to show yet.");
    return reply;
  }
  switch (request.command) {
    case ControlCommand::next:
    case ControlCommand::previous: {
      const int step = rotationStep;
      stepPlace(request.command == ControlCommand::next ? 1 : -1);
      const int shown = decideShownPlace().index;
      if (step != rotationStep && shown >= 0)
        reply.output = QStringLiteral("Showing: ") + webcams[shown].label();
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
      reply.output = kept ? QStringLiteral("Back to live") : QStringLiteral("Live already");
      backToLive();
      break;
    case ControlCommand::refresh:
      if (kept) {
        reply.exitCode = 1;
        reply.error = QStringLiteral("A picture of the day is kept on the desktop; --live goes back to the live one.");
      } else if (busy) {
        reply.exitCode = 1;
        reply.error = QStringLiteral("The wallpaper is being set; try again in a moment.");
      } else {
        refreshNow();
      }
      break;
    case ControlCommand::place: {
      const PlaceMatch match = matchPlace(webcams, request.place);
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
      reply.output = QStringLiteral("Chosen: ") + webcams[match.index].label();
      break;
    }
    case ControlCommand::status:
    case ControlCommand::settings:  // the window's, not the state's
      break;
  }
  return reply;
}

}  // namespace quorvel
