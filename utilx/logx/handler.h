#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utilx/logx/value.h"

namespace utilx::logx {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level l) const = 0;
  virtual void Handle(const Record& r) = 0;
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

// Writes "time=... level=... msg=... k=v" lines (time optional) to a sink
// that receives whole lines, newline included. The sink serialises itself.
class TextHandler : public Handler {
 public:
  using Sink = std::function<void(std::string_view line)>;
  struct Options {
    Level minLevel = Level::Debug;
    bool withTime = true;  // "time=" as local year-month-day hours:minutes:seconds
    bool keyed = true;     // "level=" and "msg=" keys; false writes "LEVEL msg k=v"
  };
  TextHandler(Sink sink, Options opts);

  bool Enabled(Level l) const override { return l >= opts_.minLevel; }
  void Handle(const Record& r) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string name) const override;

  // The line a record becomes (tests).
  std::string Format(const Record& r) const;

 private:
  std::shared_ptr<const Sink> sink_;
  Options opts_;
  std::string prefix_;     // open groups, "a.b."
  std::string preformed_;  // attributes added by WithAttrs, formatted
};

// Local time as year-month-day hours:minutes:seconds.
std::string LocalTimeText(WallTime t);

}  // namespace utilx::logx
