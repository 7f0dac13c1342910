#pragma once
// The drive's text boot loader on a serial line: a line-oriented dialogue
// ("hi", the firmware identification, "e", "w" and a block, "go"), each
// line ended by CR and each answer by CR LF. Sans-I/O like the drive: bytes
// in, answer bytes out. Knobs let a test refuse a block, answer "go", or
// make the loader mute at one step. Not thread-safe by itself: the drive
// calls it under its own lock, the control channel through the drive.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drivesim {

struct TextBootLoaderKnobs {
  std::string firmwareId = "TNV-S1";    // the only identification it accepts
  std::string newVersion = "1.12.0.3";  // the application's version after "go"
  int refuseBlock = -1;                 // this block (from 0) is answered with an error
  bool answerGo = false;                // "go" is answered instead of obeyed
  std::string muteAt;                   // "", "hi", "match", "erase", "mode", "block", "go"
  int blockMs = 0;                      // programming a block takes this long
};

// What the loader hands to the drive when "go" starts the new application.
struct NewFirmware {
  std::string version;
  uint32_t crc = 0;  // CRC-32 of the image text, the new firmware identification
};

class TextBootLoader {
 public:
  static constexpr size_t kBlock = 4120;
  // Longer lines overrun the loader's buffer and are dropped.
  static constexpr size_t kMaxLine = 8192;

  explicit TextBootLoader(std::string greeting = "Bootloader V1.0") : greeting_(std::move(greeting)) {}

  struct Result {
    std::vector<uint8_t> answer;
    int delayMs = 0;                   // the answer is due this much later
    std::optional<NewFirmware> start;  // "go" obeyed
  };
  Result Feed(std::span<const uint8_t> bytes);

  // Back to the state just after the loader starts.
  void Reset();
  TextBootLoaderKnobs& Knobs() { return knobs_; }
  int BlocksProgrammed() const { return int(blocks_); }
  bool Erased() const { return erased_; }

 private:
  enum class State { Idle, Matched, Erased, BlockMode };
  void Line(const std::string& line, Result& out);
  void Say(std::string_view text, Result& out);
  bool Mute(std::string_view step) const { return knobs_.muteAt == step; }

  std::string greeting_;
  TextBootLoaderKnobs knobs_;
  std::string buf_;
  State state_ = State::Idle;
  bool erased_ = false;
  size_t blocks_ = 0;
  uint32_t crc_ = 0xFFFFFFFF;
};

// CRC-32 (IEEE 802.3, reflected) continued from crc (start with 0xFFFFFFFF,
// finish with ~).
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace drivesim
