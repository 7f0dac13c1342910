#pragma once
// Small text helpers that several layers need alike.

#include <string>
#include <string_view>

namespace utilx {

// What std::isspace takes in the C locale.
inline constexpr std::string_view kSpaces = " \t\n\v\f\r";

// s without the leading and trailing characters found in chars.
std::string_view Trim(std::string_view s, std::string_view chars = kSpaces);

// Equal but for the case of ASCII letters; other bytes (UTF-8 among them)
// must match exactly, whatever the locale.
bool EqualFold(std::string_view a, std::string_view b);

// s with its ASCII letters in upper or lower case; other bytes as they are.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

}  // namespace utilx
