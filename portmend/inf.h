#pragma once
// Finding a driver's INF file in the system's driver detail record and
// checking whether that INF (or one it includes) names the target driver
// file. Paths are Windows paths; files are read through a reader so the
// check runs the same over the real disk and over a table in tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace portmend {

// The file's bytes, or nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Little-endian UTF-16 to UTF-8; an odd last byte is dropped, unpaired
// surrogates become U+FFFD.
std::string UTF16BytesToString(const std::string& bytes);
std::string UTF16ToUTF8(const std::u16string& s);
std::u16string UTF8ToUTF16(const std::string& s);

// An INF file's text: UTF-16 with or without the FF FE mark, else the bytes.
std::string InfBytesToString(const std::string& bytes);

// Only A to Z are lowered.
std::string LowerASCII(std::string s);

// The first printable-ASCII run around ".inf" in a driver detail buffer
// that ends with ".inf"; empty when there is none.
std::string ExtractINFPathFromDetailBuffer(const std::string& buffer);

// The INF names of the "include" lines of a lowered INF text, in order.
// Only bare file names are taken: an include never leads out of the folder
// of the INF that names it.
std::vector<std::string> IncludedINFs(const std::string& lowerText);

// Windows path helpers: backslashes, repeated separators folded, "." and
// ".." resolved (never above the drive or share).
std::string CleanWindowsPath(const std::string& path);
std::string WindowsDir(const std::string& path);
std::string JoinWindowsPath(const std::string& dir, const std::string& name);

// Whether the INF at path, or an INF it includes from its own folder, names
// the target driver file. Each file is read at most once per visited set.
bool InfReferencesTargetDriverFileSeen(const std::string& path, std::set<std::string>& visited, const FileReader& read);
bool InfReferencesTargetDriverFile(const std::string& path, const FileReader& read);

}  // namespace portmend
