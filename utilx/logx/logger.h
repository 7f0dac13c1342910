#pragma once
// The small logger interface of the utility module: a prefix before every
// message over a structured logger.

#include <atomic>
#include <memory>
#include <string>

#include "utilx/logx/slog.h"

namespace utilx::logx {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view msg, std::vector<Arg> args = {}) = 0;
  virtual void Error(std::string_view msg, std::vector<Arg> args = {}) = 0;
  // Error, then ends the process with status 1.
  [[noreturn]] virtual void Fatal(std::string_view msg, std::vector<Arg> args = {}) = 0;
  virtual void Info(std::string_view msg, std::vector<Arg> args = {}) = 0;
  virtual void Warn(std::string_view msg, std::vector<Arg> args = {}) = 0;
  virtual std::shared_ptr<Logger> With(std::vector<Arg> args) = 0;
  virtual std::shared_ptr<Logger> WithGroup(std::string name) = 0;
  virtual void WithScope(std::string prefix) = 0;
};

template <class... A>
std::vector<Arg> Args(A&&... a) {
  std::vector<Arg> v;
  v.reserve(sizeof...(A));
  (v.push_back(MakeArg(std::forward<A>(a))), ...);
  return v;
}

// A Logger over the given structured logger with an empty prefix.
std::shared_ptr<Logger> NewLogger(SlogPtr l);

// The default Logger: made at start over the default plain structured
// logger, read and replaced atomically.
std::shared_ptr<Logger> Default();
void SetDefault(std::shared_ptr<Logger> l);

// A Logger over the default structured logger as it is at this call, so
// records keep their level, debug included (once start-up has run, they are
// lines of the program log). Packages that log at the levels their records
// carry use this; Default() is the plain one that writes "LEVEL msg" lines.
std::shared_ptr<Logger> Structured();

template <class... A>
void Info(std::string_view msg, A&&... a) {
  Default()->Info(msg, Args(std::forward<A>(a)...));
}
template <class... A>
void Error(std::string_view msg, A&&... a) {
  Default()->Error(msg, Args(std::forward<A>(a)...));
}

}  // namespace utilx::logx
