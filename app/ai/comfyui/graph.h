#pragma once
// The graphs a run sends: the workflow templates (built in, shipped beside the app, the
// core-node pair) and the placeholders ("{width}", "{{seed}}") filled in for each run.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace quorvel::comfyui {

using Json = nlohmann::ordered_json;
// Replacement values for a template's placeholders, in substitution order.
using Replacements = std::vector<std::pair<QString, Json>>;

// The shipped template, looked for beside the app and in the data folders.
inline constexpr const char* kTemplateRelativePath = "assets/workflows/i2i_qwen_image_2.1.json";

// The workflow built into the app: the same graph as the shipped template file.
const char* builtInTemplate();
// The core-node workflow's two graphs, with the placeholders of the built-in template plus
// "checkpoint", "inner_width", "inner_height" and "pad_left", "pad_top", "pad_right", "pad_bottom".
const char* coreFillTemplate();
const char* coreUpsampleTemplate();

// A template's graph; a FormatError in words ("… not valid JSON (source: …)") when the text
// is not a JSON object.
Json parseTemplate(const QByteArray& text, const QString& source);
// The built-in workflow's graph: the shipped template file when one is found (a broken one
// fails, it is not skipped), else the copy built in.
Json builtInGraph();

// `graph` with every "{key}" and "{{key}}" in its texts replaced; a text that then reads as
// a number becomes that number.
Json applyTemplate(const Json& graph, const Replacements& values);
// `text` escaped as inside a JSON string.
QString jsonEscape(const QString& text);

}  // namespace quorvel::comfyui
