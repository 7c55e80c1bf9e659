#pragma once
// The one observable state object of the app. Its fields are private: screens, widgets and the
// tray read them through the const accessors below, re-read them whenever it notifies, and
// change them only through its operations. Tests reach the fields through
// tests/support/app_state_access.h, the class's one friend.
//
// The class's files, all in app/providers/:
//   app_state.h             the class: accessors, operations and the private fields
//   app_state.cpp           core: listeners, status, favourites, the start-up sequence, usage
//                           counts and persistence ("state.json")
//   app_state_file.h, .cpp  reading "state.json" into the values it restores, and the window's
//                           memory (WindowMemory); no AppState in them
//   app_state_refresh.cpp   selection, preview, wallpaper mode and the refresh cycle; sleep,
//                           network and the refresh interval
//   app_state_monitors.cpp  monitors, crop centres, crops and putting a picture on the desktop
//   app_state_places.cpp    the user's own places and their unusable entries; what the desktop
//                           got last (the applied signature)
//   app_state_downloads.cpp downloads of the places on screen and the cache budget
//   app_state_ai.cpp        what the AI runs (app/ai/) start from and lead to; switches, rings
//   app_state_night.cpp     the shown place at night and the rotation through favourites
//   app_state_control.cpp   commands from outside the window (command line, tray, bus) and the
//                           favourites filter
//   app_state_day.cpp       a day at the place: the strips, a frame kept on the desktop and back
//                           to live, auto-framing (also of the places others put up) and the
//                           lock screen
//   app_state_settings.cpp  the ComfyUI server and the maps key
//   app_state_startup.cpp   run at login, and the status line's way back when Settings closes
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/ai/ai.h"
#include "app/models/night_policy.h"
#include "app/models/place_health.h"
#include "app/models/webcam.h"
#include "app/platform/clock.h"
#include "app/platform/screen_service.h"
#include "app/providers/app_state_file.h"
#include "app/services/app_control.h"
#include "app/services/day_strip_store.h"
#include "app/services/image_cache.h"
#include "app/services/own_catalogue.h"
#include "app/services/settings_service.h"
#include "app/utils/countdown.h"
#include "app/utils/download_errors.h"

namespace quorvel {

struct Gate;

struct CropRect;
struct DisplaySize;

class AppState {
 public:
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- Listeners ---------------------------------------------------------------------------
  using Listener = std::function<void()>;
  int addListener(Listener listener);
  void removeListener(int id);
  void notifyListeners();

