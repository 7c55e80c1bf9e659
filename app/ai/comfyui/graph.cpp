/*
 * Turns workflow templates into the node graphs that a run sends. builtInGraph takes the text of
 * the shipped file or of the copy built in here, and parseTemplate lets only a JSON object
 * through. applyTemplate then copies a graph with its placeholders filled, leaving the graph it
 * was given untouched. The placeholders stand in quotes, so a template is valid JSON before it is
 * filled, and the number readers turn a filled text such as "1920" back into a number. Nothing is
 * kept between calls, so one parsed graph can be filled many times.
 */
#include "app/ai/comfyui/graph.h"

#include <QRegularExpression>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>

#include "app/services/webcam_service.h"
#include "app/utils/json.h"
#include "imaging/errors.h"

namespace quorvel::comfyui {

namespace {

// The workflow built into the app: the same graph as the shipped template file.
constexpr const char* kBuiltInTemplate = R"json({
  "461": {
    "inputs": {
      "filename_prefix": "{filename_prefix}",
      "format": "png",
      "format.bit_depth": "8-bit",
      "format.input_color_space": "sRGB",
      "images": [
        "459:457",
        0
      ]
    },
    "class_type": "SaveImageAdvanced"
  },
  "470": {
    "inputs": {
      "image": "{input_image}"
    },
    "class_type": "LoadImage"
  },
  "459:451": {
    "inputs": {
      "unet_name": "qwen_image_2.1_int8_convrot.safetensors",
      "weight_dtype": "default"
    },
    "class_type": "UNETLoader"
  },
  "459:453": {
    "inputs": {
      "clip_name": "qwen3vl_8b_int8_convrot.safetensors",
      "type": "qwen_image",
      "device": "default"
    },
    "class_type": "CLIPLoader"
  },
  "459:454": {
    "inputs": {
      "vae_name": "qwen_image_2.1_vae_bf16.safetensors"
    },
    "class_type": "VAELoader"
  },
  "459:456": {
    "inputs": {
      "width": "{width}",
      "height": "{height}",
      "batch_size": 1
    },
    "class_type": "EmptyLatentImage"
  },
  "459:457": {
    "inputs": {
      "samples": [
        "459:458",
        0
      ],
      "vae": [
        "459:454",
        0
      ]
    },
    "class_type": "VAEDecode"
  },
  "459:458": {
    "inputs": {
      "seed": "{seed}",
      "steps": 25,
      "cfg": 1,
      "sampler_name": "euler",
      "scheduler": "simple",
      "denoise": 1,
      "model": [
        "459:469",
        0
      ],
      "positive": [
        "459:474",
        0
      ],
      "negative": [
        "459:474",
        1
      ],
      "latent_image": [
        "459:468",
        0
      ]
    },
    "class_type": "KSampler"
  },
  "459:468": {
    "inputs": {
      "switch": true,
      "on_false": [
        "459:474",
        2
      ],
      "on_true": [
        "459:456",
        0
      ]
    },
    "class_type": "ComfySwitchNode"
  },
  "459:469": {
    "inputs": {
      "device": "auto",
      "dtype": "default",
      "model": [
        "459:451",
        0
      ]
    },
    "class_type": "QwenImage21Cache"
  },
  "459:474": {
    "inputs": {
      "prompt": "{prompt}",
      "negative_prompt": "",
      "resolution": "{resolution}",
      "clip": [
        "459:453",
        0
      ],
      "images.image_1": [
        "470",
        0
      ],
      "vae": [
        "459:454",
        0
      ]
    },
    "class_type": "TextEncodeQwenImage21"
  }
})json";

