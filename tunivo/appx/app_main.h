#pragma once
// The program's own file: what the file association opens with and what a
// relaunch would start. It is the running executable itself, never a file
// picked by its name from a folder.

#include <filesystem>
#include <string>

#include "utilx/error.h"

namespace tunivo::appx {

inline const utilx::Error ErrAppFileNotExist = utilx::Error::New("app file not exist");

struct AppMain {
  std::string name;            // file name, "tunivo"
  std::filesystem::path path;  // absolute path
};

// The running executable (/proc/self/exe; on Windows the process's module file).
utilx::Result<AppMain> GetAppMain();

// The file a link to an executable names. A program file replaced while it
// runs reads as "<path> (deleted)"; the file now at <path> is the program.
utilx::Result<AppMain> AppMainFromLink(const std::filesystem::path& link);

}  // namespace tunivo::appx
