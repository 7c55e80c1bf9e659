#pragma once
// What a workflow needs from a ComfyUI server and what the server offers, compared in one
// place; the server's refusals and failures turned into sentences a user can act on; and the
// checks a workflow file chosen by the user has to pass.
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel {

// Which graph the AI runs: the built-in template, the graph of ComfyUI's core nodes with the
// user's checkpoint, or an API-format file the user exported from ComfyUI.
struct WorkflowChoice {
  enum class Kind { builtIn, core, file };
  Kind kind = Kind::builtIn;
  QString checkpoint;  // core: the checkpoint file on the server
  QString path;        // file: where the exported graph lives

  // The text kept in settings.toml: "builtin", "core", or the file's path.
  QString settingText() const;
  static WorkflowChoice fromSetting(const QString& text, const QString& checkpoint);
  bool operator==(const WorkflowChoice&) const = default;
};

// A failure of a ComfyUI step worded for the user: `what()` is the sentence (at most
// kMaxSentence characters), `detail()` the whole story with the server's raw answer.
class ComfyUiError : public std::runtime_error {
 public:
  ComfyUiError(const QString& sentence, const QString& detail = QString());
  QString sentence() const { return QString::fromUtf8(what()); }
  QString detail() const { return detail_; }

 private:
  QString detail_;
};

inline constexpr int kMaxSentence = 160;

// A span of time as a sentence says it: "45 seconds", "1 minute", "60 minutes".
QString durationInWords(std::chrono::microseconds span);

// `text` cut to `limit` characters with "…" when longer; the first line only.
QString shortenSentence(const QString& text, int limit = kMaxSentence);

// What the server lacks to run a graph.
struct WorkflowGaps {
  QStringList missingNodes;       // node classes, in graph order, once each
  QStringList missingModels;      // "file (LoaderClass)"
  QStringList unsupportedValues;  // "value (Class.input)", choices that are not model files
  bool ready() const { return missingNodes.isEmpty() && missingModels.isEmpty() && unsupportedValues.isEmpty(); }
  // "Ready for AI fill and upsample", or "This server cannot run the AI workflow: …".
  QString fullText() const;
  // A line of at most kMaxSentence characters for the AI switch and the status.
  QString shortText() const;
};

// What "Test connection" shows: the server line, then whether the workflow can run there.
struct ServerCheck {
  std::optional<QString> connection;  // none: not reachable
  std::optional<WorkflowGaps> gaps;   // none: not checked (see `note`)
  std::optional<QString> note;        // why the workflow was not checked, in words
  QStringList checkpoints;            // the checkpoint files the server offers
  // Something answers HTTP at the address, but not as ComfyUI does (another web server).
  bool notComfyUi = false;
};

// Compares `graph` (API format) with an "/object_info" answer: every node class must exist,
// and every constant text input for which the server lists choices must be one of them.
// Texts that still hold a placeholder are filled per run and are not checked.
WorkflowGaps compareWithServer(const nlohmann::ordered_json& graph, const nlohmann::ordered_json& objectInfo);

// The choices the server lists for `input` of node class `nodeClass` (for example the
// checkpoint files of "CheckpointLoaderSimple"), or none when it lists none.
std::optional<QStringList> serverChoices(const nlohmann::ordered_json& objectInfo, const QString& nodeClass,
                                         const QString& input);

// The sentence for a "/prompt" refusal (status and body as the server sent them).
ComfyUiError refusalError(int status, const QByteArray& body);
// The sentence for an execution error: "ComfyUI failed in <class>: <first line>".
ComfyUiError executionError(const QString& nodeType, const QString& message, const QString& detail);
// The sentence for a request that got no HTTP answer.
ComfyUiError unreachableError(const QString& baseUrl, const QString& cause);

// A workflow file the user chose: the graph, or a FormatError in words saying what is wrong
// (too large, nested too deep, not JSON, not an API-format graph, no input placeholder, no
// image output).
inline constexpr qint64 kMaxWorkflowFileBytes = 4LL * 1024 * 1024;
nlohmann::ordered_json readWorkflowFile(const QString& path);
nlohmann::ordered_json checkWorkflowText(const QByteArray& text, const QString& source);

}  // namespace quorvel
