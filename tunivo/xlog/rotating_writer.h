#pragma once
// A log file that moves itself aside before it would grow past a maximum
// size: the full file becomes a backup "<name>-<local time>.log" beside it and
// writing goes on in a fresh file. Every Write lands whole in one file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "utilx/error.h"

namespace tunivo::xlog {

inline constexpr uint64_t kMaxLogSize = 2 * 1024 * 1024;

class RotatingWriter {
 public:
  explicit RotatingWriter(std::filesystem::path filename, uint64_t maxSize = kMaxLogSize);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends data; rotates first when the file would pass the maximum. Data
  // longer than the maximum fails. The folder is made on the first write.
  utilx::Status Write(std::string_view data);
  // Moves the current file (when there is one) to a backup and starts anew.
  utilx::Status Rotate();

  const std::filesystem::path& Filename() const { return filename_; }
  uint64_t MaxSize() const { return maxSize_; }

 private:
  utilx::Status openExistingOrNew(size_t writeLen);
  utilx::Status openNew();
  void closeFile();

  const std::filesystem::path filename_;
  const uint64_t maxSize_;
  std::mutex mu_;
  int fd_ = -1;
  uint64_t size_ = 0;
  // The last backup name and suffix, so rotations within one millisecond
  // find the next free suffix at once instead of probing every earlier one.
  std::filesystem::path lastBackupBase_;
  int lastSuffix_ = 0;
};

// Makes dir and its missing parents with mode 0755.
utilx::Status MakeDirs(const std::filesystem::path& dir);

// "<stem>-YYYY-MM-DDTHH-MM-SS.mmm<ext>" in local time, beside filename.
std::filesystem::path BackupName(const std::filesystem::path& filename, std::chrono::system_clock::time_point t);

}  // namespace tunivo::xlog
