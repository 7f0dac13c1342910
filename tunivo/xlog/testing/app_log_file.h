#pragma once
// The program log for tests of the packages that write into it: a real "app"
// log file under a temporary folder, installed as start-up installs it, and
// read back from the file.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tunivo/xlog/app_logs.h"
#include "tunivo/xlog/registry.h"
#include "utilx/logx/slog.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::xlog::testing {

class AppLogFile {
 public:
  AppLogFile() : saved_(utilx::logx::DefaultSlog()) { UseAppLogger(NamedLogger(reg_, dir_, "app")); }
  ~AppLogFile() {
    utilx::logx::SetPlainSink(nullptr);
    utilx::logx::SetDefaultSlog(saved_);
  }
  AppLogFile(const AppLogFile&) = delete;
  AppLogFile& operator=(const AppLogFile&) = delete;

  // The lines of app.log so far, each from its "level=" on (the time cut off).
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::ifstream in(LogPath(dir_, "app"));
    for (std::string l; std::getline(in, l);) {
      auto at = l.find(" level=");
      out.push_back(at == std::string::npos ? l : l.substr(at + 1));
    }
    return out;
  }

 private:
  utilx::testing::TempDir tmp_{"applog"};  // removed last, after the log files are closed
  utilx::logx::SlogPtr saved_;
  Registry reg_;
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace tunivo::xlog::testing
