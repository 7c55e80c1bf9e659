/*
 * Turns the bytes of a saved state into a RestoredState, reading each key on its own so that one
 * bad value costs that value and not the rest. Only bytes that do not parse to a JSON object fail
 * the whole read. Each reader checks a value's JSON type first and its range or content after
 * that, and leaves the field none when a check fails; out-of-range numbers are dropped, not
 * clamped. Nothing here touches AppState beyond its refresh bounds, so the caller decides what to
 * do with the result.
 */
#include "app/providers/app_state_file.h"

#include <cmath>

#include "app/models/webcam.h"
#include "app/providers/app_state.h"
#include "app/utils/json.h"

namespace quorvel {

namespace {

std::optional<long long> integerWithin(const Json& object, const char* key, long long least, long long most) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Integers past the signed range read back negative here and are refused with them.
  const long long v = it->get<long long>();
  if (v < least || v > most) return std::nullopt;
  return v;
}

std::optional<double> numberWithin(const Json& object, const char* key, double least, double most) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // The finiteness test is needed beside the range: NaN compares false with both bounds and would
  // otherwise pass.
  if (!std::isfinite(v) || v < least || v > most) return std::nullopt;
  return v;
}

WindowMemory readWindowMemory(const Json& root) {
  WindowMemory out;
  if (auto it = root.find("window"); it != root.end() && it->is_object()) {
    const auto x = integerWithin(*it, "x", -kRememberedPositionMost, kRememberedPositionMost);
    const auto y = integerWithin(*it, "y", -kRememberedPositionMost, kRememberedPositionMost);
    const auto w = integerWithin(*it, "width", kRememberedWindowLeast, kRememberedWindowMost);
    const auto h = integerWithin(*it, "height", kRememberedWindowLeast, kRememberedWindowMost);
    // The four numbers stand or fall together: a width of 199 drops the position and the height
    // too, so a half-restored rectangle never comes out. The bounds checked above all fit an int,
    // which makes the casts lossless.
    if (x && y && w && h) out.geometry = QRect(int(*x), int(*y), int(*w), int(*h));
  }
  if (const auto w = integerWithin(root, "list_width", kRememberedListLeast, kRememberedListMost))
    out.listWidth = int(*w);
  if (auto it = root.find("map"); it != root.end() && it->is_object()) {
    const auto lat = numberWithin(*it, "lat", -85.0, 85.0);
    const auto lng = numberWithin(*it, "lng", -180.0, 180.0);
    const auto zoom = numberWithin(*it, "zoom", kRememberedZoomLeast, kRememberedZoomMost);
    if (lat && lng && zoom) out.map = WindowMemory::MapCamera{*lat, *lng, *zoom};
  }
  return out;
}

}  // namespace

