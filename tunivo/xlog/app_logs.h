#pragma once
// Start-up of the program's logging and the window shell's logger.

#include <functional>
#include <string_view>

#include "utilx/logx/slog.h"

namespace tunivo::xlog {

// Receives the drive link's packet log ("serv_w") and failure log
// ("serv_err") during WithApp: serialx::util::WithLog unless replaced (tests).
using DriveLinkLogInstaller = std::function<void(utilx::logx::SlogPtr packet, utilx::logx::SlogPtr failure)>;
void SetDriveLinkLogInstaller(DriveLinkLogInstaller fn);

// Once at start-up, in the working folder: "app" becomes the default
// structured logger and receives the plain logger's lines; standard error
// goes to logs/crash.log; the cleaner starts; the drive link gets its logs.
// Ends the process when the working folder cannot be determined.
void WithApp();

// The first step of WithApp: app becomes the default structured logger and
// the plain logger's lines go into it as info records.
void UseAppLogger(utilx::logx::SlogPtr app);

// The window shell's logger over "gui".
class FileLogger {
 public:
  explicit FileLogger(utilx::logx::SlogPtr logger) : logger_(std::move(logger)) {}
  void Print(std::string_view msg) const { logger_->Debug(msg); }
  void Trace(std::string_view msg) const { logger_->Debug(msg); }
  void Debug(std::string_view msg) const { logger_->Debug(msg); }
  void Info(std::string_view msg) const { logger_->Info(msg); }
  void Warning(std::string_view msg) const { logger_->Warn(msg); }
  void Error(std::string_view msg) const { logger_->Error(msg); }
  // Logs nothing: reports msg on the standard error (the crash log) and
  // aborts, which adds the crash report.
  [[noreturn]] void Fatal(std::string_view msg) const;

 private:
  utilx::logx::SlogPtr logger_;
};

// FileLogger over the named logger "gui"; ends the process when the working
// folder cannot be determined.
FileLogger NewGui();

}  // namespace tunivo::xlog
