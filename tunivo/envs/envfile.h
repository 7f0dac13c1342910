#pragma once
// The settings file carried inside the program: KEY=value lines that become
// process environment settings at start.

#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"
#include "utilx/logx/logger.h"

namespace tunivo::envs {

struct Entry {
  std::string Key;
  std::string Value;
  int Line = 0;  // 1-based line of the file
};

// Parses the whole text. Blank lines and lines starting with "#" are ignored;
// a line may start with "export "; a value may be quoted with '"' (escapes
// \n \r \t \" \\) or '\'' (literal); an unquoted value ends at " #". Errors
// name the line: "line 3: missing '='". A later line for the same key wins.
utilx::Result<std::vector<Entry>> Parse(std::string_view text);

// Keys that hold secrets: they come from the installation's environment only
// and are never taken from the carried file.
bool IsSecretKey(std::string_view key);

// Sets every entry into the process environment, replacing values already
// set. Secret keys are skipped with a log line that names the key only.
utilx::Status Apply(const std::vector<Entry>& entries, utilx::logx::Logger& log);

// Parse, then Apply only when the whole text parsed: a malformed file leaves
// the environment as it was.
utilx::Status Load(std::string_view text, utilx::logx::Logger& log);

}  // namespace tunivo::envs
