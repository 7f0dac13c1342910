/*
 * Scans the text once in a flat loop, so checking a deeply nested document uses no stack per
 * level.
 */
#include "utilx/json.h"

#include <fmt/format.h>

namespace utilx {

const Error ErrJsonTooDeep = Error::New(fmt::format("json: nested deeper than {} levels", kMaxJsonDepth));

bool JsonDepthWithin(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With maxDepth 2, "[[[" is refused at its third bracket, without reading the rest.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth to a huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace utilx
