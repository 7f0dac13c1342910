#pragma once
// The project package file: the project working folder ("dpj" under the
// root path) as a gzip-compressed tar archive named "<name>.tnprj".
//
// One process-wide lock guards the working folder: emptying, unpacking,
// packing and the wave-record files all take it, so two front-end calls
// never interleave their file work there.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::dpjfile {

inline constexpr std::string_view kExt = ".tnprj";
inline constexpr std::string_view kCfgName = "cfg";

extern const utilx::Error ErrDPJExt;          // "NG_DPJ_EXT"
extern const utilx::Error ErrPath;            // "NG_PATH"
extern const utilx::Error ErrNoCfg;           // "NO_CFG"
extern const utilx::Error ErrBadName;         // "invalid package name"
extern const utilx::Error ErrNotArchive;      // content is not a tar archive
extern const utilx::Error ErrUnsafeEntry;     // an entry that may not be unpacked
extern const utilx::Error ErrTooLarge;        // the content exceeds the size cap
extern const utilx::Error ErrTooManyEntries;  // the archive exceeds the entry cap

// A name that may become one path component: not empty, not "." or "..",
// no "/", "\\", "..", NUL or control characters.
bool IsBaseName(std::string_view name);

// The project working folder of a root path.
std::filesystem::path WorkDir(const std::filesystem::path& rootPath);

// The lock of the working folder. Not recursive: the operations below take
// it themselves, callers take it only around their own file work.
std::mutex& WorkDirMutex();

// Writes data as the file, replacing it; reads a whole file.
[[nodiscard]] utilx::Status WriteFile(const std::filesystem::path& path, std::string_view data);
[[nodiscard]] utilx::Result<std::string> ReadFile(const std::filesystem::path& path);

// Removes the working folder with everything in it (a missing one is fine).
[[nodiscard]] utilx::Status ClearWorkDir(const utilx::Context& ctx, const std::filesystem::path& rootPath);

// What packing returns: the package path (also beside some failures, as
// records store it) and the error.
struct [[nodiscard]] Packed {
  std::string path;
  utilx::Error err;
};

// Writes cfg (when given; an empty text counts) as member "cfg" and packs
// the working folder into targetDir/name.tnprj. The package is written to a
// temporary file in targetDir, flushed to disk and renamed over the old one,
// so a failure leaves the previous package as it was.
Packed ZipDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& targetDir,
              const std::string& name, const std::optional<std::string>& cfg);

// Bounds of what unpacking accepts.
struct UnpackLimits {
  uint64_t maxTotalBytes = uint64_t{2} << 30;  // sum of the file entries' sizes
  size_t maxEntries = 100000;
};

// Unpacks a package into the working folder, replacing what was there, and
// returns its member "cfg". The archive is checked in full before the
// working folder is touched: a refused archive leaves the folder as it was.
[[nodiscard]] utilx::Result<std::string> UnZipZPJ(const utilx::Context& ctx, const std::string& rootPath,
                                                  const std::string& filePath);
[[nodiscard]] utilx::Result<std::string> UnZipZPJ(const utilx::Context& ctx, const std::string& rootPath,
                                                  const std::string& filePath, const UnpackLimits& limits);

}  // namespace tunivo::dpjfile
