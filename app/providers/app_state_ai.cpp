// What the app does with the AI pipeline: which runs start (the switches, the kickoff), what
// becomes of a result or a failure (the desktop, the status, the cycle), and what the home
// screen shows of the runs.
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/services/plausible_analytics.h"
#include "app/utils/async.h"

namespace quorvel {

namespace {

constexpr std::chrono::seconds kVariantDebounce{5};
constexpr std::chrono::seconds kProgressTick{1};
constexpr std::chrono::seconds kDefaultFillDuration{180};
constexpr std::chrono::seconds kDefaultUpsampleDuration{1500};
// A webcam copy younger than this counts as this refresh's own picture.
constexpr std::chrono::milliseconds kJustFetched{10'000};

}  // namespace

// ---- Plan --------------------------------------------------------------------------------

std::optional<AiVariant> AppState::preferredVariant() const {
  if (upsampleOn) return AiVariant::upsample;
  if (aspectFillOn) return AiVariant::fill;
  return std::nullopt;
}

QString AppState::nodeKey(AiVariant variant) const {
  const auto webcam = selected();
  return ai::jobKey(webcam ? webcam->uri : QString(), variant, monitorIndex);
}

bool AppState::isCurrentKey(const QString& key) const {
  if (!selected()) return false;
  for (AiVariant v : kAiVariants)
    if (key == nodeKey(v)) return true;
  return false;
}

std::optional<QString> AppState::currentGenKey() const {
  for (const QString& key : aiPipeline.jobs().keys())
    if (aiRunning(key) && isCurrentKey(key)) return key;
  return std::nullopt;
}

bool AppState::aiRunning(const QString& key) const { return aiPipeline.running(key); }

QStringList AppState::runningAiKeys() const { return aiPipeline.runningKeys(); }

QString AppState::variantFile(const Webcam& webcam, AiVariant variant) const {
  return aiPipeline.resultFile(webcam, variant, monitorIndex);
}

void AppState::kickoffVariant() {
  if (const auto webcam = selected()) kickoffVariantFor(*webcam);
}

void AppState::kickoffVariantFor(const Webcam& webcam) {
  const auto preferred = preferredVariant();
  if (!preferred) return;
  for (AiVariant v : aiPipeline.toStart(webcam, *preferred, monitorIndex)) startNodeFor(webcam, v, monitorIndex);
}

void AppState::startNode(const Webcam& webcam, AiVariant variant) { startNodeFor(webcam, variant, monitorIndex); }

// A node's key, input and output all belong to one webcam and one monitor, so a chained
// upsample stays with its fill even when the user has moved on meanwhile.
void AppState::startNodeFor(const Webcam& webcam, AiVariant variant, int monitor) {
  if (aiRunning(ai::jobKey(webcam.uri, variant, monitor))) return;
  PlausibleAnalytics::instance().event(QStringLiteral("ai_") + aiVariantName(variant));  // not awaited
  ai::Request request;
  request.webcam = webcam;
  request.variant = variant;
  request.monitor = monitor;
  request.monitorSize =
      monitors.value(monitor, monitors.value(monitorIndex, QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight)));
  if (variant == AiVariant::upsample)
    request.input = aiPipeline.resultFile(webcam, AiVariant::fill, monitor);
  else
    request.fetchInput = [this, webcam] { return fetchAiInput(webcam); };
  if (!progressTicker) {
    progressTicker = Clock::instance().periodic(kProgressTick, [this]() {
      if (runningAiKeys().isEmpty()) {
        progressTicker->cancel();
        progressTicker.reset();
        return;
      }
      notifyListeners();
    });
  }
  aiPipeline.start(std::move(request));
}

QCoro::Task<QString> AppState::fetchAiInput(Webcam webcam) {
  // A copy fetched moments ago (the plain picture put up just before this run) is this
  // refresh's picture: it is not downloaded twice.
  const QFileInfo cached(ImageCache::fileFor(webcam));
  const auto age = std::chrono::milliseconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count() -
      cached.lastModified().toMSecsSinceEpoch());
  const bool justFetched = cached.exists() && age > -kJustFetched && age < kJustFetched;
  auto downloading = imageCache.getOrDownload(webcam, !justFetched);
  co_return co_await downloading;
}

void AppState::connectAiPipeline() {
  // Screens hear of a job once its record is in place, before its run may end.
  QObject::connect(&aiPipeline, &ai::Pipeline::started, &aiPipeline, [this](const QString&) { notifyListeners(); });
  QObject::connect(&aiPipeline, &ai::Pipeline::jobChanged, &aiPipeline, [this](const QString& key) {
    if (isCurrentKey(key)) notifyListeners();
  });
  QObject::connect(&aiPipeline, &ai::Pipeline::finished, &aiPipeline,
                   [this](const ai::Result& result) { startDetached(useAiResult(result)); });
  QObject::connect(&aiPipeline, &ai::Pipeline::failed, &aiPipeline,
                   [this](const ai::Failure& failure) { startDetached(reportAiFailure(failure)); });
}

