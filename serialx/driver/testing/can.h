#pragma once
// Test fakes of the CAN and Bluetooth LE drivers, behaving as the real ones
// do toward the drive link, over a peer that stands in for the bus.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "serialx/driver/cxcan/config.h"
#include "serialx/driver/driver.h"
#include "utilx/chan.h"

namespace serialx::driver::fake {

using namespace std::chrono_literals;

struct CanFrame {
  uint32_t id = 0;
  Bytes data;
};

// The bus as a driver sees it.
class CanPeer {
 public:
  virtual ~CanPeer() = default;
  virtual void Send(uint32_t id, std::span<const uint8_t> data) = 0;
  // The next frame, waiting up to timeout; nullopt when none came.
  virtual std::optional<CanFrame> Receive(Duration timeout) = 0;
};

// A bus whose drives are a function: each frame sent is answered with the
// frames it returns. Push adds frames nobody asked for.
class FuncCanPeer : public CanPeer {
 public:
  using Responder = std::function<std::vector<CanFrame>(const CanFrame& sent)>;
  explicit FuncCanPeer(Responder r) : responder_(std::move(r)) {}
  void Send(uint32_t id, std::span<const uint8_t> data) override;
  std::optional<CanFrame> Receive(Duration timeout) override;
  void Push(CanFrame f) { (void)queue_.TrySend(std::move(f)); }
  std::vector<CanFrame> Sent() const;

 private:
  Responder responder_;
  utilx::Chan<CanFrame> queue_{256};
  mutable std::mutex mu_;
  std::vector<CanFrame> sent_;
};

// Classic CAN: the PCAN driver or the USB-CAN driver. 8-byte frames on
// 0x600 + station, the reply awaited on 0x580 + station inside Write and
// kept in a one-frame queue for Receive.
class FakeCanDriver : public DriverProto, public GetReallyNoProto {
 public:
  enum class Kind { PCAN, CXCAN };
  struct Options {
    Duration timeout{0};                                 // reply wait of Write; 0 means 300 ms
    std::optional<Duration> receiveWait = std::nullopt;  // default: 1 s PCAN, 300 ms USB-CAN
    cxcan::CanPort port = "CAN1";                        // USB-CAN only
    std::optional<Duration> reallyNoGap = std::nullopt;  // default: 2 s PCAN, 50 ms USB-CAN
  };
  FakeCanDriver(Kind kind, std::shared_ptr<CanPeer> peer) : FakeCanDriver(kind, std::move(peer), Options{}) {}
  FakeCanDriver(Kind kind, std::shared_ptr<CanPeer> peer, Options opts);

  utilx::Status Close() override { return utilx::Ok(); }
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
  bool portOK() const;
  Kind kind_;
  std::shared_ptr<CanPeer> peer_;
  Options opts_;
  utilx::Chan<Bytes> reply_{1};
};

// The CAN FD length a payload of n bytes is padded to.
size_t CanFdLength(size_t n);

// CAN FD on a PCAN adapter: requests on 0x600 + client id, padded to the
// next CAN FD length; the reply armed on 0x580 + station.
class FakeCanFdDriver : public FdDriverProto, public RegisterBusLoadListenerProto {
 public:
  struct Options {
    int clientID = 1;
    Duration reallyNoGap = 2s;
    // The load the monitor reports each interval.
    std::function<double()> load = [] { return 0.0; };
  };
  FakeCanFdDriver(std::shared_ptr<CanPeer> peer, Options opts);
  ~FakeCanFdDriver() override;

  utilx::Status Close() override;
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 0; }
  DriverRule GetRule() override { return {false, false}; }
  Duration PostFrameGap() override { return {}; }
  utilx::Result<Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration d) override;
  utilx::Result<int> Write(int station, std::span<const uint8_t> data) override;
  int GetClientID() override { return opts_.clientID; }
  utilx::Result<int> GetReallyNo(const utilx::Context& ctx) override;
  bool IsFD() override { return true; }
  void PauseBusLoad() override;
  void ResumeBusLoad() override;
  utilx::Result<int> WriteRaw(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data) override;
  utilx::Status RegisterBusLoadListener(Duration interval, BusLoadListener listener) override;

  bool BusLoadRunning() const;

 private:
  void startMonitorLocked();
  void stopMonitorLocked();

  std::shared_ptr<CanPeer> peer_;
  Options opts_;
  std::mutex mu_;  // armed id and read time-out
  std::optional<uint32_t> armed_;
  Duration readTimeout_ = 300ms;

  mutable std::mutex monMu_;
  Duration interval_ = 500ms;
  BusLoadListener listener_;
  std::jthread monitor_;
};

// The Bluetooth LE link as the driver sees it.
class BlePeer {
 public:
  virtual ~BlePeer() = default;
  virtual utilx::Status WriteWithoutResponse(std::span<const uint8_t> piece) = 0;
  // The next notification, waiting up to timeout.
  virtual std::optional<Bytes> Notification(Duration timeout) = 0;
};

// A drive behind Bluetooth LE as a function of whole serial frames: written
// pieces are joined into frames and each answer is one notification.
class FuncBlePeer : public BlePeer {
 public:
  using Responder = std::function<Bytes(std::span<const uint8_t> frame)>;
  explicit FuncBlePeer(Responder r, size_t frameLen = 10) : responder_(std::move(r)), frameLen_(frameLen) {}
  utilx::Status WriteWithoutResponse(std::span<const uint8_t> piece) override;
  std::optional<Bytes> Notification(Duration timeout) override;
  std::vector<Bytes> Pieces() const;

 private:
  Responder responder_;
  size_t frameLen_;
  mutable std::mutex mu_;
  Bytes buf_;
  std::vector<Bytes> pieces_;
  utilx::Chan<Bytes> notes_{64};
};

class FakeBluetoothDriver : public DriverProto {
 public:
  struct Options {
    size_t mtu = 20;
    Duration notifyWait = 2s;
  };
  FakeBluetoothDriver(std::shared_ptr<BlePeer> peer, Options opts);

  utilx::Status Close() override { return utilx::Ok(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override;
  DriverRule GetRule() override { return {true, true}; }
  Duration PostFrameGap() override { return {}; }
  utilx::Result<Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration) override { return utilx::Ok(); }
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;

 private:
  std::shared_ptr<BlePeer> peer_;
  Options opts_;
};

}  // namespace serialx::driver::fake
