#pragma once
// The PCAN-FD driver: universal object access frames on a PCAN-USB adapter
// in CAN FD mode. A receive task takes every frame when the library signals
// its receive event, hands the awaited reply to Receive and measures the bus
// load; a ticker reports the load. After each reply the driver pauses for a
// delay that grows with the load while another master shares the bus.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "serialx/driver/driver.h"
#include "serialx/driver/pcanfd/lib.h"
#include "utilx/clock.h"

namespace serialx::driver::pcanfd {

class Driver : public FdDriverProto, public RegisterBusLoadListenerProto {
 public:
  struct Options {
    utilx::Clock* clock = nullptr;  // the process clock when none
    Duration reallyNoGap = std::chrono::seconds(2);
    // After a failed wait for the receive event: the first pause, the
    // longest, and the least time between two warnings in the log.
    Duration waitBackoffMin = std::chrono::microseconds(100);
    Duration waitBackoffMax = std::chrono::milliseconds(100);
    Duration waitLogEvery = std::chrono::seconds(1);
  };
  // The channel is initialised already; the driver owns it from here.
  Driver(std::shared_ptr<Lib> lib, Config cfg, ReceiveEvent ev, Options opts);
  ~Driver() override;

  utilx::Status Close() override;
  utilx::Status Drain() override;
  utilx::Result<int> GetBaud() override { return cfg_.NominalBaud; }
  int GetClientID() override { return cfg_.ClientID; }
  utilx::Result<int> GetReallyNo(const utilx::Context& ctx) override;
  DriverRule GetRule() override { return {false, false}; }
  bool IsFD() override { return true; }
  void PauseBusLoad() override;
  Duration PostFrameGap() override { return {}; }
  utilx::Result<Bytes> Receive(int station) override;
  void ResumeBusLoad() override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration d) override;
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;
  utilx::Result<int> WriteRaw(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data) override;
  utilx::Status RegisterBusLoadListener(Duration interval, BusLoadListener listener) override;

  // Tests: the monitor's state.
  bool BusLoadRunning() const;
  double CurrentBusLoad() const;
  Duration LastDelay() const;

 private:
  struct Tasks;
  void startLocked();
  void stop();
  void receiveLoop(const utilx::Context& ctx);
  void tickLoop(const utilx::Context& ctx, Duration interval);
  void onFrame(const TPCANMsgFD& msg);
  Duration nextDelayLocked();
  utilx::Result<int> send(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data);
  utilx::Clock& clock() const { return opts_.clock ? *opts_.clock : utilx::Clock::Default(); }

  std::shared_ptr<Lib> lib_;
  const Config cfg_;
  const Options opts_;
  ReceiveEvent event_;

  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Bytes> replies_;
  BusLoadListener listener_;
  Duration interval_ = std::chrono::milliseconds(500);
  std::shared_ptr<Tasks> running_;  // the monitor's tasks; none while stopped
  uint32_t expectedRID_ = 0;
  double totalActiveSecs_ = 0;
  double currentBusLoad_ = 0;
  Duration lastDelay_{0};
  std::optional<utilx::SteadyTime> lastOtherMasterAt_;
  Duration readTimeout_{0};
  bool closed_ = false;
  // A ticker that stopped its own monitor from inside the listener: it ends
  // once the listener returns and is joined later.
  std::vector<std::thread> finishing_;
};

[[nodiscard]] utilx::Result<std::shared_ptr<Driver>> NewDriverWith(std::shared_ptr<Lib> lib, const Config& cfg,
                                                                   Driver::Options opts = {});
[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Config& cfg);

}  // namespace serialx::driver::pcanfd
