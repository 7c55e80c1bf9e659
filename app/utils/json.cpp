#include "app/utils/json.h"

#include "imaging/errors.h"

namespace quorvel {

bool jsonDepthWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report; they never deepen anything.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Json parseJson(std::string_view text) {
  if (!jsonDepthWithin(text)) throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
  return Json::parse(text.begin(), text.end());
}

std::optional<Json> tryParseJson(std::string_view text) {
  if (!jsonDepthWithin(text)) return std::nullopt;
  Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace quorvel
