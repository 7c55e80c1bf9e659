// AI variant plan, generation pipeline, switches and progress.
#include <QFileInfo>

#include "app/models/ai_plan.h"
#include "app/providers/app_state.h"
#include "app/services/comfyui_service.h"
#include "app/services/plausible_analytics.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "app/utils/download_errors.h"
#include "imaging/errors.h"
#include "imaging/imaging.h"

namespace quorvel {

namespace {

constexpr std::chrono::seconds kVariantDebounce{5};
constexpr std::chrono::seconds kProgressTick{1};
constexpr std::chrono::seconds kDefaultFillDuration{180};
constexpr std::chrono::seconds kDefaultUpsampleDuration{1500};
// A webcam copy younger than this counts as this refresh's own picture.
constexpr std::chrono::milliseconds kJustFetched{10'000};

// A job is keyed by the place's address, never by its place in the list: adding or removing
// a place while a job runs must not hand the job to another place.
QString nodeKeyFor(const QString& uri, AiVariant variant, int monitor) {
  return aiVariantText(variant) + QLatin1Char(':') + QString::number(monitor) + QLatin1Char(':') + uri;
}

// The result file (under the extension of its format), or where the next one goes.
QString variantFileFor(const Webcam& webcam, AiVariant variant, int monitor) {
  return ComfyUiService::resultFile(AppPaths::join(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")),
                                                   webcam.fileName() + QLatin1Char('-') + aiVariantInfix(variant) +
                                                       QString::number(monitor) + QStringLiteral(".jpg")));
}

// Why a run failed, as a plain sentence: the ComfyUI client's own words, a download's cause,
// or any other failure's cause as every failure text says it.
QString aiFailureWords(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ComfyUiError& e) {
    return e.sentence();
  } catch (const DownloadError& e) {
    return QStringLiteral("the webcam picture could not be downloaded: ") + downloadFailureWords(e.failure());
  } catch (...) {
  }
  return errorText(failure);
}

// The full text behind the sentence: the server's raw answer, or the address of a download.
QString aiFailureDetail(const std::exception_ptr& failure, const QString& words) {
  try {
    std::rethrow_exception(failure);
  } catch (const ComfyUiError& e) {
    return e.detail();
  } catch (const DownloadError& e) {
    return words + QStringLiteral(" (") + e.uri() + QLatin1Char(')');
  } catch (...) {
  }
  return words;
}

}  // namespace

// ---- Plan --------------------------------------------------------------------------------

std::optional<AiVariant> AppState::preferredVariant() const {
  if (upsampleOn) return AiVariant::upsample;
  if (aspectFillOn) return AiVariant::fill;
  return std::nullopt;
}

QString AppState::nodeKey(AiVariant variant) const {
  const auto webcam = selected();
  return nodeKeyFor(webcam ? webcam->uri : QString(), variant, monitorIndex);
}

bool AppState::isCurrentKey(const QString& key) const {
  if (!selected()) return false;
  for (AiVariant v : kAiVariants)
    if (key == nodeKey(v)) return true;
  return false;
}

std::optional<QString> AppState::currentGenKey() const {
  for (const QString& key : aiJobs.keys())
    if (aiRunning(key) && isCurrentKey(key)) return key;
  return std::nullopt;
}

bool AppState::aiRunning(const QString& key) const {
  const AiJob* job = aiJobs.find(key);
  return job && job->running;
}

QStringList AppState::runningAiKeys() const {
  QStringList keys;
  for (const QString& key : aiJobs.keys())
    if (aiRunning(key)) keys << key;
  return keys;
}

QString AppState::variantFile(const Webcam& webcam, AiVariant variant) const {
  return variantFileFor(webcam, variant, monitorIndex);
}

void AppState::kickoffVariant() {
  if (const auto webcam = selected()) kickoffVariantFor(*webcam);
}

void AppState::kickoffVariantFor(const Webcam& webcam) {
  const auto preferred = preferredVariant();
  if (!preferred) return;
  std::map<AiVariant, bool> existing, running;
  for (AiVariant v : kAiVariants) {
    existing[v] = QFileInfo::exists(variantFileFor(webcam, v, monitorIndex));
    running[v] = aiRunning(nodeKeyFor(webcam.uri, v, monitorIndex));
  }
  for (AiVariant v : AiPlan::startNodes(existing, running, *preferred)) startNodeFor(webcam, v, monitorIndex);
}

void AppState::startNode(const Webcam& webcam, AiVariant variant) { startNodeFor(webcam, variant, monitorIndex); }

// A node's key, input and output all belong to one webcam and one monitor, so a chained
// upsample stays with its fill even when the user has moved on meanwhile.
void AppState::startNodeFor(const Webcam& webcam, AiVariant variant, int monitor) {
  const QString key = nodeKeyFor(webcam.uri, variant, monitor);
  if (aiRunning(key)) return;
  PlausibleAnalytics::instance().event(QStringLiteral("ai_") + aiVariantName(variant));  // not awaited
  const QString output = variantFileFor(webcam, variant, monitor);
  // In flight before the task begins (a task may run to its end before startDetached
  // returns), and last in start order: a new record, the last run's error gone.
  aiJobs.remove(key);
  aiJobs.insert(key, AiJob{variant, webcam.uri, monitor, true, Clock::instance().now(), {}, {}, {}});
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
  notifyListeners();
  startDetached(runGeneration(key, webcam, variant, output, monitor));
}

QCoro::Task<> AppState::runGeneration(QString key, Webcam webcam, AiVariant variant, QString output, int monitor) {
  auto alive = alive_;
  const QString name = aiVariantName(variant);
  const QString label = webcam.label();
  std::exception_ptr failure;
  try {
    QString input;
    if (variant == AiVariant::upsample) {
      input = variantFileFor(webcam, AiVariant::fill, monitor);
    } else {
      // A copy fetched moments ago (the plain picture put up just before this run) is this
      // refresh's picture: it is not downloaded twice.
      const QFileInfo cached(ImageCache::fileFor(webcam));
      const auto age = std::chrono::milliseconds(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count() -
          cached.lastModified().toMSecsSinceEpoch());
      const bool justFetched = cached.exists() && age > -kJustFetched && age < kJustFetched;
      auto downloading = imageCache.getOrDownload(webcam, !justFetched);
      input = co_await downloading;
      if (!*alive) co_return;
    }
    if (!QFileInfo::exists(input))
      throw StateError(QStringLiteral("AI ") + name + QStringLiteral(" input missing: ") + input);
    auto reading = ImageSizeReader::tryReadSize(input);
    const auto inputSize = co_await reading;
    if (!*alive) co_return;
    const QSizeF monitorSize =
        monitors.value(monitor, monitors.value(monitorIndex, QSizeF(kFallbackMonitorWidth, kFallbackMonitorHeight)));
    const AiTargetSize size = aiTargetSize(monitorSize, inputSize, variant);
    // The results' folder is ours: a link planted in its place is refused, never followed.
    ensureOwnDirectory(QFileInfo(output).absolutePath(), /*refuseLink=*/true);
    // The run keeps the client it started with, even when the server URL changes meanwhile.
    const std::shared_ptr<ComfyUiService> service = comfyService;
    if (!service) throw StateError(QStringLiteral("AI not configured"));

    ComfyUiService::RunOptions options;
    options.upsample = variant == AiVariant::upsample;
    if (variant == AiVariant::fill) {
      const OutpaintPads pads = outpaintPads(inputSize, size);
      options.innerWidth = pads.innerWidth;
      options.innerHeight = pads.innerHeight;
      options.padLeft = pads.left;
      options.padTop = pads.top;
      options.padRight = pads.right;
      options.padBottom = pads.bottom;
    }
    options.onProgress = [this, alive, key](double fraction) {
      if (!*alive || !aiRunning(key)) return;
      aiJobs.find(key)->liveProgress = fraction;
      if (isCurrentKey(key)) notifyListeners();
    };

    const auto started = Clock::instance().steadyNow();
    // Every task is held in a variable and awaited by name: g++ 12 destroys non-trivial
    // temporaries of a co_await expression twice when the awaited work fails.
    std::function<void(int)> onQueuePosition = [this, alive, key](int position) {
      if (!*alive) return;
      if (AiJob* job = aiJobs.find(key)) job->queuePosition = position;
      if (isCurrentKey(key)) notifyListeners();
    };
    auto generating = service->generate(input, aiPrefixFor(webcam), size.width, size.height, aiSeedFor(webcam), output,
                                        std::move(onQueuePosition), std::move(options));
    const QString made = co_await generating;
    if (!*alive) co_return;
    const auto elapsed = std::chrono::duration_cast<Duration>(Clock::instance().steadyNow() - started);
    if (elapsed >= std::chrono::milliseconds(1)) {
      aiDurations[variant] = elapsed;
      saveState();
    }

    const bool chain = variant == AiVariant::fill && preferredVariant() == AiVariant::upsample;
    if (chain) startNodeFor(webcam, AiVariant::upsample, monitor);

    if (isCurrentKey(key)) {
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
               webcams.value(*shownIndex).uri == webcam.uri && monitor == monitorIndex &&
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
  const QString prefix = QStringLiteral("AI ") + name + QStringLiteral(" failed: ");
  QString words, detail;
  if (failure) {
    words = aiFailureWords(failure);
    // The whole story, the server's raw answer included, goes to the status line's popup.
    detail = aiFailureDetail(failure, words);
  }
  // The run has ended: a good one leaves nothing to show; a failed one its reason, short
  // enough for the switch and for the status, prefix and all.
  const QString error = shortenSentence(words, kMaxSentence - int(prefix.size()));
  if (!failure)
    aiJobs.remove(key);
  else
    aiJobs.insert(key, AiJob{variant, webcam.uri, monitor, false, {}, {}, {}, error});
  if (failure) {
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
        !QFileInfo::exists(variantFileFor(webcam, *preferred, monitor))) {
      bool plainShown = false;
      try {
        auto showing = showPlainPicture(webcam, false);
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
  comfyService = std::make_shared<ComfyUiService>(settings.comfyUiServerUrl, std::chrono::minutes(settings.pollTimeout),
                                                  settings.workflow);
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
  const AiJob* job = aiJobs.find(nodeKey(AiVariant::upsample));
  return job ? job->error : std::nullopt;
}

std::optional<QString> AppState::aspectFillError() const {
  if (!aspectFillOn) return std::nullopt;
  const AiJob* job = aiJobs.find(nodeKey(AiVariant::fill));
  return job ? job->error : std::nullopt;
}

std::optional<int> AppState::aiQueuePosition() const {
  const auto key = currentGenKey();
  if (!key) return std::nullopt;
  return aiJobs.find(*key)->queuePosition;
}

std::optional<double> AppState::aiProgress() const {
  const auto key = currentGenKey();
  if (!key) return std::nullopt;
  const AiJob& job = *aiJobs.find(*key);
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
