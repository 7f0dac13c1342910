/*
 * Plays the device's side of a firmware download held in text lines. Feed collects bytes up to a
 * CR and passes each non-empty line to Line, which moves the state on, adds the answer and extends
 * the checksum. Every block needs its own "w", because a block that is accepted or refused leaves
 * block mode. The buffer and state outlive a Feed call, so input may be cut anywhere.
 */
#include "tools/drivesim/text_boot_loader.h"

#include <algorithm>

namespace drivesim {

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

namespace {

bool LowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The knobs and the greeting stay, so a test's settings survive the restart after "go".
void TextBootLoader::Reset() {
  buf_.clear();
  state_ = State::Idle;
  erased_ = false;
  blocks_ = 0;
  crc_ = 0xFFFFFFFF;
}

TextBootLoader::Result TextBootLoader::Feed(std::span<const uint8_t> bytes) {
  Result out;
  for (uint8_t b : bytes) {
    if (b == '\r') {
      std::string line;
      line.swap(buf_);
      // A bare CR is ignored, so "\rhi\r" is the single line "hi".
      if (!line.empty()) Line(line, out);
      if (out.start) return out;  // the application runs now; the rest is its input
      continue;
    }
    if (buf_.size() >= kMaxLine) buf_.clear();
    buf_.push_back(char(b));
  }
  return out;
}

void TextBootLoader::Say(std::string_view text, Result& out) {
  out.answer.insert(out.answer.end(), text.begin(), text.end());
  out.answer.push_back('\r');
  out.answer.push_back('\n');
}

void TextBootLoader::Line(const std::string& line, Result& out) {
  if (state_ == State::BlockMode && line.size() == kBlock) {
    // Muted, the loader stays in block mode, so a block sent again needs no new "w".
    if (Mute("block")) return;
    state_ = State::Erased;
    // Only lower-case hexadecimal is firmware; anything else is refused
    // and the block is not written.
    if (int(blocks_) == knobs_.refuseBlock || !LowerHex(line)) {
      Say("verify failed.", out);
      return;
    }
    crc_ = Crc32Update(crc_, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    // Refused blocks aren't counted: refuseBlock = 0 refuses the first block at each retry too,
    // and the default -1 matches no count.
    ++blocks_;
    out.delayMs += knobs_.blockMs;
    Say("programmed.", out);
    return;
  }
  // Any other line ends block mode: a host that starts over is heard.
  if (state_ == State::BlockMode) state_ = State::Erased;

  if (line == "hi") {
    if (!Mute("hi")) Say(greeting_, out);
    return;
  }
  if (line == "e") {
    if (Mute("erase")) return;
    // Only Idle refuses. An erase after programmed blocks is allowed and starts the image again
    // from nothing.
    if (state_ == State::Idle) {
      Say("not matched.", out);
      return;
    }
    erased_ = true;
    blocks_ = 0;
    crc_ = 0xFFFFFFFF;
    state_ = State::Erased;
    Say("erased successfully.", out);
    return;
  }
  if (line == "w") {
    if (Mute("mode")) return;
    if (state_ != State::Erased) {
      Say("not erased.", out);
      return;
    }
    state_ = State::BlockMode;
    Say("switch to block receive mode...", out);
    return;
  }
  if (line == "go") {
    if (Mute("go")) return;
    if (knobs_.answerGo || blocks_ == 0) {
      Say("no application.", out);
      return;
    }
    // Must come before Reset, which puts crc_ back to its start value. The ~ finishes the CRC.
    out.start = NewFirmware{knobs_.newVersion, ~crc_};
    Reset();
    return;
  }
  // Anything else is a firmware identification.
  if (Mute("match")) return;
  if (line == knobs_.firmwareId) {
    state_ = State::Matched;
    erased_ = false;
    blocks_ = 0;
    Say("right", out);
  } else {
    state_ = State::Idle;
    Say("wrong", out);
  }
}

}  // namespace drivesim