  // ---- What the screens read (changed only through the operations below) -------------------
  const AppSettings& settings() const { return settings_; }
  const QString& mapsApiKey() const { return mapsApiKey_; }
  // The catalogue: the shipped places, then the user's own.
  const QList<Webcam>& webcams() const { return webcams_; }
  int selectedIndex() const { return selectedIndex_; }
  const std::optional<QString>& currentFile() const { return currentFile_; }
  // Why the last preview download failed, until the next attempt starts: the full text, and
  // the cause in words when it was the download itself.
  const std::optional<QString>& previewError() const { return previewError_; }
  const std::optional<QString>& previewErrorCause() const { return previewErrorCause_; }
  bool wallpaperMode() const { return wallpaperMode_; }
  bool busy() const { return busy_; }
  const QString& status() const { return status_; }
  // The last wallpaper failure, until a wallpaper is set again: it stays the status, and the
  // preview's news never covers it.
  const std::optional<QString>& wallpaperFailure() const { return wallpaperFailure_; }
  // The status with the full text behind it (a failure with its address), for copying.
  QString fullStatus() const;
  // Sets the status; `detail` is its full text when the status shortens it.
  void setStatus(const QString& text, const QString& detail = {});
  // The place whose picture the desktop shows (set when a picture goes up).
  const QString& desktopLabel() const { return desktopLabel_; }
  const QList<QSizeF>& monitors() const { return monitors_; }
  // The monitors' names and places in the virtual desktop, in the order of `monitors`.
  const QList<Display>& monitorScreens() const { return monitorScreens_; }
  int monitorIndex() const { return monitorIndex_; }
  bool upsampleOn() const { return upsampleOn_; }
  bool aspectFillOn() const { return aspectFillOn_; }
  const std::optional<int>& hoveredIndex() const { return hoveredIndex_; }
  bool runAtStartup() const { return runAtStartup_; }
  const std::optional<WallTime>& nextRefreshAt() const { return nextRefreshAt_; }
  // What the countdown shows: the time left on both clocks, whichever is less; none when no
  // refresh is pending.
  std::optional<Duration> untilNextRefresh(WallTime now, std::chrono::steady_clock::time_point steadyNow) const;
  // uri -> (monitor key -> crop centre (x, y) as fractions of the picture)
  const QMap<QString, QMap<QString, QPointF>>& cropCentersByUri() const { return cropCentersByUri_; }
  // The one notice that the app keeps running (in the tray, or minimised without one) was
  // given ("tray_notice_shown").
  bool trayNoticeShown() const { return trayNoticeShown_; }
  // The notice was given now: kept in the state file.
  void markTrayNoticeShown();
  // "Send anonymous usage counts" as the user chose it ("usage_counts"); none: not answered,
  // and nothing is sent.
  const std::optional<bool>& usageCountsChoice() const { return usageCountsChoice_; }
  // The very first start (no settings or state file yet): the window greets first and asks
  // about the usage counts; nothing is counted until `answerWelcome`.
  bool welcomeDue() const { return welcomeDue_; }
  // The catalogue's two sources.
  const QList<Webcam>& shippedWebcams() const { return shippedWebcams_; }
  const QList<Webcam>& ownWebcams() const { return ownWebcams_; }
  // The entries of the user's file that are no usable place, kept as written.
  const QList<UnusableEntry>& ownUnusable() const { return ownUnusable_; }
  // Why the user's own places could not be read at start (the file is then left alone
  // until the user saves places over it).
  const std::optional<QString>& ownCatalogueError() const { return ownCatalogueError_; }
  // What the window says of it until the user dismisses it ("Your places file could not be
  // read (…); …"); empty once dismissed or once the user saved places.
  QString ownCatalogueNotice() const;
  void dismissOwnCatalogueNotice();
  // Where the window, the list's edge and the 2-D map were left ("window", "list_width",
  // "map"); the window's parts keep it up to date and it is written with the rest.
  const WindowMemory& windowMemory() const { return windowMemory_; }
  void setWindowMemory(const WindowMemory& memory) { windowMemory_ = memory; }
  void rememberWindowGeometry(const QRect& geometry) { windowMemory_.geometry = geometry; }
  void rememberListWidth(int width) { windowMemory_.listWidth = width; }
  void rememberMapCamera(const WindowMemory::MapCamera& camera) { windowMemory_.map = camera; }
  // Saves, unless the state file was not read yet (saving then would replace it with defaults).
  void saveStateIfRead();
  // How each place's camera did at its last download.
  const PlaceHealthModel& placeHealth() const { return placeHealth_; }
  // The AI runs and their job records by key (nodeKey), the running ones in start order.
  const ai::Pipeline& aiPipeline() const { return aiPipeline_; }
  // How long each variant's last run took (the rings' estimate).
  const std::map<AiVariant, Duration>& aiDurations() const { return aiDurations_; }

  // ---- Core and persistence (app_state.cpp) -------------------------------------------------
  // The start-up sequence; started once by the UI root, not awaited.
  QCoro::Task<> init();
  std::optional<Webcam> selected() const;
  // Favourite places by uri, in the order they were starred ("favourite_uris" in the state
  // file). A uri stays even while its place is missing from the catalogue.
  const QStringList& favouriteUris() const { return favouriteUris_; }
  bool isFavourite(const QString& uri) const { return favouriteUris_.contains(uri); }
  // Stars or unstars a place; on a change the state is saved, the favourites listeners are
  // called and then every listener is notified.
  void setFavourite(const QString& uri, bool on);
  void toggleFavourite(const QString& uri) { setFavourite(uri, !isFavourite(uri)); }
  // Called after every change of favouriteUris (also on restore), before the general notify.
  int addFavouritesListener(Listener listener);
  void removeFavouritesListener(int id);
  void setHoveredIndex(std::optional<int> index);
  // Cancels the timers and drops the listeners; running work is not cancelled.
  void dispose();
  bool isDisposed() const { return disposed_; }
  static QString stateFile();
  QCoro::Task<int> restoreState();
  int restoreStateSync();
  void saveState();

