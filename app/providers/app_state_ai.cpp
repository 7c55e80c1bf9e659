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
  if (upsampleOn_) return AiVariant::upsample;
  if (aspectFillOn_) return AiVariant::fill;
  return std::nullopt;
}

QString AppState::nodeKey(AiVariant variant) const {
  const auto webcam = selected();
  return ai::jobKey(webcam ? webcam->uri : QString(), variant, monitorIndex_);
}

bool AppState::isCurrentKey(const QString& key) const {
  if (!selected()) return false;
  for (AiVariant v : kAiVariants)
    if (key == nodeKey(v)) return true;
  return false;
}

std::optional<QString> AppState::currentGenKey() const {
  for (const QString& key : aiPipeline_.jobs().keys())
    if (aiRunning(key) && isCurrentKey(key)) return key;
  return std::nullopt;
}

bool AppState::aiRunning(const QString& key) const { return aiPipeline_.running(key); }

QStringList AppState::runningAiKeys() const { return aiPipeline_.runningKeys(); }

QString AppState::variantFile(const Webcam& webcam, AiVariant variant) const {
  return aiPipeline_.resultFile(webcam, variant, monitorIndex_);
}

void AppState::kickoffVariant() {
  if (const auto webcam = selected()) kickoffVariantFor(*webcam);
}

void AppState::kickoffVariantFor(const Webcam& webcam) {
  const auto preferred = preferredVariant();
  if (!preferred) return;
  for (AiVariant v : aiPipeline_.toStart(webcam, *preferred, monitorIndex_)) startNodeFor(webcam, v, monitorIndex_);
}

void AppState::startNode(const Webcam& webcam, AiVariant variant) { startNodeFor(webcam, variant, monitorIndex_); }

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
      monitors_.value(monitor, monitors_.value(monitorIndex_, QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight)));
  if (variant == AiVariant::upsample)
    request.input = aiPipeline_.resultFile(webcam, AiVariant::fill, monitor);
  else
    request.fetchInput = [this, webcam] { return fetchAiInput(webcam); };
  if (!progressTicker_) {
    progressTicker_ = Clock::instance().periodic(kProgressTick, [this]() {
      if (runningAiKeys().isEmpty()) {
        progressTicker_->cancel();
        progressTicker_.reset();
        return;
      }
      notifyListeners();
    });
  }
  aiPipeline_.start(std::move(request));
}

QCoro::Task<QString> AppState::fetchAiInput(Webcam webcam) {
  // A copy fetched moments ago (the plain picture put up just before this run) is this
  // refresh's picture: it is not downloaded twice.
  const QFileInfo cached(ImageCache::fileFor(webcam));
  const auto age = std::chrono::milliseconds(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count() -
      cached.lastModified().toMSecsSinceEpoch());
  const bool justFetched = cached.exists() && age > -kJustFetched && age < kJustFetched;
  auto downloading = imageCache_.getOrDownload(webcam, !justFetched);
  co_return co_await downloading;
}

