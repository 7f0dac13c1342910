/*
 * Converts between UTF-16 and UTF-8 with two calls of the system's converter: the first, given no
 * buffer, returns the length needed, and the second fills a string of that length.
 */
#include "utilx/win32_text.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace utilx::win32 {

std::string Utf8(const wchar_t* s, size_t n) {
  std::string out;
  int len = ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  // An empty text ends here too: the converter refuses a length of zero and returns 0.
  if (len <= 0) return out;
  out.resize(static_cast<size_t>(len));
  ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view s) {
  std::wstring out;
  int len = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (len <= 0) return out;
  out.resize(static_cast<size_t>(len));
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), len);
  return out;
}

}  // namespace utilx::win32

#endif
