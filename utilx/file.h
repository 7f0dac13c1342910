#pragma once
// Replacing a file whole (POSIX).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "utilx/error.h"

namespace utilx {

// Writes a fresh file beside path through fill (given its descriptor), syncs
// it, renames it over path and syncs the folder, so that a reader sees the old
// file or the new one and never half of one, even after a power cut. The file
// gets exactly mode. On any failure the fresh file is removed and path is left
// as it was. Errors read "<step> <path>: <reason>".
Status ReplaceFile(const std::filesystem::path& path, mode_t mode, const std::function<Status(int fd)>& fill);

// For a file a library writes by name: syncs written (already complete,
// beside path), renames it over path and syncs the folder, with the same
// guarantee as ReplaceFile. On failure written is removed and path is left
// as it was.
Status MoveIntoPlace(const std::filesystem::path& written, const std::filesystem::path& path);

// ReplaceFile with the given bytes.
Status ReplaceFile(const std::filesystem::path& path, mode_t mode, std::string_view bytes);

// Writes all of bytes to fd, through short writes and interruptions.
Status WriteAll(int fd, std::string_view bytes);

// Reads fd to its end, through interruptions. An error reads
// "read <path>: <reason>"; path only names the file in it.
Result<std::string> ReadAll(int fd, const std::filesystem::path& path);

}  // namespace utilx
