#include "tools/drivesim/scope_capture.h"

#include <cmath>

namespace drivesim {

namespace {
void put16(std::vector<uint8_t>& b, int v) {
  const auto u = uint16_t(int16_t(v));
  b.push_back(uint8_t(u & 0xFF));
  b.push_back(uint8_t(u >> 8));
}
}  // namespace

std::vector<uint8_t> ScopeCapture::Samples(int n, int samples) {
  std::vector<uint8_t> b;
  b.reserve(size_t(samples) * 8);
  for (int k = 0; k < samples; ++k) {
    put16(b, int(std::lround(10000 * std::sin(2 * M_PI * k / double(samples)))));
    put16(b, -10000 + 20000 * k / samples);
    put16(b, k < samples / 2 ? 5000 : -5000);
    put16(b, n);
  }
  return b;
}

void ScopeCapture::AfterWrite(Dictionary& d, uint32_t key, int64_t v, BehaviourTime now) {
  if (key != scope_od::kControl) return;
  const auto mode = d.GetInt(scope_od::kMode);
  const bool continuous = mode && *mode != 0;
  if (continuous || v == 0 || v == 2) {
    armedAt_.reset();  // idle, sampling all the time, or the stream's business
    return;
  }
  armedAt_ = now;
}

void ScopeCapture::BeforeRead(Dictionary& d, uint32_t key, BehaviourTime now) {
  if (key != scope_od::kControl || !armedAt_) return;
  const auto since = now - *armedAt_;
  if (since < opts_.beforeTrigger) return;
  if (since < opts_.beforeTrigger + opts_.afterTrigger) {
    (void)d.SetInt(scope_od::kControl, 3);
    return;
  }
  armedAt_.reset();
  (void)d.SetBytes(scope_od::kBuffer, Samples(++captures_, opts_.samples));
  (void)d.SetInt(scope_od::kControl, 0);
}

void AddScopeCapture(Drive& drive, ScopeCaptureOptions o) {
  drive.WithDictionary([](Dictionary& d) {
    if (d.Find(scope_od::kBuffer)) return;
    Object buffer;
    buffer.index = uint16_t(scope_od::kBuffer >> 8);
    buffer.sub = uint8_t(scope_od::kBuffer & 0xFF);
    buffer.kind = ObjectKind::Block;
    buffer.access = Access::ReadOnly;
    buffer.name = "Scope buffer";
    (void)d.Add(std::move(buffer));
  });
  drive.AddBehaviour(std::make_shared<ScopeCapture>(o));
}

}  // namespace drivesim
