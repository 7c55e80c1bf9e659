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

#include "app/models/day_strip.h"
#include "app/models/sun.h"
#include "app/models/webcam.h"

namespace quorvel {

// bestLight: last daylight, but the picture of the day nearest the sun's elevation of 10° (the
// soft light after sunrise or before sunset) from the place's strip, when there is one.
enum class NightMode { live, lastDaylight, followDaylight, bestLight };

// "live", "last_daylight", "follow_daylight", "best_light"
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
  // The place's strip of the last day, oldest first (asked for the night place under
  // "best_light"); frames whose small copy is gone are left out.
  std::function<std::vector<DayFrame>(const QString& uri)> dayFrames;
};

// The sun's elevation of the day's best light, and how far from it a frame may be and still
// count: a day with no frame that near (only night frames, or the app off through the morning
// and the evening) has no best light.
inline constexpr double kBestLightElevation = 10.0;
inline constexpr double kBestLightTolerance = 5.0;
// The frame taken nearest the sun's elevation of 10° at the place (rising or setting), the
// later of two equally near; none when no frame is within the tolerance.
std::optional<DayFrame> bestLightFrame(const std::vector<DayFrame>& frames, double lat, double lng);

// Why the desktop shows what it shows, and until when.
struct ShownWhy {
  enum class Kind { chosen, night, polarNight, rotation };
  Kind kind = Kind::chosen;
  // The place in night (the chosen one, or the favourite the rotation is at); -1 unless night.
  int nightPlace = -1;
  // Its sunrise (night), or the rotation's next change; none when not known.
  std::optional<WallTime> until;
  // The time of the day's best light frame shown for the night place.
  std::optional<WallTime> bestLightAt;
};

struct ShownPlace {
  // Index into the catalogue; -1 when the catalogue is empty or the chosen index is off it.
  int index = -1;
  // Show a kept picture of `index` instead of a fresh download: its last daylight picture, or
  // the frame of its day's best light when `bestLight` is set.
  bool lastDaylightPicture = false;
  // The status line's words: which place is on the desktop and why.
  QString status;
  ShownWhy why;
  std::optional<DayFrame> bestLight;
};

ShownPlace decideShownPlace(const NightInput& in);

// The one line near the preview that says why the desktop is not the chosen place's own
// picture: "Night at Northern lake — showing My harbour cam until 06:37", "Favourites: showing
// Zermatt, next change at 15:00"; the night place itself shown is its kept daylight picture, or
// "its best light of the day (18:52)".
// Times in `zone`, to the minute. Empty for Kind::chosen.
QString shownNote(const ShownWhy& why, int shownIndex, const QList<Webcam>& catalogue, const QTimeZone& zone);

// Great-circle distance in kilometres.
double greatCircleKm(double lat1, double lng1, double lat2, double lng2);

}  // namespace quorvel
