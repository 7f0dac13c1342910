/*
 * Renders a whole scope capture at the moment the control object is written. The behaviour reads
 * the sources and the sample count back from the dictionary, lets ScopeBuffer compute the bytes
 * and stores them in the buffer object. It keeps no state of its own, so the settings in the
 * dictionary at the time of the control write decide the capture.
 */
#include "tools/drivesim/scope_capture.h"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include "tools/drivesim/stream.h"

namespace drivesim {

namespace {

// The order here is the channel order: position 4 is subindex 0x14, and it picks the signal shape.
constexpr std::array<uint32_t, 8> kSlots{0x230001, 0x230002, 0x230003, 0x230004,
                                         0x230014, 0x230015, 0x230016, 0x230017};
// Pair p serves slots 2p and 2p + 1, so 0x230018 fills 0x230014 or 0x230015.
constexpr std::array<uint32_t, 4> kPairs{0x230005, 0x230006, 0x230018, 0x230019};
constexpr size_t kMaxSamples = 4096;

int64_t intOr(const Dictionary& d, uint32_t key, int64_t dflt) {
  auto v = d.GetInt(key);
  return v ? *v : dflt;
}

// The signal of channel ch at sample i, within +-amp.
int64_t signal(size_t ch, size_t i, int64_t amp) {
  const double t = double(i);
  switch (ch % 4) {
    case 0:
      return int64_t(std::lround(double(amp) * std::sin(2 * std::numbers::pi * t / 200)));
    case 1:
      // With amp 1000 the ramp runs from -1000 at sample 0 through 0 at 200 to 994 at 399, then
      // starts over.
      return int64_t(i % 400) * amp / 400 * 2 - amp;
    case 2:
      return (i / 250) % 2 ? amp : -amp;
    default: {
      const double phase = double(i % 500);
      return int64_t(std::lround(double(amp) * (1 - std::exp(-phase / 40))));
    }
  }
}

class ScopeCapture final : public Behaviour {
 public:
  void AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime) override {
    // With continuous mode on, the control belongs to the stream and must keep its 1. The buffer
    // is filled before the control is cleared, so a host that sees 0 finds the samples ready.
    if (key != stream_od::kControl || v != 1 || intOr(d, stream_od::kMode, 0) != 0) return;
    (void)d.SetBytes(scope_od::kBuffer, ScopeBuffer(d));
    (void)d.SetInt(stream_od::kControl, 0);
  }
};

void addInt(Dictionary& dict, uint32_t key, DataType type, int64_t value, int64_t min, int64_t max, const char* name) {
  // An object the dictionary already has keeps its own value and limits.
  if (dict.Find(key)) return;
  Object o;
  o.index = uint16_t(key >> 8);
  o.sub = uint8_t(key & 0xFF);
  o.type = type;
  o.value = value;
  o.min = min;
  o.max = max;
  o.name = name;
  (void)dict.Add(std::move(o));
}

}  // namespace

void AddScopeObjects(Dictionary& dict) {
  const int64_t u32 = DataTypeMax(DataType::Unsigned32);
  for (uint32_t k : kSlots) addInt(dict, k, DataType::Unsigned32, 0, 0, u32, "Scope channel source");
  for (uint32_t k : kPairs) addInt(dict, k, DataType::Unsigned32, 0, 0, u32, "Scope 32-bit source");
  addInt(dict, 0x230009, DataType::Integer32, 0, -4096, 4096, "Scope trigger offset");
  addInt(dict, scope_od::kSamples, DataType::Unsigned16, 1000, 1, int64_t(kMaxSamples), "Scope sample count");
  addInt(dict, 0x23000B, DataType::Unsigned16, 1, 0, 0x0F, "Scope trigger mode");
  addInt(dict, 0x23000C, DataType::Unsigned32, 0, 0, u32, "Scope trigger source");
  addInt(dict, 0x23000D, DataType::Integer32, 0, DataTypeMin(DataType::Integer32), DataTypeMax(DataType::Integer32),
         "Scope trigger level");
  addInt(dict, 0x23000E, DataType::Unsigned32, u32, 0, u32, "Scope trigger mask");
  if (!dict.Find(scope_od::kBuffer)) {
    Object o;
    o.index = 0x2300;
    o.sub = 0x10;
    o.kind = ObjectKind::Text;
    o.access = Access::ReadOnly;
    o.name = "Scope buffer";
    (void)dict.Add(std::move(o));
  }
}

std::vector<uint8_t> ScopeBuffer(const Dictionary& d) {
  // Sources by channel slot; a 32-bit pair source fills the first free slot
  // of its pair.
  std::array<uint32_t, 8> slot{};
  for (size_t i = 0; i < kSlots.size(); ++i) slot[i] = uint32_t(intOr(d, kSlots[i], 0));
  for (size_t p = 0; p < kPairs.size(); ++p) {
    const auto src = uint32_t(intOr(d, kPairs[p], 0));
    if (!src) continue;
    // A slot set directly wins over the pair; with both slots taken the pair source is dropped.
    if (!slot[2 * p]) slot[2 * p] = src;
    else if (!slot[2 * p + 1]) slot[2 * p + 1] = src;
  }
  const auto n = size_t(std::clamp<int64_t>(intOr(d, scope_od::kSamples, 0), 0, int64_t(kMaxSamples)));
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    for (size_t ch = 0; ch < slot.size(); ++ch) {
      if (!slot[ch]) continue;
      // The low byte of a source is its bit length: 0x60640020 gives 32 / 8 = 4 bytes. The clamp
      // makes a length of 0 one byte wide and one of 64 four.
      const size_t width = std::clamp<size_t>((slot[ch] & 0xFF) / 8, 1, 4);
      // One byte holds at most 127, hence the smaller amplitude of 100 there.
      const int64_t amp = width == 1 ? 100 : 1000 * int64_t(width);
      const auto v = uint64_t(signal(ch, i, amp));
      // Negative values go out in two's complement, low byte first: -2000 in two bytes is 30 F8.
      for (size_t b = 0; b < width; ++b) out.push_back(uint8_t(v >> (8 * b)));
    }
  }
  return out;
}

void AddScopeCapture(Drive& drive) {
  drive.WithDictionary([](Dictionary& d) { AddScopeObjects(d); });
  drive.AddBehaviour(std::make_shared<ScopeCapture>());
}

}  // namespace drivesim