  // Usage counts: only when the user said yes. Turning it off stops every event at once; the
  // choice is kept in "state.json".
  bool usageCountsOn() const;
  void setUsageCounts(bool on);
  // The welcome's answer: the choice is kept, and with yes the start's page view goes now.
  void answerWelcome(bool usageCounts);
  // ---- The user's own places (app_state_places.cpp) -----------------------------------------
  // Each saves the own catalogue whole and rebuilds `webcams`, keeping the selection by uri;
  // none on success, else why nothing was saved. Removing the chosen place chooses the first
  // one (and wallpaper mode goes on with it).
  std::optional<QString> addOwnWebcam(Webcam webcam);
  std::optional<QString> editOwnWebcam(const QString& uri, Webcam webcam);
  std::optional<QString> removeOwnWebcam(const QString& uri);
  // The same for an entry of ownUnusable (by its index there): editing makes it the place
  // `webcam` (checked as an added one is), removing drops its text from the file.
  std::optional<QString> editUnusableEntry(int entry, Webcam webcam);
  std::optional<QString> removeUnusableEntry(int entry);
  // The index of the place with this uri, or -1.
  int indexOfUri(const QString& uri) const;
  // "Wallpaper active: " + label, and the frozen camera's notice when it has one.
  QString wallpaperActiveStatus(const Webcam& webcam) const;

  // ---- Selection, preview and refresh cycle (app_state_refresh.cpp) -------------------------
  // How often a new picture is fetched: "refresh_minutes" in the state file, 1 to 60.
  static constexpr int kDefaultRefreshMinutes = 2;
  static constexpr int kMinRefreshMinutes = 1;
  static constexpr int kMaxRefreshMinutes = 60;
  int refreshMinutes() const { return refreshMinutes_; }
  std::chrono::seconds refreshInterval() const { return std::chrono::minutes(refreshMinutes_); }
  // A new interval counts from now; values off the bounds are refused.
  void setRefreshMinutes(int minutes);
  // Settings closed: a status that only told of a setting just changed ("Run at startup on")
  // gives way to `before`, what the line said when Settings opened.
  void statusBack(const QString& before);
  static constexpr std::chrono::seconds kAiBusyRetry{60};
  // How far past the refresh time the countdown may be before it counts as slept through.
  static constexpr std::chrono::seconds kSleptThrough{2};
  void select(int index);
  QCoro::Task<> refreshPreview();
  void showCurrentPreview();
  QCoro::Task<> toggleWallpaper();
  void startWallpaperDaemon();
  void stopWallpaperDaemon();
  void scheduleNextRefresh(std::optional<std::chrono::milliseconds> delay = std::nullopt);
  void startCountdownTimer();
  QCoro::Task<> tick();
  QCoro::Task<> applyWallpaperForCurrent();
  // The same, started without waiting: a failure becomes the status at once.
  QCoro::Task<> applyWallpaperReporting();
  void reportWallpaperFailure(const QString& text, const QString& detail = {});
  // A new selection while wallpaper mode is on: its picture goes up, or the status says why
  // not and which place the desktop still shows.
  QCoro::Task<> applySelectionInWallpaperMode();
  std::optional<QString> nextRefreshLabel() const;
  // The computer woke from sleep: in wallpaper mode a pending refresh runs at once (and the
  // countdown restarts from there).
  void woke();
  // "Refresh now": in wallpaper mode the refresh runs at once instead of at the countdown's
  // end; otherwise the preview is fetched again. Nothing while the wallpaper button is busy.
  void refreshNow();
  // Re-arms the cycle when nothing else will: wallpaper mode on, no refresh pending and no
  // generation running for the current selection and monitor. The AI pipeline calls it when
  // a generation ends for a key that is no longer current (the user moved on meanwhile), so
  // the countdown never stays at 0s.
  void ensureRefreshPending();
  // Whether the platform says the computer has no network now.
  static bool isOffline();
  // The network went away or came back: offline is said as such; back online, the picture
  // is fetched at once (the refresh in wallpaper mode, else the preview).
  void networkChanged(bool online);
  // A download's cause as the user should read it: offline when the computer is, or when the
  // network's failures pile up across places.
  DownloadFailure explainDownload(const DownloadFailure& cause) const;
  // The places' downloads just began or stopped pointing at the network: said once.
  void networkLooksChanged(bool down);

