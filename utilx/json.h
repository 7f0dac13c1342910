#pragma once
// JSON that comes from outside the program (the page, a drive, a file, a
// stored record) is read and written only through these two helpers, so that
// nothing it holds can end the program: a text is written whole with invalid
// UTF-8 replaced by U+FFFD, and a text whose nesting would make the
// library's recursive copies and writes overflow the stack is refused before
// it is parsed.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace utilx {

// Far deeper than any document the program writes or reads.
inline constexpr size_t kMaxJsonDepth = 256;

extern const Error ErrJsonTooDeep;  // "json: nested deeper than 256 levels"

// Whether no array or object in text lies deeper than maxDepth. Counts the
// brackets outside strings, so it agrees with the parser on every valid text;
// an invalid one is the parser's to refuse.
bool JsonDepthWithin(std::string_view text, size_t maxDepth = kMaxJsonDepth);

// Parses text into J (nlohmann::json or ordered_json). A syntax error answers
// the parser's message, too deep a nesting ErrJsonTooDeep; nothing throws.
template <class J = nlohmann::json>
[[nodiscard]] Result<J> ParseJson(std::string_view text) {
  if (!JsonDepthWithin(text)) return Fail(ErrJsonTooDeep);
  try {
    return J::parse(text);
  } catch (const std::exception& e) {
    return Fail(Error::New(e.what()));
  }
}

// The text of j (compact unless an indent is given); never throws.
template <class J>
std::string DumpJson(const J& j, int indent = -1) {
  return j.dump(indent, ' ', false, J::error_handler_t::replace);
}

}  // namespace utilx
