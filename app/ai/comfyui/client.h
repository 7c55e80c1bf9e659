#pragma once
// The app's client of a ComfyUI server: a connection probe for the settings screen, and one
// complete image-to-image run (upload, fill the workflow template, queue, wait, download).
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/ai/workflow.h"
#include "app/platform/clock.h"

namespace quorvel {

class ComfyUiProgress;

// A request that never got an HTTP answer (refused, reset, unknown host, aborted).
class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const QString& description);
};

// What one run needs besides the fixed values: which graph of the core workflow, where the
// picture sits in the frame, and who hears the live step progress (0..1).
struct ComfyRunOptions {
  bool upsample = false;
  std::optional<int> innerWidth, innerHeight;  // none: the whole frame
  int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
  std::function<void(double)> onProgress;
};

class ComfyUiService {
 public:
  using Json = nlohmann::ordered_json;
  // Replacement values for the template, in substitution order (graph.h).
  using Replacements = std::vector<std::pair<QString, Json>>;

  static constexpr const char* kClientId = "quorvel-wallpaper";
  static constexpr const char* kPrompt =
      "enhance this photograph, sharp natural detail, extend the scene seamlessly to fill the entire frame, "
      "no text, no watermark";
  static constexpr std::chrono::seconds kProbeTimeout{4};
  static constexpr std::chrono::seconds kPollRequestTimeout{10};
  static constexpr std::chrono::seconds kPollPause{2};
  // How long a run waits for the progress socket to open before it queues without it.
  static constexpr std::chrono::seconds kSocketSettleLimit{3};

  using RunOptions = ComfyRunOptions;

  // The address is normalised (normalizedUrl) however it came: typed, or read from settings.
  ComfyUiService(const QString& baseUrl, Duration pollTimeout, WorkflowChoice workflow = {});

  const QString baseUrl;
  const Duration pollTimeout;
  const WorkflowChoice workflow;
  // The template after its first successful load.
  std::optional<Json> workflowCache;

  // A short text for the user, or none when the server cannot be reached. Never fails.
  // An address as typed, made one the client can use: trimmed, no trailing slashes, http:// when
  // it names no scheme. Empty stays empty.
  static QString normalizedUrl(const QString& url);
  static QCoro::Task<std::optional<QString>> testConnection(QString url);

  // One run; returns the result file: `output` under the extension of the result's format
  // (see resultFile), written with the server's bytes. Fails with StateError,
  // TimeoutError, NetworkError or the JSON parser's error.
  // Before its first run a client checks once that the server can run its workflow
  // (ComfyUiError with the short reason when it cannot). Failures of the server come as
  // ComfyUiError sentences; a request without an answer as "ComfyUI is not reachable at …".
  QCoro::Task<QString> generate(QString input, QString prefix, int width, int height, qint64 seed, QString output,
                                std::function<void(int)> onQueuePosition, RunOptions options = {});

  using ServerCheck = quorvel::ServerCheck;
  static QCoro::Task<ServerCheck> checkServer(QString url, WorkflowChoice workflow);

  // "/object_info" of a server: the answer, or none when the server has none (404: older
  // servers and proxies) — then there is nothing to check against. Fails with NetworkError,
  // TimeoutError, or FormatError for a body past its cap or not readable JSON.
  static QCoro::Task<std::optional<Json>> fetchObjectInfo(QString baseUrl);
  static constexpr qint64 kObjectInfoCap = 32LL * 1024 * 1024;
  static constexpr std::chrono::seconds kObjectInfoTimeout{30};
  // The graphs the workflow choice runs (fill first; the core workflow also has its upsample),
  // with the checkpoint already in place. Fails with FormatError in words.
  static std::vector<Json> workflowGraphs(const WorkflowChoice& workflow);

  // A result is kept under the extension of its format, ".png" or ".jpg" (another format is
  // made a JPEG once). The result at `path` under either extension, the newer when both are
  // there (a write cut short); `path` itself when neither is.
  static constexpr const char* kResultExtensions[] = {".png", ".jpg"};
  static QString resultFile(const QString& path);

  // The first output image of a finished run.
  struct Output {
    QString fileName;
    QString subfolder;
    QString type;
  };
  // Readers of the server's answer bodies (answers.cpp); each fails as its step does.
  // The probe's text for a "/system_stats" body; throws when the body is not as expected.
  static QString describeSystemStats(const QByteArray& body);
  // "name" of an "/upload/image" answer.
  static QString readStoredName(const QByteArray& body);
  // "prompt_id" of a "/prompt" answer.
  static QString readPromptId(const QByteArray& body);
  // A "/history/" answer: the output when the run finished, none while it has not; throws
  // StateError for a run that failed or has no image, and the parse errors otherwise.
  // `absent` (when given) is set when the answer has no entry for the prompt at all.
  static std::optional<Output> readHistory(const QByteArray& body, const QString& promptId, bool* absent = nullptr);
  // The place in line from a "/queue" answer; 0 for running, unknown or unreadable.
  static int readQueuePosition(const QByteArray& body, const QString& promptId);
  // As readQueuePosition, none when the queue lists the prompt nowhere (or cannot be read).
  static std::optional<int> readQueuePlace(const QByteArray& body, const QString& promptId);

 private:
  friend class ComfyUiServiceTestPeer;

  QCoro::Task<QString> upload(QString input);
  QCoro::Task<Json> loadWorkflow();
  QCoro::Task<Json> loadGraph(bool upsample);
  QCoro::Task<> ensureReady();
  QCoro::Task<QString> runSteps(QString input, QString prefix, int width, int height, qint64 seed, QString output,
                                std::function<void(int)> onQueuePosition, RunOptions options);
  QCoro::Task<QString> queue(Json graph, QString clientId = QString::fromLatin1(kClientId));
  // `progress`: the run's websocket, when open: a poll comes at once when it says the run ended.
  QCoro::Task<Output> waitForOutput(QString promptId, std::function<void(int)> onQueuePosition,
                                    ComfyUiProgress* progress = nullptr);
  struct HistoryPoll {
    std::optional<Output> output;
    bool absent = false;  // the server answered and knows nothing of the prompt
    // Why the poll got no usable answer (no connection, no answer in time, an error status).
    std::optional<QString> failure;
  };
  QCoro::Task<HistoryPoll> pollHistory(QString promptId);
  struct QueuePlace {
    int position = 0;
    bool listed = false;    // the prompt is running or pending
    bool answered = false;  // the queue could be read
  };
  QCoro::Task<QueuePlace> queuePlace(QString promptId);
  QCoro::Task<int> queuePosition(QString promptId);

  bool readyChecked_ = false;
  std::map<bool, Json> graphCache_;  // core workflow graphs by `upsample`
  QCoro::Task<QString> download(Output out, QString output);
};

}  // namespace quorvel
