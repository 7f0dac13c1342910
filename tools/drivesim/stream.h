#pragma once
// The simulated drive's continuous scope stream: while its continuous mode
// (0x2300:1A) and scope control (0x2300:07) are both 1, the drive sends
// 136-byte stream frames (header 0xFE, 0x81, type 1, sequence, 128 payload
// bytes of samples, CRC-32 least significant byte first) at the pace its
// sample period and the line allow. Sans-I/O like the drive: Step(now)
// gives what is due, NextDue says when to call it again.
//
// The samples are signals a person can recognise on a plot, as 16-bit
// little-endian channels cycling through the scope byte's width: a sine, a
// ramp, the step response of a position loop and its set-point square wave.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "tools/drivesim/drive.h"

namespace drivesim {

namespace stream_od {
inline constexpr uint32_t kControl = 0x230007;    // 1 streams (with the mode on), 0 stops
inline constexpr uint32_t kPeriod = 0x230008;     // sample period in units of 62.5 us
inline constexpr uint32_t kScopeByte = 0x230012;  // bytes per sample
inline constexpr uint32_t kMode = 0x23001A;       // continuous mode
inline constexpr uint32_t kStatus = 0x23001B;     // 0 idle, 1 running, 2 fault
inline constexpr uint32_t kFault = 0x23001C;      // fault code, 0 none
inline constexpr uint32_t kMinPeriod = 0x23001D;  // smallest sample period allowed
}  // namespace stream_od

// Adds the stream objects that the dictionary lacks.
void AddStreamObjects(Dictionary& dict);

// CRC-32 of IEEE 802.3.
uint32_t Crc32(std::span<const uint8_t> bytes);
// The host's acknowledgement: FE 03 81 00 00 00 and its CRC-32.
std::vector<uint8_t> StreamAckFrame();

enum class StreamFaultKind {
  BadCRC,       // the next `count` frames (only sequence `seq`, when given) carry a wrong CRC
  Gap,          // the next frame skips `skip` sequence numbers
  Stray,        // `bytes` go out between two frames
  Flood,        // `frames` frames go out back to back, faster than any reader
  Unsolicited,  // `count` object replies nobody asked for go out between frames
  Partial,      // the first `partialBytes` of the next frame go out, then the stream falls silent
  DriveFault,   // the drive stops streaming with status 2 and fault `code`
};

struct StreamFault {
  StreamFaultKind kind = StreamFaultKind::BadCRC;
  int count = 1;
  std::optional<uint8_t> seq{};
  int skip = 1;
  std::vector<uint8_t> bytes{0x13, 0x37, 0xFE};
  int frames = 600;
  size_t partialBytes = 40;
  uint8_t code = 7;
};

struct StreamStats {
  bool running = false;
  bool waitingAck = false;
  uint64_t frames = 0;       // frames sent, corrupt ones included
  uint64_t crcInjected = 0;  // of which with a wrong CRC
  uint64_t gapsInjected = 0;
  uint64_t acks = 0;  // acknowledgements heard
  uint64_t strayBytes = 0;
  uint64_t unsolicited = 0;
};

class Streamer {
 public:
  // baud bounds the pace: a frame takes 1360 bit times on the line.
  Streamer(std::shared_ptr<Drive> drive, unsigned baud);

  // What is due by now: whole frames, stray bytes, unsolicited replies.
  std::vector<std::vector<uint8_t>> Step(Time now);
  // When Step has something next; nullopt while not streaming.
  std::optional<Time> NextDue() const;

  // The host acknowledged a frame.
  void OnAck();
  // With flow control the drive waits after frame 255 for the host's
  // acknowledgement before it goes on.
  void SetFlowControl(bool on);
  void Inject(StreamFault f);
  void ClearFaults();
  StreamStats Stats() const;

 private:
  std::vector<uint8_t> nextFrame(uint8_t seq);
  Duration interval() const;

  std::shared_ptr<Drive> drive_;
  const unsigned baud_;
  mutable std::mutex mu_;
  bool running_ = false, silent_ = false, flow_ = false, waitingAck_ = false;
  uint8_t seq_ = 0;
  Time next_{};
  int period_ = 16, scopeByte_ = 8;
  uint64_t sample_ = 0;
  size_t sampleOffset_ = 0;   // bytes of the current sample already sent
  double pos_ = 0, vel_ = 0;  // the position loop's state
  std::vector<StreamFault> faults_;
  StreamStats stats_;
};

// Splits the host's bytes into acknowledgement frames and the rest, which
// goes to the drives. Host frames are 10 bytes; requests never start with
// 0xFE (no station has that number). Only bytes that can still become an ack
// are held. The line is not always on the 10-byte grid (the boot loader's
// probe comes unframed), so a quiet line starts the grid again and hands on
// what was held.
class HostAckFilter {
 public:
  // The bytes for the drives; acks is raised by the acknowledgements found.
  std::vector<uint8_t> Take(std::span<const uint8_t> bytes, int& acks);
  // Bytes held as a possible ack start.
  bool Holding() const { return !buf_.empty(); }
  // The host has paused: the next byte starts a frame. Returns the held
  // bytes, for the drives.
  std::vector<uint8_t> LineQuiet();

 private:
  std::vector<uint8_t> buf_;
  size_t passing_ = 0;  // bytes of a request still to pass on unchecked
};

}  // namespace drivesim
