#pragma once
// The app's client of a ComfyUI server: a connection probe for the settings screen, and one
// complete image-to-image run (upload, fill the workflow template, queue, wait, download).
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/platform/clock.h"

namespace quorvel {

// A request that never got an HTTP answer (refused, reset, unknown host, aborted).
class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const QString& description);
};

class ComfyUiService {
 public:
  using Json = nlohmann::ordered_json;
  // Replacement values for the template, in substitution order.
  using Replacements = std::vector<std::pair<QString, Json>>;

  static constexpr const char* kTemplateRelativePath = "assets/workflows/i2i_qwen_image_2.1.json";
  static constexpr const char* kClientId = "quorvel-wallpaper";
  static constexpr const char* kPrompt =
      "enhance this photograph, sharp natural detail, extend the scene seamlessly to fill the entire frame, "
      "no text, no watermark";
  static constexpr std::chrono::seconds kProbeTimeout{4};
  static constexpr std::chrono::seconds kPollRequestTimeout{10};
  static constexpr std::chrono::seconds kPollPause{2};

  ComfyUiService(QString baseUrl, Duration pollTimeout);

  const QString baseUrl;
  const Duration pollTimeout;
  // The template after its first successful load.
  std::optional<Json> workflowCache;

  // A short text for the user, or none when the server cannot be reached. Never fails.
  static QCoro::Task<std::optional<QString>> testConnection(QString url);

  // One run; returns `output`, written with the server's bytes. Fails with StateError,
  // TimeoutError, NetworkError or the JSON parser's error.
  QCoro::Task<QString> generate(QString input, QString prefix, int width, int height, qint64 seed, QString output,
                                std::function<void(int)> onQueuePosition);

  // The workflow shipped inside the app, used when no template file is found.
  static const char* builtInTemplate();

  // The first output image of a finished run.
  struct Output {
    QString fileName;
    QString subfolder;
    QString type;
  };
  // Readers of the server's answer bodies (comfyui_answers.cpp); each fails as its step does.
  // The probe's text for a "/system_stats" body; throws when the body is not as expected.
  static QString describeSystemStats(const QByteArray& body);
  // "name" of an "/upload/image" answer.
  static QString readStoredName(const QByteArray& body);
  // "prompt_id" of a "/prompt" answer.
  static QString readPromptId(const QByteArray& body);
  // A "/history/" answer: the output when the run finished, none while it has not; throws
  // StateError for a run that failed or has no image, and the parse errors otherwise.
  static std::optional<Output> readHistory(const QByteArray& body, const QString& promptId);
  // The place in line from a "/queue" answer; 0 for running, unknown or unreadable.
  static int readQueuePosition(const QByteArray& body, const QString& promptId);

 private:
  friend class ComfyUiServiceTestPeer;

  QCoro::Task<QString> upload(QString input);
  QCoro::Task<Json> loadWorkflow();
  static Json applyTemplate(const Json& workflow, const Replacements& values);
  static QString jsonEscape(const QString& text);
  QCoro::Task<QString> queue(Json graph);
  QCoro::Task<Output> waitForOutput(QString promptId, std::function<void(int)> onQueuePosition);
  QCoro::Task<std::optional<Output>> pollHistory(QString promptId);
  QCoro::Task<int> queuePosition(QString promptId);
  QCoro::Task<QString> download(Output out, QString output);
};

}  // namespace quorvel
