#include "app/providers/app_state.h"

#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "app/services/comfyui_service.h"
#include "app/services/plausible_analytics.h"
#include "app/services/startup_service.h"
#include "app/services/webcam_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "app/utils/file_io.h"

namespace quorvel {

using json = nlohmann::ordered_json;

AppState::AppState() : mapsApiKey(build_config::defaultMapsApiKey()), status(QStringLiteral("Loading webcams…")) {}

AppState::~AppState() {
  *alive_ = false;
  dispose();
}

int AppState::addListener(Listener listener) {
  const int id = nextListenerId_++;
  listeners_.push_back({id, std::move(listener)});
  return id;
}

void AppState::removeListener(int id) {
  std::erase_if(listeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

void AppState::notifyListeners() {
  if (disposed_) return;
  // A listener may add or remove listeners: iterate over a copy.
  const auto copy = listeners_;
  for (const auto& entry : copy) entry.fn();
}

std::optional<Webcam> AppState::selected() const {
  if (webcams.isEmpty() || selectedIndex < 0 || selectedIndex >= webcams.size()) return std::nullopt;
  return webcams[selectedIndex];
}

void AppState::setHoveredIndex(std::optional<int> index) {
  if (index == hoveredIndex) return;
  hoveredIndex = index;
  notifyListeners();
}

void AppState::dispose() {
  if (refreshTimer) refreshTimer->cancel();
  if (countdownTimer) countdownTimer->cancel();
  if (progressTicker) progressTicker->cancel();
  if (variantDebounce) variantDebounce->cancel();
  listeners_.clear();
  disposed_ = true;
}

QString AppState::stateFile() { return AppPaths::join(AppPaths::configDir(), QStringLiteral("state.json")); }

QCoro::Task<> AppState::init() {
  // Detached work must not touch this object once it is gone.
  auto alive = alive_;

  // 1. Page view, not awaited.
  PlausibleAnalytics::instance().pageview();
  // 2. Settings (failures end init here: the status stays "Loading webcams…").
  settings = co_await AppSettings::load();
  if (!*alive) co_return;
  // 3. ComfyUI client.
  comfyService = std::make_shared<ComfyUiService>(settings.comfyUiServerUrl,
                                                  std::chrono::minutes(settings.pollTimeout));
  // 4. Run-at-login state; a registered app refreshes its entry in the background.
  runAtStartup = co_await StartupService::instance().isEnabled();
  if (!*alive) co_return;
  if (runAtStartup) startDetached(StartupService::instance().ensureUpdated());
  // 5. Maps key.
  mapsApiKey = settings.mapsApiKey;
  // 6. Monitors; never empty.
  monitors = co_await loadMonitors();
  if (!*alive) co_return;
  // 7. Catalogue.
  webcams = co_await WebcamService::loadWebcams();
  if (!*alive) co_return;
  // 8. Empty catalogue: nothing is restored or started.
  if (webcams.isEmpty()) {
    status = QStringLiteral("No webcams found in webcams.json");
    notifyListeners();
    co_return;
  }
  // 9.
  selectedIndex = co_await restoreState();
  if (!*alive) co_return;
  status = QString::number(webcams.size()) + QStringLiteral(" webcams loaded");
  showCurrentPreview();
  notifyListeners();
  if (wallpaperMode) {
    startWallpaperDaemon();
    startDetached(applyWallpaperForCurrent());
  }
  if (upsampleOn || aspectFillOn) kickoffVariant();
  startDetached(refreshPreview());
  startDetached(prefetchRest());
}

void AppState::saveState() {
  json root = json::object();
  if (const auto sel = selected()) root["selected_uri"] = sel->uri.toStdString();
  if (!cropCentersByUri.isEmpty()) {
    json centres = json::object();
    for (auto it = cropCentersByUri.cbegin(); it != cropCentersByUri.cend(); ++it) {
      json perMonitor = json::object();
      for (auto m = it.value().cbegin(); m != it.value().cend(); ++m)
        perMonitor[m.key().toStdString()] = json::array({m.value().x(), m.value().y()});
      centres[it.key().toStdString()] = std::move(perMonitor);
    }
    root["crop_centers"] = std::move(centres);
  }
  if (!aiDurations.empty()) {
    json durations = json::object();
    for (const auto& [variant, d] : aiDurations)
      durations[aiVariantName(variant).toStdString()] = static_cast<long long>(d.count() / 1000);
    root["ai_durations_ms"] = std::move(durations);
  }
  const long long combinedMs = combinedAiDuration().count() / 1000;
  if (combinedMs > 0) root["ai_duration_ms"] = combinedMs;
  root["wallpaper_active"] = wallpaperMode;
  root["ai_upsample"] = upsampleOn;
  root["ai_aspect_fill"] = aspectFillOn;
  root["monitor_index"] = monitorIndex;
  if (trayNoticeShown) root["tray_notice_shown"] = true;
  try {
    // Only an existing configuration directory is written to; a failure is retried at the
    // next save. The write goes through a temporary file so a crash never truncates it.
    writeFileAtomically(stateFile(), QByteArray::fromStdString(root.dump()), /*createParents=*/false);
  } catch (...) {
  }
}

QCoro::Task<int> AppState::restoreState() { co_return restoreStateSync(); }

int AppState::restoreStateSync() {
  try {
    const QString path = stateFile();
    if (!QFileInfo::exists(path)) return 0;
    json root;
    try {
      const QByteArray bytes = readWholeFile(path);
      root = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (...) {
      return 0;
    }
    if (!root.is_object()) return 0;

    if (auto it = root.find("crop_centers"); it != root.end() && it->is_object()) {
      cropCentersByUri.clear();
      for (auto loc = it->begin(); loc != it->end(); ++loc) {
        if (!loc->is_object()) continue;
        QMap<QString, QPointF> collected;
        for (auto m = loc->begin(); m != loc->end(); ++m) {
          const json& v = *m;
          if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
            collected.insert(QString::fromStdString(m.key()), QPointF(v[0].get<double>(), v[1].get<double>()));
        }
        if (!collected.isEmpty()) cropCentersByUri.insert(QString::fromStdString(loc.key()), collected);
      }
    }
    if (auto it = root.find("ai_durations_ms"); it != root.end() && it->is_object()) {
      aiDurations.clear();
      for (auto d = it->begin(); d != it->end(); ++d) {
        if (!d->is_number_integer()) continue;
        const long long ms = d->get<long long>();
        if (ms <= 0) continue;
        if (auto variant = aiVariantByName(QString::fromStdString(d.key())))
          aiDurations[*variant] = std::chrono::milliseconds(ms);
      }
    }
    if (auto it = root.find("ai_duration_ms"); it != root.end() && it->is_number_integer()) {
      const long long ms = it->get<long long>();
      if (ms > 0 && aiDurations.empty()) aiDurations[AiVariant::fill] = std::chrono::milliseconds(ms);
    }
    auto readBool = [&root](const char* key, bool& field) {
      if (auto it = root.find(key); it != root.end() && it->is_boolean()) field = it->get<bool>();
    };
    readBool("wallpaper_active", wallpaperMode);
    readBool("ai_upsample", upsampleOn);
    readBool("ai_aspect_fill", aspectFillOn);
    readBool("tray_notice_shown", trayNoticeShown);
    if (auto it = root.find("monitor_index"); it != root.end() && it->is_number_integer()) {
      const long long i = it->get<long long>();
      if (i >= 0 && i < monitors.size()) monitorIndex = int(i);
    }
    if (auto it = root.find("selected_uri"); it != root.end() && !it->is_null()) {
      const QString uri = jsonTextForm(*it).trimmed();
      if (!uri.isEmpty()) {
        for (int i = 0; i < webcams.size(); ++i)
          if (webcams[i].uri == uri) return i;
      }
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace quorvel
