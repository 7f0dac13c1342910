/*
 * Reads one environment setting and ends the process if it has no value.
 */
#include "utilx/env.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/printf.h>

#include "utilx/logx/slog.h"

namespace utilx {

std::string GetEnv(std::string_view key) {
  const std::string k(key);
  const char* v = std::getenv(k.c_str());
  if (v == nullptr || *v == '\0') {
    logx::PlainPrint(fmt::sprintf("[ENV] env:%s is unset.\n", k));
    // _Exit need not flush stdio, so buffered output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return v;
}

}  // namespace utilx
