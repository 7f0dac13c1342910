#pragma once
// Records of continuous stream reception.

#include <atomic>
#include <cstdint>
#include <vector>

namespace serialx::handler {

struct StreamOptions {
  uint8_t Header = 0;  // first byte of every stream frame; 0 means 0xFE
  // The sequence number of the frame to acknowledge (0 is acknowledged like
  // any other).
  uint8_t AckSeq = 0;
  // Written to the drive as it is, once for every received frame with
  // sequence AckSeq, as soon as that frame's first 10 bytes are in (once
  // after the whole frame when they came together with it). Empty: never
  // acknowledge.
  std::vector<uint8_t> AckFrame;
};

// One stream frame with a good CRC, as the subscriber receives it.
struct StreamFrame {
  uint8_t Type = 0;
  uint8_t Seq = 0;
  std::vector<uint8_t> Payload;  // the 128 payload bytes, owned by the receiver
  std::vector<uint8_t> Raw;      // always empty
};

// Counters of one stream: the object exchanges made while it runs and the
// frames handed to the frame queue. Atomic: the pump and the exchanges
// update them from different threads.
struct StreamDiagnostics {
  std::atomic<uint64_t> odWrites{0}, odCompleted{0}, odTimeouts{0}, odFailures{0};
  std::atomic<uint64_t> frames{0};   // handed on, dropped ones included
  std::atomic<uint32_t> lastSeq{0};  // of the last frame handed on
  std::atomic<uint64_t> odGuardWaits{0}, maxODGuardWaitUS{0};
};

}  // namespace serialx::handler