// Integer reading: an optional sign, then decimal digits or "0x" and hexadecimal digits.
std::optional<long long> readInteger(const QString& text) {
  // Characters outside Latin-1 do not survive the conversion, so the comparison with the original
  // text turns them away before the byte-wise reading.
  QByteArray s = text.toLatin1();
  if (text != QString::fromLatin1(s) || s.isEmpty()) return std::nullopt;
  bool negative = false;
  qsizetype i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  int base = 10;
  // The prefix counts only with something behind it: "0x1F" reads as 31, while a bare "0x" stays
  // in base 10, where the parse stops at the "x" and fails.
  if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign alone has no digits left and is not a number.
  if (i >= s.size()) return std::nullopt;
  unsigned long long magnitude = 0;
  const char* first = s.constData() + i;
  const char* last = s.constData() + s.size();
  // The magnitude is read unsigned, so a second sign as in "--5" is refused, and stopping short of
  // the end refuses "12px". More than 64 bits gives an error code, never a wrapped value.
  auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  // The negative side reaches one further than the positive. That one value, 2^63, does not fit a
  // long long before it is negated, so it is returned as the minimum directly.
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

// Floating-point reading: decimal and exponent forms, "NaN" and "Infinity".
std::optional<double> readDouble(const QString& text) {
  // Needs at least one digit: "5.", ".5" and "1e-3" match, "." and "e5" do not. Hexadecimal is
  // left to readInteger, so a hexadecimal number too big for it stays text.
  static const QRegularExpression decimal(
      QStringLiteral(R"(^[+-]?(?:\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)$)"));
  static const QRegularExpression special(QStringLiteral(R"(^[+-]?(?:NaN|Infinity)$)"));
  if (decimal.match(text).hasMatch()) return text.toDouble();
  if (special.match(text).hasMatch()) {
    if (text.endsWith(QLatin1String("NaN"))) return std::numeric_limits<double>::quiet_NaN();
    return text.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

QString valueText(const Json& value) {
  // A string is taken bare, since dump() would put quotes around it; other kinds use their JSON
  // spelling, so the number 1920 becomes "1920".
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace

const char* builtInTemplate() { return kBuiltInTemplate; }

namespace {
// The parser's own text without the name of its kind: "parse error at line 1, column 9: …".
QString parserWords(const nlohmann::json::exception& e) {
  QString text = QString::fromUtf8(e.what());
  // The kind stands in brackets at the front of the library's message. Text without that prefix,
  // or without its closing "] ", is returned whole.
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype end = text.indexOf(QLatin1String("] "));
    if (end > 0) text = text.mid(end + 2);
  }
  return text;
}
}  // namespace

// The workflow template's graph; a FormatError in words when it is not a JSON object.
Json parseTemplate(const QByteArray& text, const QString& source) {
  Json parsed;
  try {
    parsed = parseJson(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw FormatError(QStringLiteral("The workflow template is not valid JSON (") + source + QStringLiteral(": ") +
                      parserWords(e) + QLatin1Char(')'));
  }
  // An array or a plain number is valid JSON too, but applyTemplate walks the top level by key,
  // which works only on an object.
  if (!parsed.is_object()) throw FormatError(QStringLiteral("Workflow template is not a JSON object: ") + source);
  return parsed;
}

Json builtInGraph() {
  // Text and source change together, so a parse error names the file it came from, or "built-in
  // workflow" when no file was found. The graph returned still has its placeholders.
  std::optional<QByteArray> text;
  QString source = QStringLiteral("built-in workflow");
  if (auto found = WebcamService::readFirstAsset(QString::fromLatin1(kTemplateRelativePath))) {
    text = found->bytes;
    source = found->path;
  }
  if (!text) text = QByteArray(kBuiltInTemplate);
  return parseTemplate(*text, source);
}

QString jsonEscape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    switch (u) {
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u'"':
        out += QStringLiteral("\\\"");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (u < 32)
          out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out;
}

Json applyTemplate(const Json& workflow, const Replacements& values) {
  // The insertion text of each key, computed once.
  std::vector<std::pair<QString, QString>> inserts;
  for (const auto& [key, value] : values) inserts.emplace_back(key, jsonEscape(valueText(value)));

  // A std::function rather than a plain lambda because it calls itself for nested objects and
  // arrays. Only values are rewritten; object keys are copied as they are.
  std::function<Json(const Json&)> replace = [&](const Json& value) -> Json {
    if (value.is_object()) {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = replace(it.value());
      return out;
    }
    if (value.is_array()) {
      Json out = Json::array();
      for (const Json& element : value) out.push_back(replace(element));
      return out;
    }
    if (!value.is_string()) return value;
    QString text = QString::fromStdString(value.get<std::string>());
    bool changed = false;
    for (const auto& [key, insert] : inserts) {
      // The double-braced form goes first: "{seed}" also occurs inside "{{seed}}", and replacing
      // it first would leave "{5}" for seed 5. Keys are applied in the order of `values` to the
      // text as changed so far, so a placeholder brought in by an earlier value is still filled by
      // a later key.
      for (const QString& placeholder :
           {QStringLiteral("{{") + key + QStringLiteral("}}"), QLatin1Char('{') + key + QLatin1Char('}')}) {
        if (text.contains(placeholder)) {
          text.replace(placeholder, insert);
          changed = true;
        }
      }
    }
    // Untouched texts keep their type. Links between nodes depend on this: in ["3", 0] the node id
    // must stay the string "3" and not become the number 3.
    if (!changed) return value;
    const QString trimmed = text.trimmed();
    // Integers are tried before doubles so that a 64-bit seed stays exact; a double would round
    // many values above 2^53. An integer too large for long long, such as 9223372036854775808,
    // falls through and becomes a double.
    if (auto i = readInteger(trimmed)) return *i;
    if (auto d = readDouble(trimmed)) return *d;
    // Trimming serves only the number test; a text that is no number keeps its surrounding spaces.
    return text.toStdString();
  };

  Json out = Json::object();
  for (auto it = workflow.begin(); it != workflow.end(); ++it) out[it.key()] = replace(it.value());
  return out;
}

// The core-node workflow: a checkpoint, the picture scaled into the monitor's shape and padded
// out to it, the pads painted in by an inpainting pass; its upsample is a scale to the target
// and a low-denoise pass over it.
const char* coreFillTemplate() {
  // Nodes name their inputs as [node id, output index]. The checkpoint "1" gives model, text
  // encoder and VAE as outputs 0, 1 and 2, and the padding node "4" gives the enlarged picture as
  // 0 and the mask of the new area as 1, both of which the encoder "5" needs. The final size is
  // the inner size plus the pads: an inner width of 1440 with 240 left and 240 right makes 1920,
  // so these values have to be chosen together.
  return R"json({
  "1": {"inputs": {"ckpt_name": "{checkpoint}"}, "class_type": "CheckpointLoaderSimple"},
  "2": {"inputs": {"image": "{input_image}"}, "class_type": "LoadImage"},
  "3": {"inputs": {"image": ["2", 0], "upscale_method": "lanczos", "width": "{inner_width}",
                   "height": "{inner_height}", "crop": "disabled"}, "class_type": "ImageScale"},
  "4": {"inputs": {"image": ["3", 0], "left": "{pad_left}", "top": "{pad_top}", "right": "{pad_right}",
                   "bottom": "{pad_bottom}", "feathering": 40}, "class_type": "ImagePadForOutpaint"},
  "5": {"inputs": {"pixels": ["4", 0], "vae": ["1", 2], "mask": ["4", 1], "grow_mask_by": 8},
        "class_type": "VAEEncodeForInpaint"},
  "6": {"inputs": {"text": "{prompt}", "clip": ["1", 1]}, "class_type": "CLIPTextEncode"},
  "7": {"inputs": {"text": "text, watermark, frame, border, blurry", "clip": ["1", 1]}, "class_type": "CLIPTextEncode"},
  "8": {"inputs": {"seed": "{seed}", "steps": 25, "cfg": 7, "sampler_name": "euler", "scheduler": "normal",
                   "denoise": 1, "model": ["1", 0], "positive": ["6", 0], "negative": ["7", 0],
                   "latent_image": ["5", 0]}, "class_type": "KSampler"},
  "9": {"inputs": {"samples": ["8", 0], "vae": ["1", 2]}, "class_type": "VAEDecode"},
  "10": {"inputs": {"filename_prefix": "{filename_prefix}", "images": ["9", 0]}, "class_type": "SaveImage"}
})json";
}

// Takes "width" and "height" where the fill graph takes the inner size and the pads, and encodes
// the whole scaled picture without a mask. The denoise of 0.35 keeps the sampler close to that
// picture; at 1, as in the fill graph, little of it would remain. The ids match the fill graph's
// for the nodes that do the same work, which is why "5" is absent.
const char* coreUpsampleTemplate() {
  return R"json({
  "1": {"inputs": {"ckpt_name": "{checkpoint}"}, "class_type": "CheckpointLoaderSimple"},
  "2": {"inputs": {"image": "{input_image}"}, "class_type": "LoadImage"},
  "3": {"inputs": {"image": ["2", 0], "upscale_method": "lanczos", "width": "{width}", "height": "{height}",
                   "crop": "disabled"}, "class_type": "ImageScale"},
  "4": {"inputs": {"pixels": ["3", 0], "vae": ["1", 2]}, "class_type": "VAEEncode"},
  "6": {"inputs": {"text": "{prompt}", "clip": ["1", 1]}, "class_type": "CLIPTextEncode"},
  "7": {"inputs": {"text": "text, watermark, frame, border, blurry", "clip": ["1", 1]}, "class_type": "CLIPTextEncode"},
  "8": {"inputs": {"seed": "{seed}", "steps": 20, "cfg": 6, "sampler_name": "euler", "scheduler": "normal",
                   "denoise": 0.35, "model": ["1", 0], "positive": ["6", 0], "negative": ["7", 0],
                   "latent_image": ["4", 0]}, "class_type": "KSampler"},
  "9": {"inputs": {"samples": ["8", 0], "vae": ["1", 2]}, "class_type": "VAEDecode"},
  "10": {"inputs": {"filename_prefix": "{filename_prefix}", "images": ["9", 0]}, "class_type": "SaveImage"}
})json";
}

}  // namespace quorvel::comfyui
