#pragma once
// The zip container of a workbook, read with size and compression caps that
// hold both for the archive's directory and for the bytes actually inflated.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"
#include "xlsx/part_stream.h"

namespace xlsx {

// Parts of at least this size are inflated by ISA-L rather than libzip.
inline constexpr uint64_t kFastInflateFrom = 64 << 10;

class Archive {
 public:
  // Takes the archive's bytes; refuses a damaged archive or one whose
  // directory breaks a cap.
  static utilx::Result<std::unique_ptr<Archive>> Open(std::vector<uint8_t> bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Part names compare without letter case, as the package format asks.
  bool Has(std::string_view name) const;
  // The part's bytes; ErrMissingPart when it is absent, ErrPartTooLarge
  // when it is larger than a part read whole may be.
  utilx::Result<std::string> Read(std::string_view name) const;
  // The part as a stream, with the checks of Read but for the cap of a part
  // read whole: the directory's caps before anything is inflated, never more than the recorded size inflated,
  // and ErrSizeMismatch when the data ends short or runs long. Each stream
  // reads through an archive handle that no other stream uses meanwhile, so
  // streams of one archive may be read on different threads at once; it must
  // not outlive the Archive.
  utilx::Result<std::unique_ptr<PartStream>> Stream(std::string_view name) const;

  struct Impl;

 private:
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
