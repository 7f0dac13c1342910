#pragma once
// One entry of a CAN FD bulk read and its result.

#include <cstdint>

#include "serialx/types/data_type.h"
#include "utilx/error.h"

namespace serialx::types {

// At most this many items travel in one bulk-read request.
inline constexpr int kMaxBulkReadItems = 15;

struct BulkReadItem {
  uint32_t Address = 0;  // OD key, index << 8 | subindex
  serialx::types::DataType DataType;
};

struct BulkReadResult {
  uint32_t Address = 0;
  int64_t Value = 0;  // 0 when the item failed
  utilx::Error Error;
};

}  // namespace serialx::types
