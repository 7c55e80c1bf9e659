#include "app/ai/pipeline.h"

#include <QFileInfo>

#include "app/ai/comfyui/client.h"
#include "app/ai/plan.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "app/utils/download_errors.h"
#include "imaging/errors.h"
#include "imaging/imaging.h"

namespace quorvel::ai {

namespace {

// Why a run failed, as a plain sentence: the ComfyUI client's own words, a download's cause,
// or any other failure's cause as every failure text says it.
QString failureWords(const std::exception_ptr& failure) {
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
QString failureDetail(const std::exception_ptr& failure, const QString& words) {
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

QString jobKey(const QString& uri, AiVariant variant, int monitor) {
  return aiVariantText(variant) + QLatin1Char(':') + QString::number(monitor) + QLatin1Char(':') + uri;
}

QString Pipeline::failurePrefix(AiVariant variant) {
  return QStringLiteral("AI ") + aiVariantName(variant) + QStringLiteral(" failed: ");
}

Pipeline::Pipeline(QString resultsDir) : resultsDir_(std::move(resultsDir)) {}

Pipeline::~Pipeline() { *alive_ = false; }

void Pipeline::configure(const QString& baseUrl, Duration pollTimeout, const WorkflowChoice& workflow) {
  // Runs under way keep the client they started with; the new one checks the server again.
  client_ = std::make_shared<ComfyUiService>(baseUrl, pollTimeout, workflow);
}

QString Pipeline::serverUrl() const { return client_ ? client_->baseUrl : QString(); }

WorkflowChoice Pipeline::workflow() const { return client_ ? client_->workflow : WorkflowChoice{}; }

QString Pipeline::resultFile(const Webcam& webcam, AiVariant variant, int monitor) const {
  const QString dir = resultsDir_.isEmpty() ? AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")) : resultsDir_;
  return ComfyUiService::resultFile(AppPaths::join(dir, webcam.fileName() + QLatin1Char('-') + aiVariantInfix(variant) +
                                                            QString::number(monitor) + QStringLiteral(".jpg")));
}

std::vector<AiVariant> Pipeline::toStart(const Webcam& webcam, AiVariant target, int monitor) const {
  std::map<AiVariant, bool> existing, runningNow;
  for (AiVariant v : kAiVariants) {
    existing[v] = QFileInfo::exists(resultFile(webcam, v, monitor));
    runningNow[v] = running(jobKey(webcam.uri, v, monitor));
  }
  return AiPlan::startNodes(existing, runningNow, target);
}

bool Pipeline::running(const QString& key) const {
  const Job* record = jobs_.find(key);
  return record && record->running;
}

QStringList Pipeline::runningKeys() const {
  QStringList keys;
  for (const QString& key : jobs_.keys())
    if (running(key)) keys << key;
  return keys;
}

void Pipeline::setJob(const QString& key, Job job) { jobs_.insert(key, std::move(job)); }

bool Pipeline::start(Request request) {
  const QString key = jobKey(request.webcam.uri, request.variant, request.monitor);
  if (running(key)) return false;
  const QString output = resultFile(request.webcam, request.variant, request.monitor);
  // In flight before the task begins (a task may run to its end before startDetached
  // returns), and last in start order: a new record, the last run's error gone.
  jobs_.remove(key);
  jobs_.insert(
      key, Job{request.variant, request.webcam.uri, request.monitor, true, Clock::instance().now(), {}, {}, {}, {}});
  Q_EMIT started(key);
  startDetached(run(key, std::move(request), output, client_));
  return true;
}

QCoro::Task<> Pipeline::run(QString key, Request request, QString output, std::shared_ptr<ComfyUiService> client) {
  auto alive = alive_;
  const AiVariant variant = request.variant;
  const QString name = aiVariantName(variant);
  std::exception_ptr failure;
  QString made;
  Duration elapsed{0};
  try {
    QString input = request.input;
    if (input.isEmpty() && request.fetchInput) {
      auto fetching = request.fetchInput();
      input = co_await fetching;
      if (!*alive) co_return;
    }
    if (!QFileInfo::exists(input))
      throw StateError(QStringLiteral("AI ") + name + QStringLiteral(" input missing: ") + input);
    auto reading = ImageSizeReader::tryReadSize(input);
    const auto inputSize = co_await reading;
    if (!*alive) co_return;
    const AiTargetSize size = aiTargetSize(request.monitorSize, inputSize, variant);
    // The results' folder is ours: a link planted in its place is refused, never followed.
    ensureOwnDirectory(QFileInfo(output).absolutePath(), /*refuseLink=*/true);
    if (!client) throw StateError(QStringLiteral("AI not configured"));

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
    // The job record is the one place progress and queue position go: the rings read it.
    options.onProgress = [this, alive, key](double fraction) {
      if (!*alive || !running(key)) return;
      jobs_.find(key)->liveProgress = fraction;
      Q_EMIT jobChanged(key);
    };
    std::function<void(int)> onQueuePosition = [this, alive, key](int position) {
      if (!*alive) return;
      if (Job* job = jobs_.find(key)) job->queuePosition = position;
      Q_EMIT jobChanged(key);
    };

    const auto started = Clock::instance().steadyNow();
    // Every task is held in a variable and awaited by name: g++ 12 destroys non-trivial
    // temporaries of a co_await expression twice when the awaited work fails.
    auto generating =
        client->generate(input, aiPrefixFor(request.webcam), size.width, size.height, aiSeedFor(request.webcam), output,
                         std::move(onQueuePosition), std::move(options));
    made = co_await generating;
    if (!*alive) co_return;
    elapsed = std::chrono::duration_cast<Duration>(Clock::instance().steadyNow() - started);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (!failure) {
    jobs_.remove(key);
    Q_EMIT finished(Result{key, request.webcam, variant, request.monitor, made, elapsed});
    co_return;
  }
  Q_EMIT failed(recordFailure(key, request.webcam, variant, request.monitor, failure));
}

Failure Pipeline::recordFailure(const QString& key, const Webcam& webcam, AiVariant variant, int monitor,
                                const std::exception_ptr& failure) {
  const QString words = failureWords(failure);
  // The whole story, the server's raw answer included, goes to the status line's popup.
  const QString detail = failureDetail(failure, words);
  // A failed run leaves its reason, short enough for the switch and for the status, prefix
  // and all.
  const QString error = shortenSentence(words, kMaxSentence - int(failurePrefix(variant).size()));
  jobs_.insert(key, Job{variant, webcam.uri, monitor, false, {}, {}, {}, error, detail});
  return Failure{key, webcam, variant, monitor, words, detail};
}

}  // namespace quorvel::ai
