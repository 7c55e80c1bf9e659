#pragma once
// The one way the app reads JSON, from files and from the network alike. Input nested deeper
// than kMaxJsonDepth is malformed: it is refused by a flat scan before the parser (or any
// copy, dump or comparison of the result, all of which recurse) ever sees it.
#include <QByteArray>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quorvel {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 256;

// Whether arrays and objects in `text` nest at most `limit` deep. Brackets inside strings do
// not count. Linear, no recursion; says nothing else about the text's validity.
bool jsonDepthWithin(std::string_view text, int limit = kMaxJsonDepth);

// Parses `text`. Too deep nesting throws FormatError; other malformed input throws the
// parser's own error (its text names line and column).
Json parseJson(std::string_view text);
inline Json parseJson(const QByteArray& bytes) {
  return parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// Parses a list of entries (the top-level array, or the array one member of a top-level
// object holds) leaving out each entry that nests deeper than `limit`: the others are kept.
// Other malformed input throws the parser's own error.
Json parseJsonDroppingDeepEntries(std::string_view text, int limit = kMaxJsonDepth);
inline Json parseJsonDroppingDeepEntries(const QByteArray& bytes, int limit = kMaxJsonDepth) {
  return parseJsonDroppingDeepEntries(std::string_view(bytes.constData(), size_t(bytes.size())), limit);
}

// As parseJson, with none instead of a failure.
std::optional<Json> tryParseJson(std::string_view text);

}  // namespace quorvel
