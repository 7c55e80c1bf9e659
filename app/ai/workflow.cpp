/*
 * Turns a workflow setting into a choice, checks workflow files before use, compares a workflow
 * graph with what a server offers, and words the server's failures. A file goes through
 * readWorkflowFile for its size and kind, then through checkWorkflowText for its structure, and
 * comes back as a parsed graph. compareWithServer sets such a graph against the server's node
 * descriptions and fills a WorkflowGaps, which then words itself in full or for one line. Failures
 * become a ComfyUiError with a shortened sentence for display and a longer detail behind it. The
 * functions share no state beyond constant patterns.
 */
#include "app/ai/workflow.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "app/utils/app_file_reader.h"
#include "app/utils/json.h"
#include "imaging/errors.h"

namespace quorvel {

namespace {

// Matches lower-case names in single or double braces anywhere in a text, such as {input_image} or
// {{input_image}}. A value holding one is not final yet, so compareWithServer does not hold it
// against the server's choices.
const QRegularExpression& placeholderPattern() {
  static const QRegularExpression re(QStringLiteral(R"(\{\{?[a-z_]+\}?\})"));
  return re;
}

bool looksLikeModelFile(const QString& value) {
  static const QRegularExpression re(QStringLiteral(R"(\.(safetensors|ckpt|pt|pth|bin|gguf|sft|onnx)$)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re.match(value).hasMatch();
}

// Lets the error builders take a field of whatever type the server sent: null, which also stands
// in for an absent field, becomes empty text, and a number or object becomes its JSON form.
QString text(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_null()) return QString();
  return QString::fromStdString(value.dump());
}

// Trimming comes first so that leading blank lines do not count as the first line: "\n\nout of
// memory\ntrace" gives "out of memory".
QString firstLine(const QString& s) {
  const QString trimmed = s.trimmed();
  const qsizetype nl = trimmed.indexOf(QLatin1Char('\n'));
  return (nl < 0 ? trimmed : trimmed.left(nl)).trimmed();
}

// Server messages get joined to more text with a colon or brackets, where a full stop would end
// the sentence too early.
QString withoutFinalStop(QString s) {
  s = s.trimmed();
  while (s.endsWith(QLatin1Char('.'))) s.chop(1);
  return s;
}

// The choice list of one input in one node class's description, if it has one: the first
// element of the input's description is then a list of texts.
std::optional<QStringList> choicesIn(const Json& classInfo, const std::string& input) {
  // Callers must tell two answers apart: nullopt means there is no list to check against, while an
  // empty list means that no value is accepted.
  if (!classInfo.is_object()) return std::nullopt;
  auto inputs = classInfo.find("input");
  if (inputs == classInfo.end() || !inputs->is_object()) return std::nullopt;
  for (const char* group : {"required", "optional"}) {
    auto g = inputs->find(group);
    if (g == inputs->end() || !g->is_object()) continue;
    auto described = g->find(input);
    if (described == g->end() || !described->is_array() || described->empty()) continue;
    // A description such as [["a.safetensors", "b.safetensors"], {}] holds its choices in the
    // first element and yields those two names.
    const Json& first = described->front();
    if (!first.is_array()) return std::nullopt;  // a type name such as "INT": no choices
    QStringList out;
    for (const Json& c : first)
      if (c.is_string()) out << QString::fromStdString(c.get<std::string>());
    return out;
  }
  return std::nullopt;
}

}  // namespace

// ---- Choice ------------------------------------------------------------------------------

QString WorkflowChoice::settingText() const {
  // For core, the text leaves out the checkpoint, so that has to be kept separately and handed
  // back to fromSetting to restore the same choice.
  switch (kind) {
    case Kind::builtIn:
      return QStringLiteral("builtin");
    case Kind::core:
      return QStringLiteral("core");
    case Kind::file:
      return path;
  }
  return QStringLiteral("builtin");
}

// Whatever is not empty, "builtin" or "core" is taken as a file path. The comparison is
// case-sensitive, so "Core" is a path too. Whether the file exists comes out later, in
// readWorkflowFile.
WorkflowChoice WorkflowChoice::fromSetting(const QString& setting, const QString& checkpoint) {
  const QString t = setting.trimmed();
  if (t.isEmpty() || t == QLatin1String("builtin")) return {};
  if (t == QLatin1String("core")) return {Kind::core, checkpoint.trimmed(), QString()};
  return {Kind::file, QString(), t};
}

// ---- Sentences ---------------------------------------------------------------------------

ComfyUiError::ComfyUiError(const QString& sentence, const QString& detail)
    : std::runtime_error(shortenSentence(sentence).toStdString()), detail_(detail.isEmpty() ? sentence : detail) {}

// The limit counts UTF-16 units and includes the ellipsis: with a limit of 10, twelve letters
// become nine and "…", while exactly ten stay as they are. Later lines are dropped without an
// ellipsis.
QString shortenSentence(const QString& s, int limit) {
  QString line = firstLine(s);
  if (line.size() <= limit) return line;
  line.truncate(limit - 1);
  // Never end inside a surrogate pair.
  if (!line.isEmpty() && line.back().isHighSurrogate()) line.chop(1);
  return line.trimmed() + QStringLiteral("…");
}

QString durationInWords(std::chrono::microseconds span) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  // Whole minutes in minutes; other spans under two minutes in seconds, so that "90 seconds"
  // does not read "2 minutes".
  const bool inSeconds = seconds < 60 || (seconds < 120 && seconds % 60 != 0);
  // Adding 30 rounds to the nearest minute, halves upwards: 149 seconds give 2 minutes and 150
  // give 3. A span of exactly 60 seconds reads "1 minute".
  const long long n = inSeconds ? seconds : (seconds + 30) / 60;
  return QString::number(n) + QLatin1Char(' ') +
         QString::fromLatin1(inSeconds ? (n == 1 ? "second" : "seconds") : (n == 1 ? "minute" : "minutes"));
}

// Builds the sentence from the general error first and then the first usable node error, for
// example "Prompt outputs failed validation: KSampler: Value not in list (sampler_name: 'x')". The
// body may be anything, so each level's type is tested before it is read, and the untouched body
// goes into the detail.
ComfyUiError refusalError(int status, const QByteArray& body) {
  const QString raw = QStringLiteral("ComfyUI queue failed: ") + QString::number(status) + QStringLiteral(" - ") +
                      QString::fromUtf8(body);
  const auto root = tryParseJson(std::string_view(body.constData(), size_t(body.size())));
  QString sentence;
  if (root && root->is_object()) {
    const auto error = root->find("error");
    if (error != root->end() && error->is_object()) {
      sentence = withoutFinalStop(text(error->value("message", Json())));
      const QString details = text(error->value("details", Json())).trimmed();
      // Details that merely name a node are reworded: "Node ID '#12'" becomes "(node #12)". Other
      // details are added by their first line, unless they just repeat the message.
      static const QRegularExpression nodeId(QStringLiteral(R"(^Node ID '#?([^']+)'$)"));
      if (const auto m = nodeId.match(details); m.hasMatch())
        sentence += QStringLiteral(" (node #") + m.captured(1) + QLatin1Char(')');
      else if (!details.isEmpty() && details != sentence)
        sentence += QStringLiteral(" (") + firstLine(details) + QLatin1Char(')');
    } else if (error != root->end() && error->is_string()) {
      sentence = withoutFinalStop(text(*error));
    }
    // Validation failures name the node and what is wrong with it.
    const auto nodes = root->find("node_errors");
    if (nodes != root->end() && nodes->is_object()) {
      for (const auto& [id, node] : nodes->items()) {
        if (!node.is_object()) continue;
        const auto errors = node.find("errors");
        if (errors == node.end() || !errors->is_array() || errors->empty() || !errors->front().is_object()) continue;
        const Json& first = errors->front();
        // The node's id stands in when it has no class name, so the reader can still find the
        // node.
        QString part = text(node.value("class_type", Json(id)));
        part += QStringLiteral(": ") + withoutFinalStop(text(first.value("message", Json())));
        const QString details = firstLine(text(first.value("details", Json())));
        if (!details.isEmpty()) part += QStringLiteral(" (") + details + QLatin1Char(')');
        sentence = sentence.isEmpty() ? part : sentence + QStringLiteral(": ") + part;
        // One node is enough for a sentence that gets shortened anyway; the others remain in the
        // raw detail.
        break;
      }
    }
  }
  // Reached when the body is not JSON or holds no usable message, so that the status code at least
  // is shown.
  if (sentence.isEmpty()) sentence = QStringLiteral("HTTP ") + QString::number(status);
  return ComfyUiError(QStringLiteral("ComfyUI refused the workflow: ") + sentence, raw);
}

ComfyUiError executionError(const QString& nodeType, const QString& message, const QString& detail) {
  QString sentence = QStringLiteral("ComfyUI failed in ") + (nodeType.isEmpty() ? QStringLiteral("a node") : nodeType);
  // Messages can run over several lines, so just the first goes into the sentence. If the detail
  // is empty, ComfyUiError uses this sentence, unshortened, in its place.
  const QString line = firstLine(message);
  if (!line.isEmpty()) sentence += QStringLiteral(": ") + line;
  return ComfyUiError(sentence, detail);
}

// The cause goes into the detail alone, which keeps the sentence short and the address in view.
ComfyUiError unreachableError(const QString& baseUrl, const QString& cause) {
  return ComfyUiError(QStringLiteral("ComfyUI is not reachable at ") + baseUrl,
                      QStringLiteral("ComfyUI is not reachable at ") + baseUrl + QStringLiteral(": ") + cause);
}

// ---- Readiness ---------------------------------------------------------------------------

QString WorkflowGaps::fullText() const {
  if (ready()) return QStringLiteral("Ready for AI fill and upsample");
  QStringList parts;
  if (!missingNodes.isEmpty()) parts << QStringLiteral("missing nodes ") + missingNodes.join(QStringLiteral(", "));
  if (!missingModels.isEmpty()) parts << QStringLiteral("missing models ") + missingModels.join(QStringLiteral(", "));
  if (!unsupportedValues.isEmpty())
    parts << QStringLiteral("unsupported values ") + unsupportedValues.join(QStringLiteral(", "));
  return QStringLiteral("This server cannot run the AI workflow: ") + parts.join(QStringLiteral("; "));
}

QString WorkflowGaps::shortText() const {
  if (ready()) return fullText();
  // The first gap by name, so that a user has something to search for; the rest counted.
  auto count = [](qsizetype n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
  };
  struct Kind {
    const QStringList& names;
    const char* one;
    const char* many;
  };
  const Kind kinds[] = {{missingNodes, "node", "nodes"},
                        {missingModels, "model", "models"},
                        {unsupportedValues, "unsupported value", "unsupported values"}};
  QString first, firstRest;
  QStringList counts;
  for (const Kind& kind : kinds) {
    if (kind.names.isEmpty()) continue;
    // The first kind with gaps supplies the name, and later kinds are reduced to counts. Three
    // nodes and two models read "Server lacks A and 2 more nodes, 2 models"; a single node reads
    // "A (node)".
    if (first.isEmpty()) {
      first = kind.names.first();
      firstRest = kind.names.size() == 1 ? QStringLiteral(" (%1)").arg(QString::fromLatin1(kind.one))
                                         : QStringLiteral(" and %1 more %2")
                                               .arg(kind.names.size() - 1)
                                               .arg(QString::fromLatin1(kind.names.size() == 2 ? kind.one : kind.many));
    } else {
      counts << count(kind.names.size(), kind.one, kind.many);
    }
  }
  const QString head = QStringLiteral("Server lacks ");
  QString tail = firstRest;
  if (!counts.isEmpty()) tail += QStringLiteral(", ") + counts.join(QStringLiteral(", "));
  tail += QStringLiteral(" \u2014 details in Settings");
  // A name too long for the line is cut, never the counts or the pointer to the details.
  const int room = kMaxSentence - int(head.size() + tail.size());
  return head + shortenSentence(first, std::max(room, 8)) + tail;
}

WorkflowGaps compareWithServer(const Json& graph, const Json& objectInfo) {
  WorkflowGaps gaps;
  // Without two objects there is nothing to compare, and the gaps come back empty, just as for a
  // full match.
  if (!graph.is_object() || !objectInfo.is_object()) return gaps;
  QSet<QString> seenNodes, seenValues;
  for (const auto& [id, node] : graph.items()) {
    if (!node.is_object()) continue;
    const auto cls = node.find("class_type");
    if (cls == node.end() || !cls->is_string()) continue;
    const std::string className = cls->get<std::string>();
    const QString qClass = QString::fromStdString(className);
    const auto info = objectInfo.find(className);
    if (info == objectInfo.end()) {
      // A class used by several nodes is listed once. Its inputs are skipped, as the server has no
      // description to check them against.
      if (!seenNodes.contains(qClass)) gaps.missingNodes << qClass;
      seenNodes.insert(qClass);
      continue;
    }
    const auto inputs = node.find("inputs");
    if (inputs == node.end() || !inputs->is_object()) continue;
    for (const auto& [name, value] : inputs->items()) {
      // Numbers, switches and links to other nodes are not texts and are not compared with choice
      // lists.
      if (!value.is_string()) continue;
      const QString v = QString::fromStdString(value.get<std::string>());
      if (placeholderPattern().match(v).hasMatch()) continue;
      const auto choices = choicesIn(*info, name);
      if (!choices || choices->contains(v)) continue;
      // An input called something like ckpt_name counts as a model even without a known extension.
      // The exception is sampler_name, which picks a method: an unknown "euler" there becomes
      // "euler (KSampler.sampler_name)" among the unsupported values.
      const bool model = looksLikeModelFile(v) || (name.find("_name") != std::string::npos && name != "sampler_name");
      const QString entry = model ? v + QStringLiteral(" (") + qClass + QLatin1Char(')')
                                  : v + QStringLiteral(" (") + qClass + QLatin1Char('.') +
                                        QString::fromStdString(name) + QLatin1Char(')');
      // The class is part of the entry, so one model missing from two loader classes is listed for
      // each of them.
      if (seenValues.contains(entry)) continue;
      seenValues.insert(entry);
      (model ? gaps.missingModels : gaps.unsupportedValues) << entry;
    }
  }
  return gaps;
}

// An unknown class, an unknown input and an input without a choice list all give nullopt, so a
// caller cannot tell them apart.
std::optional<QStringList> serverChoices(const Json& objectInfo, const QString& nodeClass, const QString& input) {
  if (!objectInfo.is_object()) return std::nullopt;
  const auto info = objectInfo.find(nodeClass.toStdString());
  if (info == objectInfo.end()) return std::nullopt;
  return choicesIn(*info, input.toStdString());
}

// ---- Workflow files ----------------------------------------------------------------------

Json readWorkflowFile(const QString& path) {
  const QFileInfo info(path);
  // Existence is tested before the kind, because a missing path is not a regular file either and
  // would get the wrong message. A file of exactly kMaxWorkflowFileBytes still passes.
  if (!info.exists()) throw FormatError(QStringLiteral("The workflow file does not exist: ") + path);
  if (!info.isFile()) throw FormatError(QStringLiteral("The workflow file is not a regular file: ") + path);
  if (info.size() > kMaxWorkflowFileBytes)
    throw FormatError(QStringLiteral("The workflow file is too large (%1 MB; at most %2 MB)")
                          .arg(double(info.size()) / (1024 * 1024), 0, 'f', 1)
                          .arg(kMaxWorkflowFileBytes / (1024 * 1024)));
  // The same checks again on what is opened, without blocking: the name may have changed.
  const AppFileRead file = readAppFile(path, kMaxWorkflowFileBytes);
  if (!file.ok())
    throw FormatError(QStringLiteral("The workflow file cannot be read (") + file.why + QStringLiteral("): ") + path);
  return checkWorkflowText(file.bytes, path);
}

Json checkWorkflowText(const QByteArray& bytes, const QString& source) {
  Q_UNUSED(source);
  const std::string_view view(bytes.constData(), size_t(bytes.size()));
  // The depth is measured on the raw text, before a tree is built from it.
  if (!jsonDepthWithin(view)) throw FormatError(QStringLiteral("The workflow file is nested too deeply"));
  Json graph;
  try {
    graph = parseJson(view);
  } catch (const std::exception& e) {
    throw FormatError(QStringLiteral("The workflow file is not JSON: ") + shortenSentence(QString::fromUtf8(e.what())));
  }
  const QString apiFormat =
      QStringLiteral("The workflow file is not in ComfyUI's API format (save it with \"Export (API)\")");
  // The API format maps node ids straight to nodes. A top-level "nodes" key marks the editor's
  // ordinary save format, which cannot be queued as it stands.
  if (!graph.is_object() || graph.empty() || graph.contains("nodes")) throw FormatError(apiFormat);
  bool hasInput = false, hasOutput = false;
  for (const auto& [id, node] : graph.items()) {
    // The order matters: a key is looked up once the node is known to be an object, and its type
    // is read once the key is known to be there. One malformed entry refuses the whole file.
    if (!node.is_object() || !node.contains("class_type") || !node["class_type"].is_string() ||
        !node.contains("inputs") || !node["inputs"].is_object())
      throw FormatError(apiFormat);
    const QString cls = QString::fromStdString(node["class_type"].get<std::string>());
    // Custom save nodes vary in name, so both words may come in either order and case: "Image
    // Save" counts as an output, "SaveVideo" does not.
    if (cls == QLatin1String("PreviewImage") || (cls.contains(QLatin1String("Save"), Qt::CaseInsensitive) &&
                                                 cls.contains(QLatin1String("Image"), Qt::CaseInsensitive)))
      hasOutput = true;
    for (const auto& [name, value] : node["inputs"].items()) {
      if (!value.is_string()) continue;
      const std::string& v = value.get_ref<const std::string&>();
      // A substring search, so the double-braced form counts as well. A placeholder nested inside
      // a list or object does not.
      if (v.find("{input_image}") != std::string::npos) hasInput = true;
    }
  }
  // Both flags are judged after the loop, since the nodes may come in any order. A file lacking
  // both is told about the input first.
  if (!hasInput)
    throw FormatError(QStringLiteral(
        "The workflow file has no {input_image} placeholder: put it as the image of its LoadImage node"));
  if (!hasOutput) throw FormatError(QStringLiteral("The workflow file has no image output (a SaveImage node)"));
  return graph;
}

}  // namespace quorvel
