#pragma once
// Records of continuous stream reception.

#include <atomic>
#include <cstdint>
#include <vector>

namespace serialx::handler {

struct StreamOptions {
  uint8_t Header = 0;  // 0 means 0xFE
  uint8_t AckSeq = 0;
  std::vector<uint8_t> AckFrame;  // empty: never acknowledge
};

struct StreamFrame {
  uint8_t Type = 0;
  uint8_t Seq = 0;
  std::vector<uint8_t> Payload;
  std::vector<uint8_t> Raw;
};

// Counters of object exchanges made while a stream runs.
struct StreamDiagnostics {
  std::atomic<uint64_t> odWrites{0}, odCompleted{0}, odTimeouts{0}, odFailures{0};
  std::atomic<uint64_t> frames{0};
  std::atomic<uint32_t> lastSeq{0};
  std::atomic<uint64_t> odGuardWaits{0}, maxODGuardWaitUS{0};
};

}  // namespace serialx::handler