  // ---- Downloads of the places on screen (app_state_downloads.cpp) --------------------------
  // At most this many downloads of seen places at a time.
  static constexpr int kMaxSeenDownloads = 4;
  // The places on screen that are kept fresh, at most: a map at world zoom shows thousands of
  // dots, and a long list costs no more than the shipped one.
  static constexpr int kMaxSeenPlaces = 40;
  enum class SeenBy { list, map };
  // The places a view shows now (catalogue indices, the most wanted first; none when it is
  // hidden). Those whose copy is older than the refresh interval are downloaded, after the
  // chosen place's first download at start, never more than kMaxSeenDownloads at a time.
  void setPlacesSeen(SeenBy view, const QList<int>& indices);
  // Start-up's own downloads are done: seen places may be downloaded from now on.
  void openSeenDownloads();
  // Downloads of seen places under way.
  int seenDownloadsInFlight() const { return int(seenInFlight_.size()); }
  // When each place was last on screen this run (the cache evicts the longest unseen first).
  const QHash<QString, WallTime>& lastSeen() const { return lastSeen_; }
  // What the app keeps of places (their pictures, AI results, daylight pictures and days of
  // small copies) is held to this, the one budget.
  static constexpr qint64 kCacheBudget = 256LL * 1024 * 1024;
  // Past `budget`, removes what is kept of places: first of places the catalogue no longer
  // has, then of places neither chosen, shown nor favourite, then of favourites, the longest
  // unseen first, a place's day strip before its pictures (said once a run); the chosen and
  // the shown place keep theirs. The bytes kept afterwards (still
  // over the budget when more than kEvictionsPerPass files go: the next pass follows soon).
  qint64 enforceCacheBudget(qint64 budget = kCacheBudget);
  // A pass removes this many files at most; the rest follow in the next turns of the loop.
  static constexpr int kEvictionsPerPass = 1000;
  // Removes a place's picture, AI results, daylight picture and validators (a removed place).
  void forgetPlaceFiles(const Webcam& webcam);

  // ---- Monitors and crop centres (app_state_monitors.cpp) -----------------------------------
  static constexpr double kFallbackMonitorWidth = 1600;
  static constexpr double kFallbackMonitorHeight = 900;
  // A burst of screen changes leads to one reload, this long after the last of them.
  static constexpr std::chrono::seconds kScreenChangeDebounce{2};
  // The monitor sizes; also keeps their names and places in monitorScreens.
  QCoro::Task<QList<QSizeF>> loadMonitors();
  // Listens to the platform's screen changes and wake-ups (once, at start-up).
  void watchScreensAndSleep();
  // A screen was added, removed, resized or turned: reload the monitors after the debounce.
  void screensChanged();
  // Reloads the monitors and, in wallpaper mode, sets the current picture again.
  QCoro::Task<> reloadMonitors();
  void setMonitorIndex(int index);
  QPointF cropCenter(int monitor) const;
  void updateCropCenter(int monitor, QPointF centre);
  // The same for the place with `uri` (the shown one when it is another place).
  void updateCropCenter(const QString& uri, int monitor, QPointF centre);
  void commitCropCenter();
  QCoro::Task<> reapplyCropped();
  // The picture the desktop shows now: the preferred AI result (the plain picture until there
  // is one), else currentFile; none when it does not exist.
  std::optional<QString> currentDesktopSource() const;
  // The file to set as wallpaper: the cropped copy, or `file` itself when no crop is needed.
  QCoro::Task<QString> cropForWallpaper(QString file);
  // The same for any monitor (its own shape and crop centre).
  QCoro::Task<QString> cropForMonitor(QString file, int monitor);
  // The piece of an upright picture of `size` that a monitor shows.
  CropRect cropRectFor(const DisplaySize& size, int monitor) const;
  static QString croppedFile();
  // Where the crop for a monitor other than the chosen one goes.
  static QString croppedFile(int monitor);
  // Where the picture composed of every screen's crop goes.
  static QString composedFile();
  // Puts `source` on the desktop: with one monitor (or a desktop that shows one picture on
  // all) the chosen monitor's crop; otherwise each screen its own crop, handed to the host one
  // per screen or composed into one picture of the virtual desktop, as the desktop takes them.
  QCoro::Task<> showOnDesktop(QString source);