void AppState::connectAiPipeline() {
  // Screens hear of a job once its record is in place, before its run may end.
  QObject::connect(&aiPipeline_, &ai::Pipeline::started, &aiPipeline_, [this](const QString&) { notifyListeners(); });
  QObject::connect(&aiPipeline_, &ai::Pipeline::jobChanged, &aiPipeline_, [this](const QString& key) {
    if (isCurrentKey(key)) notifyListeners();
  });
  QObject::connect(&aiPipeline_, &ai::Pipeline::finished, &aiPipeline_,
                   [this](const ai::Result& result) { startDetached(useAiResult(result)); });
  QObject::connect(&aiPipeline_, &ai::Pipeline::failed, &aiPipeline_,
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
    aiDurations_[variant] = result.elapsed;
    saveState();
  }

  const bool chain = variant == AiVariant::fill && preferredVariant() == AiVariant::upsample;
  if (chain) startNodeFor(webcam, AiVariant::upsample, result.monitor);

  try {
    // While the night or the rotation shows another place, the chosen place's picture waits
    // for its turn: the desktop and the status keep naming what is up.
    const bool chosenIsShown = !shownFile_ && (!shownIndex_ || *shownIndex_ == selectedIndex_);
    if (isCurrentKey(key) && wallpaperMode_ && !chosenIsShown) {
      currentFile_ = made;
    } else if (isCurrentKey(key)) {
      currentFile_ = made;
      status_ = chain ? QStringLiteral("AI fill ready, upsample starting: ") + label
                      : QStringLiteral("AI ") + name + QStringLiteral(" ready: ") + label;
      if (wallpaperMode_ && preferredVariant() == variant) {
        // The other screens get crops of the picture made for the chosen one.
        auto showing = showOnDesktop(made);
        co_await showing;
        if (!*alive) co_return;
        status_ = QStringLiteral("Wallpaper active: ") + label;
        scheduleNextRefresh();
      }
    } else if (wallpaperMode_ && shownIndex_ && *shownIndex_ != selectedIndex_ &&
               webcams_.value(*shownIndex_).uri == webcam.uri && result.monitor == monitorIndex_ &&
               preferredVariant() == variant && shownAwaitsAi_) {
      // Made for the place shown in the chosen one's night: it goes up as it would there; the
      // status keeps saying why that place is shown.
      auto showing = showOnDesktop(made);
      co_await showing;
      if (!*alive) co_return;
      shownFile_ = made;
      shownAwaitsAi_ = false;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    // The picture could not go up: the job ends as a failed one would.
    auto reporting = reportAiFailure(aiPipeline_.recordFailure(key, webcam, variant, result.monitor, failure));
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
  const AiJob* job = aiPipeline_.job(key);
  const QString error = job && job->error ? *job->error : shortenSentence(words, kMaxSentence - int(prefix.size()));
  if (isCurrentKey(key)) {
    status_ = prefix + error;
    statusDetail_ = prefix + detail;
    statusDetailFor_ = status_;
  }
  if (wallpaperMode_) scheduleNextRefresh();
  // Without an AI picture for this place and monitor the plain crop holds the desktop. It
  // went up before the run began; this puts it back if something else took its place.
  const auto preferred = preferredVariant();
  if (wallpaperMode_ && isCurrentKey(key) && !shownFile_ && preferred &&
      !QFileInfo::exists(aiPipeline_.resultFile(failure.webcam, *preferred, failure.monitor))) {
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
      status_ = prefix + shortenSentence(words, kMaxSentence - int(prefix.size() + suffix.size())) + suffix;
      statusDetail_ = prefix + detail + suffix;
      statusDetailFor_ = status_;
    }
  }
  // A refresh that started this node left no timer pending. When the node no longer belongs
  // to the current selection and monitor, nothing else would re-arm the cycle.
  if (!isCurrentKey(key)) ensureRefreshPending();
  if (isCurrentKey(key)) notifyListeners();
}

// ---- Switches ----------------------------------------------------------------------------

void AppState::setAiUpsample(bool on) {
  if (on == upsampleOn_) return;
  upsampleOn_ = on;
  if (on) aspectFillOn_ = true;
  saveState();
  reactToVariantChange();
}

void AppState::setAiAspectFill(bool on) {
  if (on == aspectFillOn_) return;
  if (!on && upsampleOn_) upsampleOn_ = false;
  aspectFillOn_ = on;
  saveState();
  reactToVariantChange();
}

void AppState::reactToVariantChange() {
  showCurrentPreview();
  notifyListeners();
  if (variantDebounce_) variantDebounce_->cancel();
  variantDebounce_.reset();
  // A burst of switch changes leads to one kickoff, after the last of them.
  if (upsampleOn_ || aspectFillOn_) {
    variantDebounce_ = Clock::instance().singleShot(kVariantDebounce, [this]() {
      variantDebounce_.reset();
      kickoffVariant();
    });
  }
  if (wallpaperMode_) {
    scheduleNextRefresh();
    startDetached(applyWallpaperReporting());
  }
}

QCoro::Task<> AppState::setAiWorkflow(WorkflowChoice choice) {
  if (choice == settings_.workflow) co_return;
  auto alive = aliveFlag();
  const AppSettings next = settings_.withWorkflow(choice);
  auto saving = next.save();
  co_await saving;
  if (!*alive) co_return;
  settings_ = next;
  // Runs under way keep the client they started with; the new one checks the server again.
  aiPipeline_.configure(settings_.comfyUiServerUrl, std::chrono::minutes(settings_.pollTimeout), settings_.workflow);
  notifyListeners();
}

QString AppState::statusPopupText() const {
  if (!statusDetail_.isEmpty() && statusDetailFor_ == status_) return statusDetail_;
  return status_;
}

// ---- What the home screen shows ----------------------------------------------------------

bool AppState::aiWorking() const { return currentGenKey().has_value(); }

bool AppState::upsampleWorking() const { return upsampleOn_ && currentGenKey().has_value(); }

bool AppState::aspectFillWorking() const { return aiRunning(nodeKey(AiVariant::fill)); }

std::optional<QString> AppState::upsampleError() const {
  if (!upsampleOn_) return std::nullopt;
  const AiJob* job = aiPipeline_.job(nodeKey(AiVariant::upsample));
  return job ? job->error : std::nullopt;
}

std::optional<QString> AppState::aspectFillError() const {
  if (!aspectFillOn_) return std::nullopt;
  const AiJob* job = aiPipeline_.job(nodeKey(AiVariant::fill));
  return job ? job->error : std::nullopt;
}

std::optional<int> AppState::aiQueuePosition() const {
  const auto key = currentGenKey();
  if (!key) return std::nullopt;
  return aiPipeline_.job(*key)->queuePosition;
}

std::optional<double> AppState::aiProgress() const {
  const auto key = currentGenKey();
  if (!key) return std::nullopt;
  return progressOf(*aiPipeline_.job(*key));
}

std::optional<QString> AppState::ringKey(AiVariant ring) const {
  const QString own = nodeKey(ring);
  if (aiRunning(own)) return own;
  if (ring == AiVariant::upsample && upsampleOn_ && aiRunning(nodeKey(AiVariant::fill)))
    return nodeKey(AiVariant::fill);
  return std::nullopt;
}

std::optional<int> AppState::aiQueuePosition(AiVariant ring) const {
  const auto key = ringKey(ring);
  if (!key) return std::nullopt;
  return aiPipeline_.job(*key)->queuePosition;
}

std::optional<double> AppState::aiProgress(AiVariant ring) const {
  const auto key = ringKey(ring);
  if (!key) return std::nullopt;
  return progressOf(*aiPipeline_.job(*key));
}

std::optional<double> AppState::progressOf(const AiJob& job) const {
  // The server's own step count wins over the estimate from remembered durations.
  if (job.liveProgress) return std::clamp(*job.liveProgress, 0.0, 1.0);
  auto expected = aiDurations_.find(job.variant);
  if (expected == aiDurations_.end()) return std::nullopt;
  const long long expectedMs = std::chrono::duration_cast<std::chrono::milliseconds>(expected->second).count();
  if (expectedMs <= 0) return std::nullopt;
  const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now() - job.startedAt).count();
  return std::clamp(double(elapsedMs) / double(expectedMs), 0.0, 0.95);
}

Duration AppState::combinedAiDuration() const {
  Duration total{0};
  if (aspectFillOn_) {
    auto it = aiDurations_.find(AiVariant::fill);
    total += it != aiDurations_.end() ? it->second : Duration(kDefaultFillDuration);
  }
  if (upsampleOn_) {
    auto it = aiDurations_.find(AiVariant::upsample);
    total += it != aiDurations_.end() ? it->second : Duration(kDefaultUpsampleDuration);
  }
  return total;
}

}  // namespace quorvel
