#pragma once
// Reading "state.json" into the values it restores, apart from the state object, so that the
// reading can be exercised on its own. A value left none keeps the field's current value.
#include <QByteArray>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <limits>
#include <map>
#include <optional>

#include "app/ai/ai.h"
#include "app/models/night_policy.h"
#include "app/platform/clock.h"

namespace quorvel {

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
