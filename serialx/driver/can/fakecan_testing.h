#pragma once
// Test helpers over the stand-in adapter libraries: their paths, the real
// bindings loaded from them, and a bus that starts empty for each test.

#include <string>

#include "serialx/driver/cxcan/lib.h"
#include "serialx/driver/pcan/lib.h"
#include "serialx/driver/pcanfd/lib.h"
#include "tools/fakecan/bus.h"

namespace serialx::driver::can::testing {

inline std::string StandIn(const char* file) { return std::string(FAKECAN_DIR) + "/" + file; }

// An empty bus for the test's life, and again when it ends.
struct FreshBus {
  FreshBus() { fakecan::Reset(); }
  ~FreshBus() { fakecan::Reset(); }
};

inline std::shared_ptr<cxcan::CXCanLib> LoadCXCan(const char* file = "libcontrolcan.so") {
  auto l = cxcan::CXCanLib::Load({StandIn(file), nullptr, {}});
  return l ? *l : nullptr;
}

inline std::shared_ptr<pcan::PCanLib> LoadPCan(const char* file = "libpcanbasic.so") {
  auto l = pcan::PCanLib::Load({StandIn(file), nullptr, {}});
  return l ? *l : nullptr;
}

inline std::shared_ptr<pcanfd::PCanFDLib> LoadPCanFD(const char* file = "libpcanbasic.so") {
  auto l = pcanfd::PCanFDLib::Load({StandIn(file), nullptr, {}});
  return l ? *l : nullptr;
}

inline fakecan::Frame FrameOf(uint32_t id, std::initializer_list<uint8_t> bytes = {0}) {
  fakecan::Frame f;
  f.id = id;
  f.len = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data);
  return f;
}

}  // namespace serialx::driver::can::testing
