/*
 * Keeps one process-wide pair of loggers behind an atomic shared pointer and writes packet and
 * failure records through it. WithLog swaps the pair as a whole, and a log call works on the
 * snapshot it loaded, which stays alive until the call ends. LogPack writes its record, then
 * passes the same arguments to LogNg, which takes a snapshot of its own.
 */
#include "serialx/util/log.h"

#include <atomic>

namespace serialx::util {

namespace {
std::atomic<std::shared_ptr<const Logger>>& current() {
  static auto* l = new std::atomic<std::shared_ptr<const Logger>>();  // usable during exit
  return *l;
}

std::vector<utilx::logx::Attr> withErr(const utilx::Error& err, std::vector<utilx::logx::Attr> attrs) {
  std::vector<utilx::logx::Attr> out;
  out.reserve(attrs.size() + 1);
  out.push_back({"err", utilx::logx::ToValue(err)});
  for (auto& a : attrs) out.push_back(std::move(a));
  return out;
}
}  // namespace

void WithLog(utilx::logx::SlogPtr plog, utilx::logx::SlogPtr nlog) {
  current().store(std::make_shared<const Logger>(Logger{std::move(plog), std::move(nlog)}));
}

std::shared_ptr<const Logger> GetLogger() { return current().load(); }

bool PacketLogOn() {
  auto l = GetLogger();
  return l && l->PLog;
}

void LogPack(std::string_view msg, const utilx::Error& err, std::vector<utilx::logx::Attr> attrs) {
  auto l = GetLogger();
  if (!l || !l->PLog) return;
  // Copies attrs, since LogNg still needs them below.
  l->PLog->LogAttrs(utilx::logx::Level::Info, msg, withErr(err, attrs));
  LogNg(msg, err, std::move(attrs));
}

void LogNg(std::string_view msg, const utilx::Error& err, std::vector<utilx::logx::Attr> attrs) {
  auto l = GetLogger();
  if (!l || !l->NLog || !err) return;
  l->NLog->LogAttrs(utilx::logx::Level::Error, msg, withErr(err, std::move(attrs)));
}

std::vector<uint8_t> StrToAsciiHexBytes(std::string_view text, std::initializer_list<int> extra) {
  std::vector<uint8_t> out(text.begin(), text.end());
  // Only the low eight bits are kept: 0x1FF becomes FF.
  for (int v : extra) out.push_back(static_cast<uint8_t>(v & 0xFF));
  return out;
}

}  // namespace serialx::util
