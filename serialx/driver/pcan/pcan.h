#pragma once
// The PCAN driver for classic CAN: one 8-byte request and its reply at a
// time on one channel of a PCAN-USB adapter.

#include <map>
#include <memory>
#include <string>

#include "serialx/driver/driver.h"
#include "serialx/driver/pcan/lib.h"
#include "serialx/util/device/device.h"
#include "utilx/chan.h"

namespace serialx::driver::pcan {

class Driver : public DriverProto, public GetReallyNoProto {
 public:
  struct Options {
    Duration reallyNoGap = std::chrono::seconds(2);  // between start-up frame attempts
  };
  Driver(std::shared_ptr<Lib> lib, Config cfg) : Driver(std::move(lib), std::move(cfg), Options{}) {}
  Driver(std::shared_ptr<Lib> lib, Config cfg, Options opts);

  utilx::Status Close() override;
  utilx::Status Drain() override;
  utilx::Result<int> GetBaud() override { return 0; }
  DriverRule GetRule() override { return {false, false}; }
  Duration PostFrameGap() override { return {}; }
  utilx::Result<Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration) override { return utilx::Ok(); }
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;
  utilx::Result<int> GetReallyNo(const utilx::Context& ctx) override;

 private:
  std::shared_ptr<Lib> lib_;
  Config cfg_;
  Options opts_;
  utilx::Chan<Bytes> reply_{1};
};

[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Config& cfg);
[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriverWith(std::shared_ptr<PCanLib> lib, const Config& cfg,
                                                                        Driver::Options opts = {});

// "USB0", "USB1", ... one per adapter plugged in.
std::map<std::string, std::string> ListCOMs(util::device::Lister& lister);

}  // namespace serialx::driver::pcan