  // ---- AI pipeline, switches and progress (app_state_ai.cpp) --------------------------------
  std::optional<AiVariant> preferredVariant() const;
  QString nodeKey(AiVariant variant) const;
  bool isCurrentKey(const QString& key) const;
  std::optional<QString> currentGenKey() const;
  // Whether the job of `key` runs; the keys of the running jobs, in start order.
  bool aiRunning(const QString& key) const;
  QStringList runningAiKeys() const;
  void kickoffVariant();
  void startNode(const Webcam& webcam, AiVariant variant);
  QString variantFile(const Webcam& webcam, AiVariant variant) const;
  void setAiUpsample(bool on);
  void setAiAspectFill(bool on);
  void reactToVariantChange();
  bool aiWorking() const;
  bool upsampleWorking() const;
  bool aspectFillWorking() const;
  std::optional<QString> upsampleError() const;
  std::optional<QString> aspectFillError() const;
  // The current run's place in the server's queue and progress (0..1).
  std::optional<int> aiQueuePosition() const;
  std::optional<double> aiProgress() const;
  // What a switch's ring shows, read from one job's record alone: the fill switch its own
  // fill; the upsample switch its own upsample, or until that runs the fill it waits for.
  std::optional<QString> ringKey(AiVariant ring) const;
  std::optional<int> aiQueuePosition(AiVariant ring) const;
  std::optional<double> aiProgress(AiVariant ring) const;
  Duration combinedAiDuration() const;
  // The graph the AI runs; stored in settings.toml, and the client is rebuilt for it.
  QCoro::Task<> setAiWorkflow(WorkflowChoice choice);
  // The status line's full text: the detail when it belongs to the current status.
  QString statusPopupText() const;

  // ---- Night and rotation (app_state_night.cpp) ----------------------------------------------
  // "night_mode" and "rotate_minutes" in the state file.
  NightMode nightMode() const { return nightMode_; }
  int rotateMinutes() const { return rotateMinutes_; }
  // The place the desktop shows since the last refresh; the chosen place stays selectedIndex.
  const std::optional<int>& shownIndex() const { return shownIndex_; }
  // The place the desktop shows: in wallpaper mode the one the night or the rotation put up
  // at the last refresh, else the chosen one; -1 when there is none. The window, the tray
  // and the preview name this one.
  int shownPlaceIndex() const;
  // The desktop shows another place, or the chosen place's kept daylight picture.
  bool showsOtherThanChosen() const;
  // The picture of the shown place as the desktop has it (an AI result, a kept daylight
  // picture); none when it is the chosen place's current picture.
  std::optional<QString> shownPicture() const;
  // Why, in one line ("Night at Northern lake — showing My harbour cam until 06:37"); empty
  // when the desktop shows the chosen place's own picture.
  QString shownNote() const;
  void setNightMode(NightMode mode);
  void setRotateMinutes(int minutes);
  // Which place to show at a refresh now.
  ShownPlace decideShownPlace() const;
  // The favourites the rotation and the night go through, in the user's order.
  QStringList nightFavourites() const;
  // The last daylight picture kept for a place (in the data directory).
  static QString daylightFile(const Webcam& webcam);
  // Keeps `file` as the place's daylight picture when its sun is up now.
  void keepIfDaylight(const Webcam& webcam, const QString& file) const;
  // A place's crop centre on a monitor.
  QPointF cropCenterFor(const QString& uri, int monitor) const;

