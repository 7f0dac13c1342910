#pragma once
// Starting the repair tool, one implementation per platform.

#include <string>

#include "utilx/error.h"

#ifdef _WIN32
#include <functional>
#endif

namespace tunivo::driver_tool {

// Starts the tool for a checked COM name.
utilx::Status LaunchTool(const std::string& com);

#ifdef _WIN32
inline const utilx::Error ErrToolDigest =
    utilx::Error::New("the serial driver repair tool beside the program is not the one this program carries");

// The SHA-256 of the portmend.exe this build ships, in lower-case hex.
extern const char* const kToolDigest;

// Starts path elevated with com as its only argument; the file is held open
// against writers while it runs.
using Starter = std::function<utilx::Status(const std::wstring& path, const std::string& com)>;

// Opens path denying writes and deletes, checks its digest against digest and
// only then starts it through start, still holding the file.
utilx::Status LaunchToolAt(const std::wstring& path, const std::string& com, const std::string& digest,
                           const Starter& start);

// The shell's "runas" start, hidden, working folder the tool's folder.
utilx::Status StartElevated(const std::wstring& path, const std::string& com);

// portmend.exe in the folder of the running program.
std::wstring ToolPath();
#endif

}  // namespace tunivo::driver_tool
