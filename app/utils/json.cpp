#include "app/utils/json.h"

#include "imaging/errors.h"

#include <utility>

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

Json parseJsonDroppingDeepEntries(std::string_view text, int limit) {
  // The parser works without recursion; what is too deep is never built, so nothing that
  // copies or prints the result recurses past the limit either.
  using Event = Json::parse_event_t;
  int entryDepth = -1;
  bool poisoned = false;
  Json::parser_callback_t keep = [&](int depth, Event event, Json&) {
    // A list at the top holds its entries at depth 1; an object holds them in a member list.
    if (entryDepth < 0) entryDepth = event == Event::object_start ? 2 : 1;
    if (depth > limit) {
      poisoned = true;
      return false;
    }
    if (depth != entryDepth) return true;
    if (event == Event::object_start || event == Event::array_start) poisoned = false;
    if (event == Event::object_end || event == Event::array_end) return !std::exchange(poisoned, false);
    return true;
  };
  return Json::parse(text.begin(), text.end(), keep);
}

std::optional<Json> tryParseJson(std::string_view text) {
  if (!jsonDepthWithin(text)) return std::nullopt;
  Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace quorvel