std::optional<RestoredState> readStateFile(const QByteArray& bytes, qsizetype monitorCount) {
  // The view carries the explicit size and only borrows the bytes, so they must outlive the parse;
  // the caller's reference sees to that.
  const std::optional<Json> parsed = tryParseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  RestoredState out;

  // An empty object here still yields an empty map, which is a restored value and not the same as
  // none.
  if (auto it = root.find("crop_centers"); it != root.end() && it->is_object()) {
    QMap<QString, QMap<QString, QPointF>> centres;
    for (auto loc = it->begin(); loc != it->end(); ++loc) {
      if (!loc->is_object()) continue;
      QMap<QString, QPointF> collected;
      for (auto m = loc->begin(); m != loc->end(); ++m) {
        const Json& v = *m;
        // A malformed pair is skipped alone, and the place's other monitors keep theirs. A place
        // left without a single good pair is not inserted at all.
        if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
          collected.insert(QString::fromStdString(m.key()), QPointF(v[0].get<double>(), v[1].get<double>()));
      }
      if (!collected.isEmpty()) centres.insert(QString::fromStdString(loc.key()), collected);
    }
    out.cropCenters = std::move(centres);
  }

  auto durationMs = [](const Json& v) -> std::optional<long long> {
    // Values that would overflow once added up as microseconds count as absent (integers
    // past the signed range read back negative here).
    if (!v.is_number_integer()) return std::nullopt;
    const long long ms = v.get<long long>();
    if (ms <= 0 || ms > kMaxRestoredDurationMs) return std::nullopt;
    return ms;
  };
  if (auto it = root.find("ai_durations_ms"); it != root.end() && it->is_object()) {
    std::map<AiVariant, Duration> durations;
    for (auto d = it->begin(); d != it->end(); ++d) {
      const auto ms = durationMs(*d);
      if (!ms) continue;
      if (auto variant = aiVariantByName(QString::fromStdString(d.key())))
        durations[*variant] = std::chrono::milliseconds(*ms);
    }
    out.aiDurations = std::move(durations);
  }
  // The older single value counts only when no per-variant duration was restored.
  if (auto it = root.find("ai_duration_ms"); it != root.end() && (!out.aiDurations || out.aiDurations->empty())) {
    // The single value is filed under the fill variant. With an empty "ai_durations_ms" and
    // "ai_duration_ms" of 4000, the result is fill at 4000 ms; an unusable single value leaves
    // what was read before.
    if (const auto ms = durationMs(*it))
      out.aiDurations = std::map<AiVariant, Duration>{{AiVariant::fill, std::chrono::milliseconds(*ms)}};
  }

  // Only JSON true and false count; 1 or "true" leaves the field none.
  auto readBool = [&root](const char* key) -> std::optional<bool> {
    if (auto it = root.find(key); it != root.end() && it->is_boolean()) return it->get<bool>();
    return std::nullopt;
  };
  out.wallpaperMode = readBool("wallpaper_active");
  out.upsampleOn = readBool("ai_upsample");
  out.aspectFillOn = readBool("ai_aspect_fill");
  out.trayNoticeShown = readBool("tray_notice_shown");
  out.usageCounts = readBool("usage_counts");
  out.welcomePending = readBool("welcome_pending");
  if (auto it = root.find("monitor_index"); it != root.end() && it->is_number_integer()) {
    // Integers past the signed range read back negative here and are refused with them.
    const long long i = it->get<long long>();
    // The test runs on the wide value before the cast: 4294967296 narrowed first would become 0
    // and pass as the first monitor. With two monitors, 0 and 1 are taken and 2 is dropped.
    if (i >= 0 && i < monitorCount) out.monitorIndex = int(i);
  }
  if (auto it = root.find("selected_uri"); it != root.end() && !it->is_null()) {
    // Unlike the favourites below, a value that is not a string is not refused here but goes
    // through its text form.
    const QString uri = jsonTextForm(*it).trimmed();
    if (!uri.isEmpty()) out.selectedUri = uri;
  }
  if (auto it = root.find("favourite_uris"); it != root.end() && it->is_array()) {
    QStringList uris;
    for (const Json& v : *it) {
      if (!v.is_string()) continue;
      const QString uri = QString::fromStdString(v.get<std::string>()).trimmed();
      // Trimming comes before the duplicate check, so "a" and " a " count as one and the first
      // keeps its place. An array with no usable entry gives an empty list, not none.
      if (!uri.isEmpty() && !uris.contains(uri)) uris.append(uri);
    }
    out.favouriteUris = std::move(uris);
  }
  if (auto it = root.find("night_mode"); it != root.end() && it->is_string())
    out.nightMode = nightModeFromName(QString::fromStdString(it->get<std::string>()));
  if (auto it = root.find("rotate_minutes"); it != root.end() && it->is_number_integer()) {
    const long long m = it->get<long long>();
    if (isRotateChoice(m)) out.rotateMinutes = int(m);
  }
  out.window = readWindowMemory(root);
  if (auto it = root.find("refresh_minutes"); it != root.end() && it->is_number_integer()) {
    const long long m = it->get<long long>();
    if (m >= AppState::kMinRefreshMinutes && m <= AppState::kMaxRefreshMinutes) out.refreshMinutes = int(m);
  }
  if (auto it = root.find("auto_frame_others"); it != root.end() && it->is_boolean())
    out.autoFrameOthers = it->get<bool>();
  if (auto it = root.find("lock_screen"); it != root.end() && it->is_boolean()) out.lockScreen = it->get<bool>();
  return out;
}

}  // namespace quorvel
