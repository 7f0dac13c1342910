#pragma once
// Test helpers for firmware downloads: an image the drive can tell apart
// from a lower-cased copy, its CRC, and a record of the steps reported.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serialx/handler/brush.h"
#include "utilx/clock.h"

namespace serialx::handler::testing {

// Hexadecimal in upper case: the drive keeps what it is sent, so the image
// shows whether the download lower-cased it. `blocks` whole blocks and
// `extra` characters more.
inline std::string Firmware(size_t blocks, size_t extra = 0) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < blocks * kFirmwareBlock + extra; ++i) s.push_back(kDigits[(i * 7 + i / 13) % 16]);
  return s;
}

// The usual CRC-32 (reflected, 0xEDB88320), as the drive computes it.
inline uint32_t CRCOf(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The prescribed waits of the procedure pass at once.
struct QuickClock {
  QuickClock() { utilx::Clock::SetDefault(&clock); }
  ~QuickClock() { utilx::Clock::SetDefault(nullptr); }
  utilx::ManualClock clock;
};

// One report of the download, its error as text ("" none).
struct Step {
  std::string step;
  BrushData data;
  std::string err;
};

// A progress callback that appends each report to `steps` and then hands
// it to `onStep`, which may act on the download (cancel it, say).
inline BrushProgress Record(std::vector<Step>& steps, std::function<void(const Step&)> onStep = nullptr) {
  return [&steps, onStep = std::move(onStep)](std::string_view step, const BrushData& data, const utilx::Error& err) {
    steps.push_back({std::string(step), data, err ? err.Text() : ""});
    if (onStep) onStep(steps.back());
  };
}

// The name of every report, in order.
inline std::vector<std::string> Names(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.step);
  return out;
}

// The stages passed through: repeats of one step (the per-segment
// progress) count once.
inline std::vector<std::string> Stages(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps)
    if (out.empty() || out.back() != s.step) out.push_back(s.step);
  return out;
}

}  // namespace serialx::handler::testing
