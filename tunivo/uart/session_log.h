#pragma once
// The session's logger: the default logger at the moment of the call (tests
// swap it), kept alive for the line being written.

#include <memory>

#include "utilx/logx/logger.h"

namespace tunivo::uart {

inline utilx::logx::Logger& lg() {
  static thread_local std::shared_ptr<utilx::logx::Logger> keep;
  keep = utilx::logx::Default();
  return *keep;
}

}  // namespace tunivo::uart
