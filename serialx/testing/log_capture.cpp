/*
 * Builds three text loggers that append their lines, without the newline, to three lists under one
 * mutex. List 0 is fed by the default logger, 1 and 2 by the drive link's pair, and destruction
 * puts the earlier loggers back.
 */
#include "serialx/testing/log_capture.h"

namespace serialx::testing {

using namespace utilx::logx;

LogCapture::LogCapture() : savedDefault_(DefaultSlog()), savedLink_(util::GetLogger()) {
  auto make = [this](int i) {
    TextHandler::Options o;
    o.withTime = false;
    // The sink keeps a pointer to this object, so the loggers must not be used after it is gone.
    return std::make_shared<Slog>(std::make_shared<TextHandler>(
        [this, i](std::string_view line) {
          std::lock_guard lk(mu_);
          std::string s(line);
          if (!s.empty() && s.back() == '\n') s.pop_back();
          lines_[i].push_back(std::move(s));
        },
        o));
  };
  SetDefaultSlog(make(0));
  util::WithLog(make(1), make(2));
}

LogCapture::~LogCapture() {
  SetDefaultSlog(savedDefault_);
  if (savedLink_) util::WithLog(savedLink_->PLog, savedLink_->NLog);
  else util::WithLog(nullptr, nullptr);
}

std::vector<std::string> LogCapture::get(int i) const {
  std::lock_guard lk(mu_);
  return lines_[i];
}

int LogCapture::Count(std::string_view text) const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& l : lines_[0])
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace serialx::testing
