/*
 * Gives tests read and write access to the private fields of an AppState. fieldsOf() hands the
 * state to AppStateTestAccess::fields(), which binds a reference to each listed field and returns
 * them bundled in an AppStateFields. Nothing is copied, so an assignment through the bundle
 * changes the state itself. It also bypasses the state's setters, so whatever a setter would do
 * besides storing the value does not happen. The bundle must not outlive the state it came from.
 */
#pragma once
// Tests set up an AppState and look into it through its fields. Only this struct is the
// class's friend, and it lives with the tests: product code reads through the accessors and
// changes the state through its operations.
#include "app/providers/app_state.h"

namespace quorvel {

// References to the fields of one AppState, named as its accessors are.
struct AppStateFields {
  // The members are filled by position from the list in AppStateTestAccess::fields(), so the two
  // orders must match. Neighbours of different types fail to compile when swapped, but two of the
  // same type, such as previewError and previewErrorCause, would silently trade places.
  ImageCache& imageCache;
  // This refers to the owning pointer, not to the timer: a test can compare it with null, and
  // reset() destroys the timer.
  std::unique_ptr<Timer>& refreshTimer;
  std::unique_ptr<Timer>& countdownTimer;
  AppSettings& settings;
  QString& mapsApiKey;
  QList<Webcam>& webcams;
  int& selectedIndex;
  std::optional<QString>& currentFile;
  std::optional<QString>& previewError;
  std::optional<QString>& previewErrorCause;
  bool& wallpaperMode;
  bool& busy;
  QString& status;
  std::optional<QString>& wallpaperFailure;
  QString& statusDetail;
  QString& statusDetailFor;
  QString& desktopLabel;
  // Setting this list leaves monitorScreens and monitorIndex as they were; a test that needs them
  // to agree sets them too.
  QList<QSizeF>& monitors;
  QList<Display>& monitorScreens;
  int& monitorIndex;
  bool& upsampleOn;
  bool& aspectFillOn;
  std::optional<int>& hoveredIndex;
  bool& runAtStartup;
  std::optional<WallTime>& nextRefreshAt;
  std::optional<std::chrono::steady_clock::time_point>& nextRefreshDue;
  ai::Pipeline& aiPipeline;
  // Reading with [] inserts an entry for a missing variant, so use find() to look without changing
  // the state.
  std::map<AiVariant, Duration>& aiDurations;
  std::unique_ptr<Timer>& progressTicker;
  std::unique_ptr<Timer>& variantDebounce;
  std::unique_ptr<Timer>& screenChangeDebounce;
  QMap<QString, QMap<QString, QPointF>>& cropCentersByUri;
  bool& trayNoticeShown;
  // Three states: an empty optional equals neither true nor false.
  std::optional<bool>& usageCountsChoice;
  bool& welcomeDue;
  QList<Webcam>& shippedWebcams;
  QList<Webcam>& ownWebcams;
  QList<UnusableEntry>& ownUnusable;
  std::optional<QString>& ownCatalogueError;
  bool& ownCatalogueNoticeDismissed;
  std::optional<QString>& stateFileProblem;
  WindowMemory& windowMemory;
  PlaceHealthModel& placeHealth;
  int& refreshMinutes;
  NightMode& nightMode;
  int& rotateMinutes;
  std::optional<int>& shownIndex;
  std::optional<QString>& shownFile;
  bool& shownAwaitsAi;
  ShownWhy& shownWhy;
  bool& refreshPaused;
  bool& favouritesFilterOn;
  int& rotationStep;
  std::optional<AppState::KeptPicture>& kept;
  bool& autoFrameOthers;
  bool& lockScreenOn;
  std::optional<bool>& lockScreenOffered;
  std::optional<QString>& lockScreenFailure;
};

struct AppStateTestAccess {
  static AppStateFields fields(AppState& s) {
    // A new field needs a line here and one at the same place in AppStateFields. A reference left
    // without an initialiser does not compile.
    return {s.imageCache_,
            s.refreshTimer_,
            s.countdownTimer_,
            s.settings_,
            s.mapsApiKey_,
            s.webcams_,
            s.selectedIndex_,
            s.currentFile_,
            s.previewError_,
            s.previewErrorCause_,
            s.wallpaperMode_,
            s.busy_,
            s.status_,
            s.wallpaperFailure_,
            s.statusDetail_,
            s.statusDetailFor_,
            s.desktopLabel_,
            s.monitors_,
            s.monitorScreens_,
            s.monitorIndex_,
            s.upsampleOn_,
            s.aspectFillOn_,
            s.hoveredIndex_,
            s.runAtStartup_,
            s.nextRefreshAt_,
            s.nextRefreshDue_,
            s.aiPipeline_,
            s.aiDurations_,
            s.progressTicker_,
            s.variantDebounce_,
            s.screenChangeDebounce_,
            s.cropCentersByUri_,
            s.trayNoticeShown_,
            s.usageCountsChoice_,
            s.welcomeDue_,
            s.shippedWebcams_,
            s.ownWebcams_,
            s.ownUnusable_,
            s.ownCatalogueError_,
            s.ownCatalogueNoticeDismissed_,
            s.stateFileProblem_,
            s.windowMemory_,
            s.placeHealth_,
            s.refreshMinutes_,
            s.nightMode_,
            s.rotateMinutes_,
            s.shownIndex_,
            s.shownFile_,
            s.shownAwaitsAi_,
            s.shownWhy_,
            s.refreshPaused_,
            s.favouritesFilterOn_,
            s.rotationStep_,
            s.kept_,
            s.autoFrameOthers_,
            s.lockScreenOn_,
            s.lockScreenOffered_,
            s.lockScreenFailure_};
  }
};

namespace testing {

// The fields of `state`, to set up or inspect: `testing::fieldsOf(state).webcams = {...}`.
inline AppStateFields fieldsOf(AppState& state) { return AppStateTestAccess::fields(state); }

}  // namespace testing
}  // namespace quorvel
