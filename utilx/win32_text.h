// UTF-8 and the system's UTF-16 texts, for the Windows builds.
#pragma once

#ifdef _WIN32

#include <cstddef>
#include <string>
#include <string_view>

namespace utilx::win32 {

// The UTF-8 text of n UTF-16 units (an empty text where they don't convert).
std::string Utf8(const wchar_t* s, size_t n);
inline std::string Utf8(std::wstring_view s) { return Utf8(s.data(), s.size()); }

// The UTF-16 text of a UTF-8 one (invalid bytes become U+FFFD).
std::wstring Wide(std::string_view s);

}  // namespace utilx::win32

#endif
