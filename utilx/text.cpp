/*
 * Trims by character set and folds case byte by byte through two ASCII-only helpers, independent
 * of locale.
 */
#include "utilx/text.h"

namespace utilx {

std::string_view Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  // A kept character exists here, so the backward search succeeds: "  ab " gives 3 - 2 + 1 = 2.
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding keeps the byte count, so unequal sizes settle it.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = upper(c);
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

}  // namespace utilx
