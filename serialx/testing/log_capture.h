#pragma once
// Captures the default log and the drive link's packet and failure logs as
// lines for the lifetime of the object; restores the previous loggers.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serialx/util/log.h"
#include "utilx/logx/handler.h"
#include "utilx/logx/slog.h"

namespace serialx::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Default() const { return get(0); }
  std::vector<std::string> Packets() const { return get(1); }
  std::vector<std::string> Failures() const { return get(2); }
  // Lines of the default log that contain text.
  int Count(std::string_view text) const;

 private:
  std::vector<std::string> get(int i) const;
  mutable std::mutex mu_;
  std::vector<std::string> lines_[3];
  utilx::logx::SlogPtr savedDefault_;
  std::shared_ptr<const util::Logger> savedLink_;
};

}  // namespace serialx::testing