  // ---- Commands from outside the window (app_state_control.cpp) ----------------------------
  // The refresh cycle is held (wallpaper mode stays on, the desktop keeps its picture) until
  // resumed; not kept across starts.
  bool refreshPaused() const { return refreshPaused_; }
  void setRefreshPaused(bool paused);
  // The list shows only the favourites (the list's filter button).
  bool favouritesFilterOn() const { return favouritesFilterOn_; }
  void setFavouritesFilter(bool on);
  // The places next and previous step through: the favourites in the catalogue while the
  // favourites filter or the rotation is on (and there are any), else the whole list.
  QList<int> stepOrder() const;
  // Chooses the place after (`direction` 1) or before (-1) the chosen one in stepOrder();
  // while the rotation runs, moves the rotation on instead (the desktop changes, the chosen
  // place stays).
  void stepPlace(int direction);
  // The place the desktop shows, the chosen one and why they differ.
  ControlStatus controlStatus() const;
  // Carries out one command and says how it went.
  ControlReply control(const ControlRequest& request);

  // ---- A day at the place (app_state_day.cpp) -------------------------------------------------
  // The strip of today's pictures of a place, read from the cache on first use.
  DayStripStore& dayStrip(const QString& uri);
  // Sets the chosen place's crop centre on `monitor` onto its picture's most interesting region
  // for the monitor's shape (worked out in the imaging helper), and saves it as a drag's end
  // would. False when there is no picture yet.
  QCoro::Task<bool> autoFrame(int monitor);
  // A picture of the day held on the desktop: the refresh stands still for it until
  // backToLive() (or another place is chosen).
  struct KeptPicture {
    QString uri;
    QString file;            // the full picture when it was still the cached one, else the small copy
    bool smallCopy = false;  // shown upscaled from 640 px
    WallTime at{};           // the frame's time on the strip
  };
  const std::optional<KeptPicture>& kept() const { return kept_; }
  // Puts the chosen place's frame up (cropped as the live picture is) and holds the refresh;
  // false, with the status saying why, when it could not be put up.
  QCoro::Task<bool> keepOnDesktop(DayFrame frame);
  // A frame's picture: the full one while the cache still holds the download it was made from
  // (`full` set), else its small copy; empty when neither is there.
  QString dayFramePicture(const Webcam& place, const DayFrame& frame, bool* full = nullptr);
  // Lets the refresh go on: the live picture goes up at once when the wallpaper is on.
  void backToLive();
  // A place the rotation or the daylight puts up that was never framed by hand is framed on
  // its picture's most interesting region instead of its middle ("auto_frame_others" in the
  // state file; off by default). A centre set by hand always wins.
  bool autoFrameOthers() const { return autoFrameOthers_; }
  void setAutoFrameOthers(bool on);
  // The desktop's picture goes to the lock screen too ("lock_screen" in the state file; off by
  // default), where the desktop has a lock screen picture of its own (lockScreenOffered, asked
  // of the host once; none until known). A failure there never fails the desktop's picture.
  bool lockScreenOn() const { return lockScreenOn_; }
  const std::optional<bool>& lockScreenOffered() const { return lockScreenOffered_; }
  const std::optional<QString>& lockScreenFailure() const { return lockScreenFailure_; }
  void setLockScreenOn(bool on);
  QCoro::Task<bool> learnLockScreenOffered();
  // The centre a place shown on the desktop gets on a monitor: its own, else the one found for
  // its current picture when autoFrameOthers is on, else the middle.
  QPointF desktopCentreFor(const QString& uri, int monitor) const;

  // ---- Settings (app_state_settings.cpp) and run at login (app_state_startup.cpp) -----------
  QCoro::Task<> setComfyUiServerUrl(QString url);
  QCoro::Task<> setMapsApiKey(QString key);
  QCoro::Task<> setRunAtStartup(bool enabled);

 private:
  // Tests set up and inspect the fields directly (tests/support/app_state_access.h).
  friend struct AppStateTestAccess;

