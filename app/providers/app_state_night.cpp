// The shown place at night and the rotation through favourites.
#include <QCryptographicHash>
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "imaging/file_io.h"

namespace quorvel {

void AppState::setNightMode(NightMode mode) {
  if (mode == nightMode_) return;
  nightMode_ = mode;
  saveState();
  notifyListeners();
  // The choice shows at once rather than at the next refresh.
  if (wallpaperMode_ && !busy_) startDetached(applyWallpaperForCurrent());
}

void AppState::setRotateMinutes(int minutes) {
  if (!isRotateChoice(minutes) || minutes == rotateMinutes_) return;
  rotateMinutes_ = minutes;
  saveState();
  notifyListeners();
  if (wallpaperMode_ && !busy_) startDetached(applyWallpaperForCurrent());
}

QStringList AppState::nightFavourites() const { return favouriteUris(); }

ShownPlace AppState::decideShownPlace() const {
  NightInput in;
  in.catalogue = webcams_;
  in.chosen = selectedIndex_;
  in.favourites = nightFavourites();
  in.mode = nightMode_;
  in.rotateMinutes = rotateMinutes_;
  in.rotationStep = rotationStep_;
  in.now = Clock::instance().now();
  in.hasDaylightPicture = [this](const QString& uri) {
    for (const Webcam& w : webcams_)
      if (w.uri == uri) return QFileInfo::exists(daylightFile(w));
    return false;
  };
  in.dayFrames = [this](const QString& uri) {
    std::vector<DayFrame> frames;
    try {
      // Reading a place's strip loads it from the cache on first use: no change a caller sees.
      DayStripStore& strip = const_cast<AppState*>(this)->dayStrip(uri);
      for (const DayFrame& f : strip.frames())
        if (QFileInfo::exists(strip.pathOf(f))) frames.push_back(f);
    } catch (...) {
      // No strip to be had: the night falls back to the last daylight picture.
    }
    return frames;
  };
  return quorvel::decideShownPlace(in);
}

int AppState::shownPlaceIndex() const {
  // Only the night and the rotation show another place; a new choice is named at once, as its
  // picture goes up (the status says so when it could not).
  if (wallpaperMode_ && shownWhy_.kind != ShownWhy::Kind::chosen && shownIndex_ && *shownIndex_ >= 0 &&
      *shownIndex_ < webcams_.size())
    return *shownIndex_;
  return selected() ? selectedIndex_ : -1;
}

bool AppState::showsOtherThanChosen() const {
  const int shown = shownPlaceIndex();
  return shown >= 0 && (shown != selectedIndex_ || shownPicture());
}

std::optional<QString> AppState::shownPicture() const {
  if (!wallpaperMode_ || !shownFile_ || !QFileInfo::exists(*shownFile_)) return std::nullopt;
  return shownFile_;
}

QString AppState::shownNote() const {
  if (!showsOtherThanChosen()) return {};
  return quorvel::shownNote(shownWhy_, shownPlaceIndex(), webcams_, QTimeZone::systemTimeZone());
}

QString AppState::daylightFile(const Webcam& webcam) {
  // Named by a digest of the address: the address is outside input and never part of a path.
  const QByteArray digest = QCryptographicHash::hash(webcam.uri.toUtf8(), QCryptographicHash::Sha1).toHex();
  return AppPaths::join(AppPaths::join(AppPaths::dataDir(), QStringLiteral("daylight")),
                        QString::fromLatin1(digest) + QStringLiteral(".jpg"));
}

void AppState::keepIfDaylight(const Webcam& webcam, const QString& file) const {
  if (sun::elevation(Clock::instance().now(), webcam.lat, webcam.lng) < sun::kRiseSetHorizon) return;
  try {
    // The folder is ours: a link planted in its place is refused (as the tile cache's is),
    // never followed.
    const QString target = daylightFile(webcam);
    ensureOwnDirectory(QFileInfo(target).absolutePath(), /*refuseLink=*/true);
    // A second name of the download, not a copy: nothing is read or written for it.
    placeFileAtomically(file, target);
  } catch (...) {
    // Kept again at the next refresh in daylight.
  }
}

QPointF AppState::cropCenterFor(const QString& uri, int monitor) const {
  auto it = cropCentersByUri_.constFind(uri);
  if (it != cropCentersByUri_.constEnd()) {
    auto m = it->constFind(QString::number(monitor));
    if (m != it->constEnd()) return m.value();
  }
  return {0.5, 0.5};
}

}  // namespace quorvel
