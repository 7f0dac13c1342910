#pragma once
// A fixture for firmware downloads end to end over the stand-in CAN
// libraries, whose drives are the simulated drive: an empty bus, waits
// that pass at once, and the adapter over the driver under test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/handler/adapter.h"
#include "serialx/handler/brush_testing.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler::testing {

// Base is the gtest fixture to derive from (a parameterised one for a test
// over several drivers).
template <class Base = ::testing::Test>
class BrushOverBus : public Base {
 protected:
  static constexpr int kStation = 5;

  // sendCRC: whether each download is given the image's CRC to check.
  explicit BrushOverBus(bool sendCRC) : sendCRC_(sendCRC) {}

  void TearDown() override {
    if (adapter_) (void)adapter_->Close();
  }

  // The adapter over a driver opened to the bus.
  template <class D>
  void Use(const utilx::Result<std::shared_ptr<D>>& d) {
    ASSERT_THAT(d, utilx::testing::IsOk());
    adapter_ = NewAdapter(*d);
  }

  // One download to kStation; onStep may cancel it.
  utilx::Error Download(const utilx::Context& ctx, const std::string& firmware, std::vector<Step>& steps,
                        const std::function<void(const Step&)>& onStep = nullptr) {
    steps.clear();
    return adapter_->Brush(ctx, kStation, {"TNV-S1", firmware, 0, sendCRC_ ? CRCOf(firmware) : 0},
                           Record(steps, onStep));
  }

  // The drive took the whole image and runs the new application, whose
  // identification is the CRC of the image as the drive holds it.
  void ExpectRunning(const std::string& image) {
    EXPECT_EQ(fakecan::ProgramReceived(kStation), image.size());
    EXPECT_EQ(fakecan::InBootLoader(kStation), false);
    EXPECT_THAT(adapter_->RTxt(utilx::Context(), kStation, 0x100A00), utilx::testing::HasValue("1.12.0.3"));
    EXPECT_THAT(adapter_->RInt(utilx::Context(), kStation, "Unsigned32", 0x1F5601),
                utilx::testing::HasValue(int64_t(CRCOf(image))));
  }

  driver::can::testing::FreshBus bus_;
  QuickClock quick_;
  std::unique_ptr<Adapter> adapter_;

 private:
  bool sendCRC_;
};

}  // namespace serialx::handler::testing