  // ---- Fields (written only by the operations above) ----------------------------------------
  ImageCache imageCache_;
  std::unique_ptr<Timer> refreshTimer_;
  std::unique_ptr<Timer> countdownTimer_;
  AppSettings settings_;
  QString mapsApiKey_;
  QList<Webcam> webcams_;
  int selectedIndex_ = 0;
  std::optional<QString> currentFile_;
  std::optional<QString> previewError_;
  std::optional<QString> previewErrorCause_;
  bool wallpaperMode_ = false;
  bool busy_ = false;
  QString status_;
  std::optional<QString> wallpaperFailure_;
  // The full text behind a short status, for copying; it belongs to the status it was given
  // with and is dropped once the status moves on.
  QString statusDetail_;
  QString statusDetailFor_;
  QString desktopLabel_;
  QList<QSizeF> monitors_;
  QList<Display> monitorScreens_;
  int monitorIndex_ = 0;
  bool upsampleOn_ = false;
  bool aspectFillOn_ = false;
  std::optional<int> hoveredIndex_;
  bool runAtStartup_ = false;
  std::optional<WallTime> nextRefreshAt_;
  // The same on the monotonic clock: the countdown counts to it, so that a wall clock set
  // back does not stretch it (the wall time still tells a refresh slept through).
  std::optional<std::chrono::steady_clock::time_point> nextRefreshDue_;
  ai::Pipeline aiPipeline_;
  std::map<AiVariant, Duration> aiDurations_;
  std::unique_ptr<Timer> progressTicker_;
  std::unique_ptr<Timer> variantDebounce_;
  std::unique_ptr<Timer> screenChangeDebounce_;
  QMap<QString, QMap<QString, QPointF>> cropCentersByUri_;
  bool trayNoticeShown_ = false;
  std::optional<bool> usageCountsChoice_;
  bool welcomeDue_ = false;
  QList<Webcam> shippedWebcams_;
  QList<Webcam> ownWebcams_;
  QList<UnusableEntry> ownUnusable_;
  std::optional<QString> ownCatalogueError_;
  bool ownCatalogueNoticeDismissed_ = false;
  // Why "state.json" could not be read at start and where it went (it is then not restored).
  std::optional<QString> stateFileProblem_;
  WindowMemory windowMemory_;
  PlaceHealthModel placeHealth_;
  int refreshMinutes_ = kDefaultRefreshMinutes;
  NightMode nightMode_ = NightMode::live;
  int rotateMinutes_ = 0;
  std::optional<int> shownIndex_;
  // The file the desktop shows when it is not the chosen place's own picture.
  std::optional<QString> shownFile_;
  // The shown place's plain picture stands in until its AI picture is made.
  bool shownAwaitsAi_ = false;
  // Why the last refresh put up what it did, and until when.
  ShownWhy shownWhy_;
  bool refreshPaused_ = false;
  bool favouritesFilterOn_ = false;
  // How far next and previous moved the rotation through favourites on (not kept).
  int rotationStep_ = 0;
  // A kept frame of the day strip on the desktop (the refresh holds while it is up).
  std::optional<KeptPicture> kept_;
  bool autoFrameOthers_ = false;
  bool lockScreenOn_ = false;
  std::optional<bool> lockScreenOffered_;
  std::optional<QString> lockScreenFailure_;

