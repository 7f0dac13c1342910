// Tests that check files with the system's own tools (tar, unzip): the
// standard output of a shell command line written by the test itself.
#pragma once

#include <cstdio>
#include <string>

namespace utilx::testing {

// The command's standard output; *status, when given, gets pclose's status.
inline std::string CommandOutput(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  const int st = ::pclose(f);
  if (status) *status = st;
  return out;
}

}  // namespace utilx::testing
