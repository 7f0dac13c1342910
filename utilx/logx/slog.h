#pragma once
// The structured logger over a Handler, the process-wide default one, and
// the plain line logger.

#include <memory>
#include <string>
#include <string_view>

#include "utilx/logx/handler.h"

namespace utilx::logx {

class Slog {
 public:
  explicit Slog(std::shared_ptr<Handler> h) : h_(std::move(h)) {}

  void LogAttrs(Level l, std::string_view msg, std::vector<Attr> attrs) const;
  template <class... A>
  void Log(Level l, std::string_view msg, A&&... args) const {
    if (h_ && h_->Enabled(l)) LogAttrs(l, msg, Attrs(std::forward<A>(args)...));
  }
  template <class... A>
  void Debug(std::string_view msg, A&&... a) const {
    Log(Level::Debug, msg, std::forward<A>(a)...);
  }
  template <class... A>
  void Info(std::string_view msg, A&&... a) const {
    Log(Level::Info, msg, std::forward<A>(a)...);
  }
  template <class... A>
  void Warn(std::string_view msg, A&&... a) const {
    Log(Level::Warn, msg, std::forward<A>(a)...);
  }
  template <class... A>
  void Error(std::string_view msg, A&&... a) const {
    Log(Level::Error, msg, std::forward<A>(a)...);
  }

  template <class... A>
  std::shared_ptr<Slog> With(A&&... a) const {
    return std::make_shared<Slog>(h_->WithAttrs(Attrs(std::forward<A>(a)...)));
  }
  std::shared_ptr<Slog> WithGroup(std::string name) const {
    return std::make_shared<Slog>(h_->WithGroup(std::move(name)));
  }
  const std::shared_ptr<Handler>& GetHandler() const { return h_; }

 private:
  std::shared_ptr<Handler> h_;
};

using SlogPtr = std::shared_ptr<Slog>;

// The process-wide default structured logger. At start it writes records of
// info and above as "LEVEL msg k=v" through the plain logger.
SlogPtr DefaultSlog();
void SetDefaultSlog(SlogPtr l);
// A new logger of the kind the default starts as.
SlogPtr NewPlainSlog();

// The plain line logger. Its sink receives one line without its line break;
// by default it writes "YYYY/MM/DD hh:mm:ss line" to standard error.
using PlainSink = std::function<void(std::string_view line)>;
void PlainPrint(std::string_view line);
void SetPlainSink(PlainSink sink);  // nullptr restores standard error

}  // namespace utilx::logx