  struct ListenerEntry {
    int id;
    Listener fn;
  };
  std::vector<ListenerEntry> listeners_;
  std::vector<ListenerEntry> favouritesListeners_;
  // What the desktop got at the last refresh (picture, crop centres, screens): a refresh
  // that would set the very same again sets nothing.
  QString lastAppliedSignature_;
  QString appliedSignature(const Webcam& webcam) const;
  // The same for `file` shown for `webcam` (a kept daylight picture, an AI result, another
  // place's picture): the file's identity stands for the download's content.
  QString appliedSignature(const Webcam& webcam, const QString& file) const;
  // Puts `file` on the desktop unless what `signature` names is up already (an empty one is
  // always put up).
  QCoro::Task<> showOnDesktopOnce(QString signature, QString file);
  // Puts the place's plain picture on the desktop (downloaded anew when `fetch`, else a copy
  // under five minutes old will do), unless the very same is up already; the status then says
  // the wallpaper is active, or `planStatus` when given.
  QCoro::Task<> showPlainPicture(Webcam webcam, bool fetch, QString planStatus = {});
  std::optional<QString> saveOwnPlaces(QList<Webcam> own, QList<UnusableEntry> unusable);
  std::optional<QString> saveOwnPlaces(QList<Webcam> own) { return saveOwnPlaces(std::move(own), ownUnusable_); }
  // Why `webcam` (trimmed here) cannot be added, or none.
  std::optional<QString> checkNewPlace(Webcam& webcam) const;
  // The state file's bytes; none when there is none or it cannot be read (then it is moved
  // aside and stateFileProblem says so).
  std::optional<QByteArray> readStateBytes();
  // Seen places (app_state_downloads.cpp).
  struct SeenPlace {
    QString uri;
    int index = -1;  // in `webcams` when it was reported
  };
  std::map<SeenBy, QList<SeenPlace>> placesSeen_;
  QHash<QString, WallTime> lastSeen_;
  QHash<QString, std::chrono::steady_clock::time_point> seenTriedAt_;
  QSet<QString> seenInFlight_;
  bool seenDownloadsOpen_ = false;
  std::unique_ptr<Timer> evictionTimer_;  // the next pass of a cache far past its budget
  bool pumping_ = false;
  bool pumpAgain_ = false;
  void pumpSeenOnce();
  bool seenCopyIsCurrent(const Webcam& webcam) const;
  void pumpSeenDownloads();
  QCoro::Task<> downloadSeen(Webcam webcam);
  QCoro::Task<> refreshThenOpenSeenDownloads();
  QStringList favouriteUris_;
  int nextListenerId_ = 1;
  bool disposed_ = false;

  // AI pipeline internals (app_state_ai.cpp). A node is keyed to the address of the place
  // and the monitor it works for, which are the current ones except for a chained upsample.
  void startNodeFor(const Webcam& webcam, AiVariant variant, int monitor);
  // Starts the AI runs that the place still lacks for the preferred variant.
  void kickoffVariantFor(const Webcam& webcam);
  // What the cycle does with the pipeline's news: a result goes up (or waits), a failure is
  // said and the plain picture holds the desktop.
  void connectAiPipeline();
  // A job's progress: the server's own, else the estimate from the variant's last duration.
  std::optional<double> progressOf(const AiJob& job) const;
  QCoro::Task<> useAiResult(ai::Result result);
  QCoro::Task<> reportAiFailure(ai::Failure failure);
  // The webcam picture a fill works on.
  QCoro::Task<QString> fetchAiInput(Webcam webcam);
  // A new picture of the chosen or shown place goes to its strip (app_state_day.cpp).
  void offerToDayStrip(const CacheOutcome& outcome);
  // Finds the centres of `file` for the monitors `webcam` has no centre of its own on (when
  // autoFrameOthers is on); a failure leaves the middle.
  QCoro::Task<> autoFrameShown(Webcam webcam, QString file);
  struct AutoCentres {
    QString pictureKey;  // the picture they were found in (path, size, time)
    QMap<int, QPointF> centres;
  };
  QHash<QString, AutoCentres> autoCentres_;
  std::map<QString, std::unique_ptr<DayStripStore>> dayStrips_;
  // A strip's small copy of a picture being shown is made by the crop's own helper run: the
  // strip asks, and waits until the desktop step is over (then makes it itself if the crop did
  // not). app_state_day.cpp.
  struct SmallCopyAsk {
    QString source;
    QString destination;
    std::shared_ptr<Gate> made;
    bool handed = false;
  };
  std::optional<SmallCopyAsk> smallCopyAsk_;
  int showingDownloads_ = 0;
  QCoro::Task<> makeSmallCopy(QString source, QString destination);
  // The destination of the small copy asked for `source`, once; empty when none.
  QString smallCopyFor(const QString& source);
  void releaseSmallCopyAsk();
  // From a download to the end of its desktop step.
  struct ShowingDownload {
    explicit ShowingDownload(AppState& state);
    ~ShowingDownload();
    ShowingDownload(const ShowingDownload&) = delete;
    ShowingDownload& operator=(const ShowingDownload&) = delete;
    AppState* state;
    std::shared_ptr<bool> alive;
  };
  bool dayDropSaid_ = false;  // a day dropped for the cache budget is said once a run
  // Shared liveness flag: detached work checks it before touching a disposed state.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  std::shared_ptr<bool> aliveFlag() const { return alive_; }
};

}  // namespace quorvel
