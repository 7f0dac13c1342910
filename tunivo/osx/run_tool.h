#pragma once
// Starts a system tool from an argument vector (never through a shell),
// with its output discarded, and waits for it within a bound.

#include <chrono>
#include <string>
#include <vector>

#include "utilx/error.h"

namespace tunivo::osx {

inline const utilx::Error ErrToolNotFound = utilx::Error::New("tool not found");
inline const utilx::Error ErrToolTimeout = utilx::Error::New("tool did not finish in time");

// argv[0] is looked up in PATH. Fails with ErrToolNotFound when it is not
// there, ErrToolTimeout (after killing it) past bound, and an error naming
// the status when it exits with another status than 0.
utilx::Status RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

}  // namespace tunivo::osx
