#pragma once
// A ZIP archive of stored (uncompressed) entries written to an open file.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace tunivo::xlog {

class ZipWriter {
 public:
  // fd stays owned by the caller.
  explicit ZipWriter(int fd) : fd_(fd) {}

  utilx::Status AddStored(std::string_view name, std::string_view data, std::chrono::system_clock::time_point mtime);
  // Writes the central directory; the archive is complete after it.
  utilx::Status Finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    uint16_t dosTime = 0, dosDate = 0;
  };
  utilx::Status put(std::string_view bytes);

  int fd_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace tunivo::xlog
