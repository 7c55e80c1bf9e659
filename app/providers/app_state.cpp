#include "app/providers/app_state.h"

#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "app/providers/app_state_file.h"
#include "app/services/own_catalogue.h"
#include "app/services/plausible_analytics.h"
#include "app/services/startup_service.h"
#include "app/services/webcam_service.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {

using json = nlohmann::ordered_json;

namespace {
const QString kUnreadableSettingsStatus =
    QStringLiteral("Could not read the settings file (not UTF-8 text); default settings apply");
}  // namespace

AppState::AppState() : mapsApiKey_(build_config::defaultMapsApiKey()), status_(QStringLiteral("Loading webcams…")) {
  // Every download of a place says how its camera is doing.
  imageCache_.onOutcome = [this, alive = alive_](const CacheOutcome& o) {
    if (!*alive) return;
    const bool downBefore = placeHealth_.networkLooksDown();
    const QString failedBefore = placeHealth_.failureText(o.uri);
    const bool frozenBefore = placeHealth_.frozenSince(o.uri, o.at).has_value();
    if (o.failure)
      placeHealth_.recordFailure(o.uri, o.at, *o.failure);
    else
      placeHealth_.recordPicture(o.uri, o.at, o.pictureTime, o.unchangedSince);
    if (!o.failure && !o.notModified) offerToDayStrip(o);
    if (placeHealth_.networkLooksDown() != downBefore) {
      networkLooksChanged(!downBefore);
      return;
    }
    // Screens hear of it only when a tile or marker would change.
    if (placeHealth_.failureText(o.uri) != failedBefore ||
        placeHealth_.frozenSince(o.uri, o.at).has_value() != frozenBefore)
      notifyListeners();
  };
  // Offline, no place is marked for the network's failure.
  placeHealth_.setSystemOffline([] { return isOffline(); });
  connectAiPipeline();
}

AppState::~AppState() {
  *alive_ = false;
  dispose();
}

int AppState::addListener(Listener listener) {
  // Both listener lists draw from this one counter, so an id from one matches nothing in the
  // other.
  const int id = nextListenerId_++;
  listeners_.push_back({id, std::move(listener)});
  return id;
}

