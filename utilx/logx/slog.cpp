/*
 * Turns logging calls into records for a handler and keeps two process-wide targets, the default
 * structured logger and the plain line sink. The starting default formats a record as text and
 * passes it to PlainPrint, which hands it to the installed sink or else to standard error.
 * Replacing the sink therefore redirects that default too.
 */
#include "utilx/logx/slog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace utilx::logx {

void Slog::LogAttrs(Level l, std::string_view msg, std::vector<Attr> attrs) const {
  if (!h_ || !h_->Enabled(l)) return;
  Record r{Clock::Default().Wall(), l, std::string(msg), std::move(attrs)};
  h_->Handle(r);
}

namespace {
struct PlainState {
  std::mutex mu;
  PlainSink sink;
};
PlainState& plain() {
  static auto* p = new PlainState();  // usable during exit
  return *p;
}

void stderrLine(std::string_view line) {
  std::time_t tt = std::time(nullptr);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, line);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::atomic<std::shared_ptr<Slog>>& defaultSlog() {
  static auto* d = new std::atomic<std::shared_ptr<Slog>>(NewPlainSlog());
  return *d;
}
}  // namespace

void PlainPrint(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // The sink is copied under the lock and called after its release, so a sink that itself calls
  // PlainPrint or SetPlainSink does not deadlock on mu.
  PlainSink sink;
  {
    std::lock_guard lk(plain().mu);
    sink = plain().sink;
  }
  if (sink) sink(line);
  else stderrLine(line);
}

void SetPlainSink(PlainSink sink) {
  std::lock_guard lk(plain().mu);
  plain().sink = std::move(sink);
}

SlogPtr NewPlainSlog() {
  TextHandler::Options o;
  o.minLevel = Level::Info;
  o.withTime = false;
  o.keyed = false;
  return std::make_shared<Slog>(std::make_shared<TextHandler>([](std::string_view line) { PlainPrint(line); }, o));
}

SlogPtr DefaultSlog() { return defaultSlog().load(); }
// A null logger installs a fresh plain one, so DefaultSlog never returns null.
void SetDefaultSlog(SlogPtr l) { defaultSlog().store(l ? std::move(l) : NewPlainSlog()); }

}  // namespace utilx::logx
