#pragma once
// Time-ordered 64-bit ids (milliseconds since 2022-01-01 UTC, a worker id and
// a per-millisecond sequence) and short base-62 keys made from them, so that
// records get unique, creation-ordered keys without asking the database.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "utilx/clock.h"

namespace utilx {

struct SfidProfile {
  uint8_t workeridBits;
  uint8_t sequenceBits;
  int64_t workeridMax;
  int64_t sequenceMask;
  uint8_t workeridShift;
  uint8_t timestampShift;
};

inline constexpr SfidProfile LargeSfidProfile{6, 12, 63, 4095, 12, 18};
inline constexpr SfidProfile MediumSfidProfile{3, 8, 7, 255, 8, 11};
inline constexpr SfidProfile SmallSfidProfile{3, 4, 7, 15, 4, 7};

// 2022-01-01 00:00:00 UTC in milliseconds since 1970.
inline constexpr int64_t SfidEpochMs = 1640995200000;

class SfidGenerator {
 public:
  virtual ~SfidGenerator() = default;
  virtual int64_t NextID() = 0;
  // Each id is taken under the lock on its own, so other callers' ids can
  // fall between them.
  virtual std::vector<int64_t> NextIDs(int n) = 0;
};

// A worker id outside [0, profile.workeridMax] ends the process (status 1).
// The clock is read for its wall time; it must outlive the generator.
std::shared_ptr<SfidGenerator> NewGenerator(int64_t workerid, const SfidProfile& profile,
                                            Clock& clock = Clock::Default());

// The base-62 text of bytes read as one big-endian number, lowest bits
// first, covering limit bits (all bits when limit is 0 or not below 8*size).
std::string ToBase62(std::span<const uint8_t> bytes, int limit);

class KeyGenerator {
 public:
  virtual ~KeyGenerator() = default;
  virtual std::pair<int64_t, std::string> Next() = 0;
  virtual int64_t NextID() = 0;
  virtual std::vector<int64_t> NextIDs(int n) = 0;
  virtual std::string NextKey() = 0;
  virtual std::vector<std::string> NextKeys(int n) = 0;
};

// Keys cover the low bitn bits of each id.
std::shared_ptr<KeyGenerator> NewKeyGenerator(std::shared_ptr<SfidGenerator> ids, int bitn);

// The key of one id, as NewKeyGenerator writes it.
std::string IdToKey(int64_t id, int bitn);

}  // namespace utilx
