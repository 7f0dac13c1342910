#pragma once
// One part's bytes, read from start to end a chunk at a time, so that a
// large part is never held whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "utilx/error.h"

namespace xlsx {

class PartStream {
 public:
  virtual ~PartStream() = default;
  // Up to n bytes into p (fewer is not the end); 0 at the end of the part.
  // A failure stays: later calls give it again.
  virtual utilx::Result<size_t> Read(char* p, size_t n) = 0;
  // The size the part is recorded with: what Read gives when it is sound.
  virtual uint64_t Size() const = 0;
};

// Over bytes held elsewhere, which must outlive it; maxRead bounds what one
// Read gives, so readers see short reads too.
class BytesStream : public PartStream {
 public:
  explicit BytesStream(std::string_view bytes, size_t maxRead = SIZE_MAX)
      : bytes_(bytes), size_(bytes.size()), maxRead_(maxRead) {}
  utilx::Result<size_t> Read(char* p, size_t n) override {
    size_t k = std::min({n, maxRead_, bytes_.size()});
    if (k > 0) std::memcpy(p, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
  }
  uint64_t Size() const override { return size_; }

 private:
  std::string_view bytes_;
  size_t size_;
  size_t maxRead_;
};

}  // namespace xlsx
