#pragma once
// Loggers whose text lines (without time) collect in memory, for tests that
// check what was logged.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/logx/handler.h"
#include "utilx/logx/logger.h"
#include "utilx/logx/slog.h"

namespace utilx::testing {

struct LogLines {
  std::mutex mu;
  std::string all;  // every line so far, each ending in "\n"

  std::shared_ptr<utilx::logx::Logger> Logger() {
    utilx::logx::TextHandler::Options o;
    o.withTime = false;
    auto sink = [this](std::string_view l) {
      std::lock_guard g(mu);
      all += l;
    };
    return utilx::logx::NewLogger(
        std::make_shared<utilx::logx::Slog>(std::make_shared<utilx::logx::TextHandler>(sink, o)));
  }
  std::string Text() {
    std::lock_guard g(mu);
    return all;
  }
};

// The same for code that takes a Slog: each line without its line end, read
// once the code that logs has finished.
struct SlogLines {
  std::mutex mu;
  std::vector<std::string> lines;

  utilx::logx::SlogPtr Slog() {
    utilx::logx::TextHandler::Options o;
    o.withTime = false;
    auto sink = [this](std::string_view l) {
      std::lock_guard g(mu);
      if (l.ends_with('\n')) l.remove_suffix(1);
      lines.emplace_back(l);
    };
    return std::make_shared<utilx::logx::Slog>(std::make_shared<utilx::logx::TextHandler>(sink, o));
  }
};

}  // namespace utilx::testing
