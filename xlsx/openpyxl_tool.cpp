#include "xlsx/openpyxl_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace xlsx::fixture {
namespace {

// Debian's interpreter first: a python3 earlier on PATH may lack the package.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

bool OpenpyxlAvailable() {
  std::string cmd = Python() + " -c 'import openpyxl' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = Python() + " " + Quote(std::string(XLSX_TESTDATA_DIR) + "/" + script);
  for (const auto& a : args) {
    cmd += ' ';  // two appends, not " " + ...: g++ 12 warns falsely on that at -O3
    cmd += Quote(a);
  }
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace xlsx::fixture