void AppState::removeListener(int id) {
  std::erase_if(listeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

bool AppState::usageCountsOn() const { return usageCountsChoice_.value_or(false); }

void AppState::answerWelcome(bool usageCounts) {
  welcomeDue_ = false;
  setUsageCounts(usageCounts);
  if (usageCounts) PlausibleAnalytics::instance().pageview();
}

void AppState::setUsageCounts(bool on) {
  usageCountsChoice_ = on;
  PlausibleAnalytics::instance().setEnabled(on);
  saveState();
  notifyListeners();
}

void AppState::setStatus(const QString& text, const QString& detail) {
  status_ = text;
  // A detail that the line already says whole adds nothing to the popup; offline, the
  // address that failed adds nothing either.
  statusDetail_ = text.contains(detail) || text.startsWith(kOfflineStatus) ? QString() : detail;
  statusDetailFor_ = statusDetail_.isEmpty() ? QString() : text;
}

QString AppState::fullStatus() const {
  if (statusDetail_.isEmpty() || statusDetailFor_ != status_) return status_;
  return status_ + QLatin1Char('\n') + statusDetail_;
}

void AppState::notifyListeners() {
  if (disposed_) return;
  // A listener may add or remove listeners: iterate over a copy.
  const auto copy = listeners_;
  // A listener removed during the round is still called from the copy; one added waits for the
  // next round.
  for (const auto& entry : copy) entry.fn();
}

std::optional<Webcam> AppState::selected() const {
  if (webcams_.isEmpty() || selectedIndex_ < 0 || selectedIndex_ >= webcams_.size()) return std::nullopt;
  return webcams_[selectedIndex_];
}

void AppState::setFavourite(const QString& uri, bool on) {
  const QString key = uri.trimmed();
  // Asking for the state a place already has ends here, without a write or a notification.
  if (key.isEmpty() || isFavourite(key) == on) return;
  if (on)
    favouriteUris_.append(key);
  else
    favouriteUris_.removeAll(key);
  saveState();
  const auto copy = favouritesListeners_;
  for (const auto& entry : copy) entry.fn();
  notifyListeners();
}

int AppState::addFavouritesListener(Listener listener) {
  const int id = nextListenerId_++;
  favouritesListeners_.push_back({id, std::move(listener)});
  return id;
}

void AppState::removeFavouritesListener(int id) {
  std::erase_if(favouritesListeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

void AppState::setHoveredIndex(std::optional<int> index) {
  if (index == hoveredIndex_) return;
  hoveredIndex_ = index;
  notifyListeners();
}

void AppState::dispose() {
  if (refreshTimer_) refreshTimer_->cancel();
  if (countdownTimer_) countdownTimer_->cancel();
  if (progressTicker_) progressTicker_->cancel();
  if (variantDebounce_) variantDebounce_->cancel();
  evictionTimer_.reset();
  listeners_.clear();
  favouritesListeners_.clear();
  disposed_ = true;
}

QString AppState::stateFile() { return AppPaths::join(AppPaths::configDir(), QStringLiteral("state.json")); }

QCoro::Task<> AppState::init() {
  // Detached work must not touch this object once it is gone.
  auto alive = alive_;

  // 1. Page view, not awaited, only once the user said yes (read ahead of the rest of the
  // state). A first start greets and asks first. Someone who used the app before (a settings
  // or state file exists) and never chose is not asked again: counts stay off for them, since
  // they were never asked about the counter they would now go to; Settings can turn them on.
  const bool usedBefore = QFileInfo::exists(stateFile()) || QFileInfo::exists(AppPaths::settingsFile());
  bool welcomePending = false;
  if (const auto bytes = readStateBytes())
    if (const auto early = readStateFile(*bytes, 1)) {
      usageCountsChoice_ = early->usageCounts;
      welcomePending = early->welcomePending.value_or(false);
    }
  if (!usageCountsChoice_) {
    if (usedBefore && !welcomePending)
      usageCountsChoice_ = false;
    else
      // Test fixtures (and scripted set-ups) can skip the page; nothing is sent then either.
      welcomeDue_ = qEnvironmentVariable("QUORVEL_NO_WELCOME") != QLatin1String("1");
  }
  PlausibleAnalytics::instance().setEnabled(usageCountsOn());
  if (usageCountsOn()) PlausibleAnalytics::instance().pageview();
  // Temporary files of writes that a kill interrupted (only this instance writes here).
  for (const QString& dir :
       {AppPaths::configDir(), AppPaths::dataDir(), AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")),
        AppPaths::join(AppPaths::dataDir(), QStringLiteral("daylight"))})
    removeLeftoverTemporaries(dir);
  // 2. Settings. A file that cannot be created, read or written (HOME unusable, say) or that
  // is not UTF-8 text is left as it is: the defaults apply, start-up goes on, and the status
  // says so once the catalogue is up.
  AppSettings::Loaded loaded;
  std::optional<QString> settingsProblem;
  try {
    auto loading = AppSettings::loadChecked();
    loaded = co_await loading;
  } catch (...) {
    if (!*alive) co_return;
    settingsProblem = QStringLiteral("Could not use the settings file: ") + errorText(std::current_exception()) +
                      QStringLiteral("; default settings apply");
    loaded = AppSettings::Loaded{};
    status_ = *settingsProblem;
    notifyListeners();
  }
  if (!*alive) co_return;
  settings_ = loaded.settings;
  // 3. ComfyUI client.
  aiPipeline_.configure(settings_.comfyUiServerUrl, std::chrono::minutes(settings_.pollTimeout), settings_.workflow);
  // 4. Run-at-login state; a registered app refreshes its entry in the background.
  runAtStartup_ = co_await StartupService::instance().isEnabled();
  if (!*alive) co_return;
  if (runAtStartup_) startDetached(StartupService::instance().ensureUpdated());
  // 5. Maps key.
  mapsApiKey_ = settings_.mapsApiKey;
  // 6. Monitors; never empty.
  monitors_ = co_await loadMonitors();
  if (!*alive) co_return;
  watchScreensAndSleep();
  // 7. Catalogue: the shipped places, then the user's own.
  shippedWebcams_ = co_await WebcamService::loadWebcams();
  if (!*alive) co_return;
  {
    OwnCatalogue own = OwnCatalogueFile::read();
    ownWebcams_ = own.webcams;
    ownUnusable_ = own.unusable;
    ownCatalogueError_ = own.error;
  }
  webcams_ = mergeCatalogues(shippedWebcams_, ownWebcams_);
  // 8. Empty catalogue: nothing is restored or started.
  if (webcams_.isEmpty()) {
    status_ = QStringLiteral("No webcams found in webcams.json");
    notifyListeners();
    co_return;
  }
  // 9.
  selectedIndex_ = co_await restoreState();
  if (!*alive) co_return;
  // A start that ends before the welcome is answered greets again the next time.
  if (welcomeDue_) saveState();
  // Each file that could not be used is said once, together.
  QStringList problems;
  if (settingsProblem)
    problems << *settingsProblem;
  else if (loaded.problem)
    problems << *loaded.problem;
  else if (loaded.unreadable)
    problems << kUnreadableSettingsStatus;
  if (stateFileProblem_) problems << *stateFileProblem_;
  if (ownCatalogueError_) problems << ownCatalogueNotice();
  status_ = problems.isEmpty() ? QString::number(webcams_.size()) + QStringLiteral(" webcams loaded")
                               : problems.join(QStringLiteral(". "));
  showCurrentPreview();
  notifyListeners();
  if (wallpaperMode_) {
    startWallpaperDaemon();
    startDetached(applyWallpaperReporting());
  }
  // In wallpaper mode the apply starts the AI itself, once the plain picture is up.
  if ((upsampleOn_ || aspectFillOn_) && !wallpaperMode_) kickoffVariant();
  startDetached(refreshThenOpenSeenDownloads());
}

QCoro::Task<> AppState::refreshThenOpenSeenDownloads() {
  auto alive = alive_;
  // The chosen place first; the places on screen follow once its picture is in (or failed).
  auto refreshing = refreshPreview();
  co_await refreshing;
  if (!*alive) co_return;
  enforceCacheBudget();
  openSeenDownloads();
}

void AppState::markTrayNoticeShown() {
  trayNoticeShown_ = true;
  saveState();
}

void AppState::saveState() {
  json root = json::object();
  if (const auto sel = selected()) root["selected_uri"] = sel->uri.toStdString();
  if (!cropCentersByUri_.isEmpty()) {
    json centres = json::object();
    for (auto it = cropCentersByUri_.cbegin(); it != cropCentersByUri_.cend(); ++it) {
      json perMonitor = json::object();
      for (auto m = it.value().cbegin(); m != it.value().cend(); ++m)
        perMonitor[m.key().toStdString()] = json::array({m.value().x(), m.value().y()});
      centres[it.key().toStdString()] = std::move(perMonitor);
    }
    root["crop_centers"] = std::move(centres);
  }
  if (!aiDurations_.empty()) {
    json durations = json::object();
    for (const auto& [variant, d] : aiDurations_)
      durations[aiVariantName(variant).toStdString()] = static_cast<long long>(d.count() / 1000);
    root["ai_durations_ms"] = std::move(durations);
  }
  const long long combinedMs = combinedAiDuration().count() / 1000;
  if (combinedMs > 0) root["ai_duration_ms"] = combinedMs;
  root["wallpaper_active"] = wallpaperMode_;
  root["ai_upsample"] = upsampleOn_;
  root["ai_aspect_fill"] = aspectFillOn_;
  root["monitor_index"] = monitorIndex_;
  if (trayNoticeShown_) root["tray_notice_shown"] = true;
  if (usageCountsChoice_) root["usage_counts"] = *usageCountsChoice_;
  if (welcomeDue_) root["welcome_pending"] = true;
  if (!favouriteUris_.isEmpty()) {
    json uris = json::array();
    for (const QString& uri : favouriteUris_) uris.push_back(uri.toStdString());
    root["favourite_uris"] = std::move(uris);
  }
  // Written once they differ from the defaults ("live", 0), so earlier files read the same.
  if (nightMode_ != NightMode::live) root["night_mode"] = nightModeName(nightMode_).toStdString();
  if (rotateMinutes_ != 0) root["rotate_minutes"] = rotateMinutes_;
  if (const auto& g = windowMemory_.geometry)
    root["window"] = json{{"x", g->x()}, {"y", g->y()}, {"width", g->width()}, {"height", g->height()}};
  if (windowMemory_.listWidth) root["list_width"] = *windowMemory_.listWidth;
  if (const auto& m = windowMemory_.map) root["map"] = json{{"lat", m->lat}, {"lng", m->lng}, {"zoom", m->zoom}};
  if (refreshMinutes_ != kDefaultRefreshMinutes) root["refresh_minutes"] = refreshMinutes_;
  if (autoFrameOthers_) root["auto_frame_others"] = true;
  if (lockScreenOn_) root["lock_screen"] = true;
  try {
    // Only an existing configuration directory is written to; a failure is retried at the
    // next save. The write goes through a temporary file so a crash never truncates it.
    writeFileAtomically(stateFile(), QByteArray::fromStdString(root.dump()), /*createParents=*/false);
  } catch (...) {
  }
}

void AppState::saveStateIfRead() {
  if (!webcams_.isEmpty()) saveState();
}

std::optional<QByteArray> AppState::readStateBytes() {
  const QString path = stateFile();
  AppFileRead file = readAppFile(path, kStateFileCap);
  if (file.ok()) return std::move(file.bytes);
  if (file.unreadable()) {
    // Moved aside so that the next save does not replace it; the app goes on as on a first
    // start.
    const std::optional<QString> kept = keepAside(path);
    stateFileProblem_ = QStringLiteral("Could not read the saved state (") + file.why + QStringLiteral("); ") +
                        (kept ? QStringLiteral("it is kept as ") + *kept + QStringLiteral(" and the app starts afresh")
                              : QStringLiteral("the app starts afresh"));
  }
  return std::nullopt;
}

QCoro::Task<int> AppState::restoreState() { co_return restoreStateSync(); }

int AppState::restoreStateSync() {
  try {
    const std::optional<QByteArray> bytes = readStateBytes();
    if (!bytes) return 0;
    const std::optional<RestoredState> restored = readStateFile(*bytes, monitors_.size());
    if (!restored) return 0;
    if (restored->cropCenters) cropCentersByUri_ = *restored->cropCenters;
    if (restored->aiDurations) aiDurations_ = *restored->aiDurations;
    if (restored->wallpaperMode) wallpaperMode_ = *restored->wallpaperMode;
    if (restored->upsampleOn) upsampleOn_ = *restored->upsampleOn;
    if (restored->aspectFillOn) aspectFillOn_ = *restored->aspectFillOn;
    if (restored->trayNoticeShown) trayNoticeShown_ = *restored->trayNoticeShown;
    if (restored->usageCounts) usageCountsChoice_ = *restored->usageCounts;
    if (restored->monitorIndex) monitorIndex_ = *restored->monitorIndex;
    if (restored->favouriteUris && *restored->favouriteUris != favouriteUris_) {
      favouriteUris_ = *restored->favouriteUris;
      const auto copy = favouritesListeners_;
      for (const auto& entry : copy) entry.fn();
    }
    if (restored->nightMode) nightMode_ = *restored->nightMode;
    if (restored->rotateMinutes) rotateMinutes_ = *restored->rotateMinutes;
    // What the window changed since its start wins over the file's.
    if (restored->window.geometry && !windowMemory_.geometry) windowMemory_.geometry = restored->window.geometry;
    if (restored->window.listWidth && !windowMemory_.listWidth) windowMemory_.listWidth = restored->window.listWidth;
    if (restored->window.map && !windowMemory_.map) windowMemory_.map = restored->window.map;
    if (restored->refreshMinutes) refreshMinutes_ = *restored->refreshMinutes;
    if (restored->autoFrameOthers) autoFrameOthers_ = *restored->autoFrameOthers;
    if (restored->lockScreen) lockScreenOn_ = *restored->lockScreen;
    if (restored->selectedUri) {
      for (int i = 0; i < webcams_.size(); ++i)
        if (webcams_[i].uri == *restored->selectedUri) return i;
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace quorvel
