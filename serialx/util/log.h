#pragma once
// The drive link's logging hooks: the packet log (every write with its
// frames) and the failure log (failed reads and writes).

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "utilx/error.h"
#include "utilx/logx/slog.h"

namespace serialx::util {

struct Logger {
  utilx::logx::SlogPtr PLog;  // packet log
  utilx::logx::SlogPtr NLog;  // failure log
};

// Installs the drive link's loggers (once at start-up, before any client).
void WithLog(utilx::logx::SlogPtr plog, utilx::logx::SlogPtr nlog);
// The installed loggers, or nullptr before WithLog.
std::shared_ptr<const Logger> GetLogger();

// True when a packet log is installed (callers skip formatting otherwise).
bool PacketLogOn();

// The message at info level on the packet log ("err" first, then attrs),
// then LogNg with the same arguments. Nothing without a packet log.
void LogPack(std::string_view msg, const utilx::Error& err, std::vector<utilx::logx::Attr> attrs);
// The message at error level on the failure log when err is present.
void LogNg(std::string_view msg, const utilx::Error& err, std::vector<utilx::logx::Attr> attrs);

// The bytes of text followed by the low byte of each extra value
// ("hi", {13} gives 68 69 0D): the boot loader's command lines.
std::vector<uint8_t> StrToAsciiHexBytes(std::string_view text, std::initializer_list<int> extra = {});

}  // namespace serialx::util
