#pragma once
// The named log files of the process: each name has one rotating writer
// "<root>/logs/<name>.log" and a text logger over it.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "tunivo/xlog/rotating_writer.h"
#include "utilx/logx/slog.h"

namespace tunivo::xlog {

class Registry {
 public:
  // A name registered again replaces its writer.
  void Register(std::string name, std::shared_ptr<RotatingWriter> w);
  std::vector<std::shared_ptr<RotatingWriter>> Writers() const;
  // The file names ("app.log") of the registered writers.
  std::set<std::string> ActiveBaseNames() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<RotatingWriter>, std::less<>> writers_;
};

// The process's registry.
Registry& Logs();

// "<root>/logs/<name>.log".
std::filesystem::path LogPath(const std::filesystem::path& root, std::string_view name);

// A text logger at debug level over w: time=... level=... msg=... k=v lines.
// A failed write is dropped: logging never stops the caller.
utilx::logx::SlogPtr NewTextLogger(std::shared_ptr<RotatingWriter> w);

// Makes and registers the writer of name under root and returns its logger.
utilx::logx::SlogPtr NamedLogger(Registry& reg, const std::filesystem::path& root, std::string_view name,
                                 uint64_t maxSize = kMaxLogSize);

// NamedLogger in the process's registry under the working folder.
utilx::Result<utilx::logx::SlogPtr> GetNamedLogger(std::string_view name);

// The working folder.
utilx::Result<std::filesystem::path> WorkingFolder();

}  // namespace tunivo::xlog
