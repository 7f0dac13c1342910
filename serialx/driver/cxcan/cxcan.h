#pragma once
// The USB-CAN driver: classic CAN over the vendor library, one 8-byte
// request and its reply at a time, on one of the adapter's two channels.

#include <map>
#include <memory>
#include <string>

#include "serialx/driver/cxcan/lib.h"
#include "serialx/driver/driver.h"
#include "serialx/util/device/device.h"
#include "utilx/chan.h"

namespace serialx::driver::cxcan {

// The channel of a port: 0 for "CAN1", 1 for "CAN2", else "invalid can port".
[[nodiscard]] utilx::Result<uint32_t> GetCanId(const CanPort& port);

class Driver : public DriverProto, public GetReallyNoProto {
 public:
  Driver(std::shared_ptr<Lib> lib, Config cfg);

  utilx::Status Close() override;
  utilx::Status Drain() override { return utilx::Ok(); }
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
  utilx::Chan<Bytes> reply_{1};
};

// Binds the process's library (loading it on first use) and opens the
// adapter; the port is checked at the first exchange.
[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Config& cfg);
// The same over a given binding (tests, and a second library instance).
[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriverWith(std::shared_ptr<CXCanLib> lib,
                                                                        const Config& cfg);

// {"CAN1", "CAN2"} when an adapter is plugged in, else empty.
std::map<std::string, std::string> ListCOMs(util::device::Lister& lister);

}  // namespace serialx::driver::cxcan
