#pragma once
// Which place the desktop shows at a refresh: the chosen one, a favourite of the rotation, or
// (while the place is in night) its last daylight picture or a place where the sun is up.
// A pure function of the time now, so a computer that slept across sunrise decides afresh.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <optional>

#include "app/models/sun.h"
#include "app/models/webcam.h"

namespace quorvel {

enum class NightMode { live, lastDaylight, followDaylight };

// "live", "last_daylight", "follow_daylight"
QString nightModeName(NightMode mode);
std::optional<NightMode> nightModeFromName(const QString& name);

// The rotation periods offered in the menu, in minutes; 0 is off.
inline constexpr int kRotateChoices[] = {0, 15, 60, 180, 1440};
// Any other period the user types: at least 5 minutes (a place needs time to be looked at),
// at most a week.
inline constexpr int kRotateMinMinutes = 5;
inline constexpr int kRotateMaxMinutes = 7 * 1440;
// 0 (off) or a whole number of minutes within those bounds.
bool isRotateChoice(long long minutes);
// "every 15 min", "every hour", "every 3 hours", "every day", "every 90 min".
QString rotationWords(int minutes);

struct NightInput {
  QList<Webcam> catalogue;
  int chosen = 0;
  // Favourite uris in the user's order; uris missing from the catalogue are passed over.
  QStringList favourites;
  NightMode mode = NightMode::live;
  int rotateMinutes = 0;
  // Places the rotation is moved on (next place: +1, previous: -1) from where the time puts it.
  int rotationStep = 0;
  WallTime now;
  // The user's clock, for the times in the status and the rotation's day boundaries.
  QTimeZone zone = QTimeZone::systemTimeZone();
  // A daylight picture of the place is kept (asked for the night place under "last_daylight").
  std::function<bool(const QString& uri)> hasDaylightPicture;
};

// Why the desktop shows what it shows, and until when.
struct ShownWhy {
  enum class Kind { chosen, night, polarNight, rotation };
  Kind kind = Kind::chosen;
  // The place in night (the chosen one, or the favourite the rotation is at); -1 unless night.
  int nightPlace = -1;
  // Its sunrise (night), or the rotation's next change; none when not known.
  std::optional<WallTime> until;
};

struct ShownPlace {
  // Index into the catalogue; -1 when the catalogue is empty or the chosen index is off it.
  int index = -1;
  // Show the kept daylight picture of `index` instead of a fresh download.
  bool lastDaylightPicture = false;
  // The status line's words: which place is on the desktop and why.
  QString status;
  ShownWhy why;
};

ShownPlace decideShownPlace(const NightInput& in);

// The one line near the preview that says why the desktop is not the chosen place's own
// picture: "Night at Northern lake — showing My harbour cam until 06:37", "Favourites: showing
// Zermatt, next change at 15:00"; the night place itself shown is its kept daylight picture.
// Times in `zone`, to the minute. Empty for Kind::chosen.
QString shownNote(const ShownWhy& why, int shownIndex, const QList<Webcam>& catalogue, const QTimeZone& zone);

// Great-circle distance in kilometres.
double greatCircleKm(double lat1, double lng1, double lat2, double lng2);

}  // namespace quorvel