QCoro::Task<> AppState::useAiResult(ai::Result result) {
  auto alive = alive_;
  const QString& key = result.key;
  const Webcam& webcam = result.webcam;
  const AiVariant variant = result.variant;
  const QString name = aiVariantName(variant);
  const QString label = webcam.label();
  const QString& made = result.file;
  std::exception_ptr failure;
  if (result.elapsed >= std::chrono::milliseconds(1)) {
    aiDurations[variant] = result.elapsed;
    saveState();
  }

  const bool chain = variant == AiVariant::fill && preferredVariant() == AiVariant::upsample;
  if (chain) startNodeFor(webcam, AiVariant::upsample, result.monitor);

  try {
    // While the night or the rotation shows another place, the chosen place's picture waits
    // for its turn: the desktop and the status keep naming what is up.
    const bool chosenIsShown = !shownFile && (!shownIndex || *shownIndex == selectedIndex);
    if (isCurrentKey(key) && wallpaperMode && !chosenIsShown) {
      currentFile = made;
    } else if (isCurrentKey(key)) {
      currentFile = made;
      status = chain ? QStringLiteral("AI fill ready, upsample starting: ") + label
                     : QStringLiteral("AI ") + name + QStringLiteral(" ready: ") + label;
      if (wallpaperMode && preferredVariant() == variant) {
        // The other screens get crops of the picture made for the chosen one.
        auto showing = showOnDesktop(made);
        co_await showing;
        if (!*alive) co_return;
        status = QStringLiteral("Wallpaper active: ") + label;
        scheduleNextRefresh();
      }
    } else if (wallpaperMode && shownIndex && *shownIndex != selectedIndex &&
               webcams.value(*shownIndex).uri == webcam.uri && result.monitor == monitorIndex &&
               preferredVariant() == variant && shownAwaitsAi) {
      // Made for the place shown in the chosen one's night: it goes up as it would there; the
      // status keeps saying why that place is shown.
      auto showing = showOnDesktop(made);
      co_await showing;
      if (!*alive) co_return;
      shownFile = made;
      shownAwaitsAi = false;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    // The picture could not go up: the job ends as a failed one would.
    auto reporting = reportAiFailure(aiPipeline.recordFailure(key, webcam, variant, result.monitor, failure));
    co_await reporting;
    co_return;
  }
  if (!*alive) co_return;
  // A refresh that started this node left no timer pending. When the node no longer belongs
  // to the current selection and monitor, nothing else would re-arm the cycle.
  if (!isCurrentKey(key)) ensureRefreshPending();
  if (isCurrentKey(key)) notifyListeners();
}

QCoro::Task<> AppState::reportAiFailure(ai::Failure failure) {
  auto alive = alive_;
  const QString& key = failure.key;
  const QString prefix = ai::Pipeline::failurePrefix(failure.variant);
  const QString& words = failure.words;
  const QString& detail = failure.detail;
  const AiJob* job = aiPipeline.job(key);
  const QString error = job && job->error ? *job->error : shortenSentence(words, kMaxSentence - int(prefix.size()));
  if (isCurrentKey(key)) {
    status = prefix + error;
    statusDetail = prefix + detail;
    statusDetailFor = status;
  }
  if (wallpaperMode) scheduleNextRefresh();
  // Without an AI picture for this place and monitor the plain crop holds the desktop. It
  // went up before the run began; this puts it back if something else took its place.
  const auto preferred = preferredVariant();
  if (wallpaperMode && isCurrentKey(key) && !shownFile && preferred &&
      !QFileInfo::exists(aiPipeline.resultFile(failure.webcam, *preferred, failure.monitor))) {
    bool plainShown = false;
    try {
      auto showing = showPlainPicture(failure.webcam, false);
      co_await showing;
      plainShown = true;
    } catch (...) {
    }
    if (!*alive) co_return;
    if (isCurrentKey(key)) {
      const QString suffix = plainShown ? QStringLiteral(" \u2014 showing the plain picture") : QString();
      status = prefix + shortenSentence(words, kMaxSentence - int(prefix.size() + suffix.size())) + suffix;
      statusDetail = prefix + detail + suffix;
      statusDetailFor = status;
    }
  }
  // A refresh that started this node left no timer pending. When the node no longer belongs
  // to the current selection and monitor, nothing else would re-arm the cycle.
  if (!isCurrentKey(key)) ensureRefreshPending();
  if (isCurrentKey(key)) notifyListeners();
}

// ---- Switches ----------------------------------------------------------------------------

void AppState::setAiUpsample(bool on) {
  if (on == upsampleOn) return;
  upsampleOn = on;
  if (on) aspectFillOn = true;
  saveState();
  reactToVariantChange();
}

void AppState::setAiAspectFill(bool on) {
  if (on == aspectFillOn) return;
  if (!on && upsampleOn) upsampleOn = false;
  aspectFillOn = on;
  saveState();
  reactToVariantChange();
}

void AppState::reactToVariantChange() {
  showCurrentPreview();
  notifyListeners();
  if (variantDebounce) variantDebounce->cancel();
  variantDebounce.reset();
  // A burst of switch changes leads to one kickoff, after the last of them.
  if (upsampleOn || aspectFillOn) {
    variantDebounce = Clock::instance().singleShot(kVariantDebounce, [this]() {
      variantDebounce.reset();
      kickoffVariant();
    });
  }
  if (wallpaperMode) {
    scheduleNextRefresh();
    startDetached(applyWallpaperReporting());
  }
}

QCoro::Task<> AppState::setAiWorkflow(WorkflowChoice choice) {
  if (choice == settings.workflow) co_return;
  auto alive = aliveFlag();
  const AppSettings next = settings.withWorkflow(choice);
  auto saving = next.save();
  co_await saving;
  if (!*alive) co_return;
  settings = next;
  // Runs under way keep the client they started with; the new one checks the server again.
  aiPipeline.configure(settings.comfyUiServerUrl, std::chrono::minutes(settings.pollTimeout), settings.workflow);
  notifyListeners();
}

QString AppState::statusPopupText() const {
  if (!statusDetail.isEmpty() && statusDetailFor == status) return statusDetail;
  return status;
}

// ---- What the home screen shows ----------------------------------------------------------

bool AppState::aiWorking() const { return currentGenKey().has_value(); }

bool AppState::upsampleWorking() const { return upsampleOn && currentGenKey().has_value(); }

bool AppState::aspectFillWorking() const { return aiRunning(nodeKey(AiVariant::fill)); }

std::optional<QString> AppState::upsampleError() const {
  if (!upsampleOn) return std::nullopt;
  const AiJob* job = aiPipeline.job(nodeKey(AiVariant::upsample));
  return job ? job->error : std::nullopt;
}

std::optional<QString> AppState::aspectFillError() const {
  if (!aspectFillOn) return std::nullopt;
  const AiJob* job = aiPipeline.job(nodeKey(AiVariant::fill));
  return job ? job->error : std::nullopt;
}

std::optional<int> AppState::aiQueuePosition() const {
  const auto key = currentGenKey();
  if (!key) return std::nullopt;
  return aiPipeline.job(*key)->queuePosition;
}

std::optional<double> AppState::aiProgress() const {
  const auto key = currentGenKey();
  if (!key) return std::nullopt;
  return progressOf(*aiPipeline.job(*key));
}

std::optional<QString> AppState::ringKey(AiVariant ring) const {
  const QString own = nodeKey(ring);
  if (aiRunning(own)) return own;
  if (ring == AiVariant::upsample && upsampleOn && aiRunning(nodeKey(AiVariant::fill))) return nodeKey(AiVariant::fill);
  return std::nullopt;
}

std::optional<int> AppState::aiQueuePosition(AiVariant ring) const {
  const auto key = ringKey(ring);
  if (!key) return std::nullopt;
  return aiPipeline.job(*key)->queuePosition;
}

std::optional<double> AppState::aiProgress(AiVariant ring) const {
  const auto key = ringKey(ring);
  if (!key) return std::nullopt;
  return progressOf(*aiPipeline.job(*key));
}

std::optional<double> AppState::progressOf(const AiJob& job) const {
  // The server's own step count wins over the estimate from remembered durations.
  if (job.liveProgress) return std::clamp(*job.liveProgress, 0.0, 1.0);
  auto expected = aiDurations.find(job.variant);
  if (expected == aiDurations.end()) return std::nullopt;
  const long long expectedMs = std::chrono::duration_cast<std::chrono::milliseconds>(expected->second).count();
  if (expectedMs <= 0) return std::nullopt;
  const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now() - job.startedAt).count();
  return std::clamp(double(elapsedMs) / double(expectedMs), 0.0, 0.95);
}

Duration AppState::combinedAiDuration() const {
  Duration total{0};
  if (aspectFillOn) {
    auto it = aiDurations.find(AiVariant::fill);
    total += it != aiDurations.end() ? it->second : Duration(kDefaultFillDuration);
  }
  if (upsampleOn) {
    auto it = aiDurations.find(AiVariant::upsample);
    total += it != aiDurations.end() ? it->second : Duration(kDefaultUpsampleDuration);
  }
  return total;
}

}  // namespace quorvel
