#pragma once
// Reading "state.json" into the values it restores, apart from the state object, so that the
// reading can be exercised on its own. A value left none keeps the field's current value.
#include <QByteArray>
#include <QMap>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <limits>
#include <map>
#include <optional>

#include "app/ai/ai.h"
#include "app/models/night_policy.h"
#include "app/platform/clock.h"

namespace quorvel {

// Where the user left the window, the locations list's edge and the 2-D map.
struct WindowMemory {
  struct MapCamera {
    double lat = 0;
    double lng = 0;
    double zoom = 0;
    bool operator==(const MapCamera&) const = default;
  };
  std::optional<QRect> geometry;  // the window's inside, in the desktop's coordinates
  std::optional<int> listWidth;
  std::optional<MapCamera> map;
  bool operator==(const WindowMemory&) const = default;
};

// What a restored window memory may hold; anything else is left out (the defaults apply).
inline constexpr int kRememberedWindowLeast = 200;
inline constexpr int kRememberedWindowMost = 16384;
inline constexpr int kRememberedPositionMost = 65536;
inline constexpr int kRememberedListLeast = 260;
inline constexpr int kRememberedListMost = 720;
inline constexpr double kRememberedZoomLeast = 2.0;
inline constexpr double kRememberedZoomMost = 12.0;

struct RestoredState {
  // uri -> (monitor key -> crop centre)
  std::optional<QMap<QString, QMap<QString, QPointF>>> cropCenters;
  std::optional<std::map<AiVariant, Duration>> aiDurations;
  std::optional<bool> wallpaperMode;
  std::optional<bool> upsampleOn;
  std::optional<bool> aspectFillOn;
  std::optional<bool> trayNoticeShown;
  // The user's choice on anonymous usage counts; none until they made one.
  std::optional<bool> usageCounts;
  // A first start whose welcome was not answered yet ("welcome_pending").
  std::optional<bool> welcomePending;
  std::optional<int> monitorIndex;
  // Trimmed, never empty.
  std::optional<QString> selectedUri;
  // In the stored order; blank entries, non-texts and repeats are dropped.
  std::optional<QStringList> favouriteUris;
  // "night_mode" and "rotate_minutes"; unknown values are ignored.
  std::optional<NightMode> nightMode;
  std::optional<int> rotateMinutes;
  // "window", "list_width" and "map" (each on its own).
  WindowMemory window;
  // "refresh_minutes", within the settable bounds.
  std::optional<int> refreshMinutes;
  std::optional<bool> autoFrameOthers;  // "auto_frame_others"
  std::optional<bool> lockScreen;       // "lock_screen"
};

// A stored duration longer than this (in milliseconds) is treated as absent: both variants'
// durations added up must still fit the app's duration type.
inline constexpr long long kMaxRestoredDurationMs = std::numeric_limits<Duration::rep>::max() / 1000 / 4;

// The values of a state file's bytes; none when they are not a JSON object (malformed, or
// nested too deeply). `monitorCount` bounds the monitor index.
std::optional<RestoredState> readStateFile(const QByteArray& bytes, qsizetype monitorCount);

}  // namespace quorvel
