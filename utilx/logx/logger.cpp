#include "utilx/logx/logger.h"

#include <cstdlib>
#include <mutex>

namespace utilx::logx {

namespace {
class PrefixLogger final : public Logger, public std::enable_shared_from_this<PrefixLogger> {
 public:
  PrefixLogger(std::string prefix, SlogPtr l) : prefix_(std::move(prefix)), l_(std::move(l)) {}

  void Debug(std::string_view msg, std::vector<Arg> args) override { log(Level::Debug, msg, std::move(args)); }
  void Info(std::string_view msg, std::vector<Arg> args) override { log(Level::Info, msg, std::move(args)); }
  void Warn(std::string_view msg, std::vector<Arg> args) override { log(Level::Warn, msg, std::move(args)); }
  void Error(std::string_view msg, std::vector<Arg> args) override {
    // A leading error value becomes the value of "err".
    if (!args.empty() && !args[0].isAttr && std::holds_alternative<utilx::Error>(args[0].value)) {
      args.insert(args.begin(), MakeArg("err"));
    }
    log(Level::Error, msg, std::move(args));
  }
  [[noreturn]] void Fatal(std::string_view msg, std::vector<Arg> args) override {
    Error(msg, std::move(args));
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::shared_ptr<Logger> With(std::vector<Arg> args) override {
    return std::make_shared<PrefixLogger>(
        prefix(), std::make_shared<Slog>(l_->GetHandler()->WithAttrs(PairArgs(std::move(args)))));
  }
  std::shared_ptr<Logger> WithGroup(std::string name) override {
    return std::make_shared<PrefixLogger>(prefix(), l_->WithGroup(std::move(name)));
  }
  void WithScope(std::string p) override {
    std::lock_guard lk(mu_);
    prefix_ = std::move(p);
  }

 private:
  std::string prefix() {
    std::lock_guard lk(mu_);
    return prefix_;
  }
  void log(Level lv, std::string_view msg, std::vector<Arg> args) {
    if (!l_->GetHandler()->Enabled(lv)) return;
    l_->LogAttrs(lv, prefix() + std::string(msg), PairArgs(std::move(args)));
  }
  std::mutex mu_;
  std::string prefix_;
  SlogPtr l_;
};

std::atomic<std::shared_ptr<Logger>>& defaultLogger() {
  // Over a plain logger of its own, not whatever the default structured
  // logger is at first use: its records stay "LEVEL msg k=v" lines through the
  // plain logger (debug dropped) also once the default moves to a file.
  static auto* d = new std::atomic<std::shared_ptr<Logger>>(NewLogger(NewPlainSlog()));
  return *d;
}
}  // namespace

std::shared_ptr<Logger> NewLogger(SlogPtr l) { return std::make_shared<PrefixLogger>("", std::move(l)); }

std::shared_ptr<Logger> Structured() { return NewLogger(DefaultSlog()); }

std::shared_ptr<Logger> Default() { return defaultLogger().load(); }
void SetDefault(std::shared_ptr<Logger> l) { defaultLogger().store(l ? std::move(l) : NewLogger(NewPlainSlog())); }

}  // namespace utilx::logx
