#pragma once
// The serial (RS232/RS485) bus driver: one port at one baud rate. Frames
// carry the station number and a checksum; RS485 is only reported, the port
// is opened alike for both.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "serial/enumerator.h"
#include "serial/port.h"
#include "serialx/driver/driver.h"
#include "utilx/error.h"

namespace serialx::driver::rs232 {

// The pause kept after each frame, as configured: the default (5 ms), none,
// or a given positive length. A pause above 0 also lets the protocol engine
// try an unanswered request a second time; with none each request is sent
// once, which the program's own connections rely on.
class FrameGap {
 public:
  static constexpr Duration kDefault = std::chrono::milliseconds(5);

  constexpr FrameGap() = default;  // the default pause
  static constexpr FrameGap None() { return FrameGap(Kind::None, Duration::zero()); }
  // A pause of d; d of 0 or less gives the default, never "none".
  static constexpr FrameGap Of(Duration d) { return d > Duration::zero() ? FrameGap(Kind::Given, d) : FrameGap(); }

  // The pause the driver keeps.
  constexpr Duration Resolve() const {
    switch (kind_) {
      case Kind::None:
        return Duration::zero();
      case Kind::Given:
        return given_;
      case Kind::Default:
        break;
    }
    return kDefault;
  }

  friend constexpr bool operator==(const FrameGap&, const FrameGap&) = default;

 private:
  enum class Kind : uint8_t { Default, None, Given };
  constexpr FrameGap(Kind k, Duration d) : kind_(k), given_(d) {}
  Kind kind_ = Kind::Default;
  Duration given_{};
};

struct Rs232Param {
  std::string Com{};  // port name, such as COM3
  int Baud = 0;
  bool Rs485 = false;
  FrameGap InterFrameGap{};
  friend bool operator==(const Rs232Param&, const Rs232Param&) = default;
};

// Opens a port; serial::Open unless a test stands in at the platform edge.
using PortOpener = std::function<utilx::Result<std::unique_ptr<serial::Port>>(std::string_view, const serial::Mode&)>;

class Rs232Driver final : public DriverProto,
                          public IsRS485Proto,
                          public InputWaitingProto,
                          public ReceiveSizeProto,
                          public StreamLineProto,
                          public WriteNowProto {
 public:
  // Takes an open port; config is shared with the caller, who sees a new
  // rate written back into it.
  Rs232Driver(std::unique_ptr<serial::Port> port, std::shared_ptr<Rs232Param> config, PortOpener open);

  utilx::Status Close() override;
  utilx::Status Drain() override;
  utilx::Result<int> GetBaud() override;
  DriverRule GetRule() override { return {true, true}; }
  Duration PostFrameGap() override { return InterFrameGap; }
  utilx::Result<Bytes> Receive(int station) override { return ReceiveSize(station, kFrameSize); }
  // Reopens the port at a new rate. After a failed reopen the port stays
  // closed until a later SetBaud, to any rate, opens it again.
  utilx::Status SetBaud(int baud) override;
  utilx::Status SetReadTimeout(Duration d) override;
  // The station number is not used: the frame carries it.
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;
  utilx::Result<int> WriteNow(int station, std::span<const uint8_t> frame) override;

  bool IsRS485() override;
  bool CanStream() override { return true; }
  utilx::Result<int> InputWaiting() override;
  // One port read of at most size bytes (10 when size <= 0); returns what
  // has arrived without waiting to fill the buffer.
  utilx::Result<Bytes> ReceiveSize(int station, int size) override;

  // The port's other operations, unchanged.
  utilx::Status Break(serial::Duration d) { return port()->Break(d); }
  utilx::Result<serial::ModemStatusBits> GetModemStatusBits() { return port()->GetModemStatusBits(); }
  serial::IoResult Read(std::span<std::byte> buf) { return port()->Read(buf); }
  utilx::Status ResetInputBuffer() { return port()->ResetInputBuffer(); }
  utilx::Status ResetOutputBuffer() { return port()->ResetOutputBuffer(); }
  utilx::Status SetDTR(bool on) { return port()->SetDTR(on); }
  utilx::Status SetMode(const serial::Mode& mode) { return port()->SetMode(mode); }
  utilx::Status SetRTS(bool on) { return port()->SetRTS(on); }

  const Duration InterFrameGap;  // resolved at creation

 private:
  static constexpr int kFrameSize = 10;
  std::shared_ptr<serial::Port> port() const;

  std::shared_ptr<Rs232Param> config_;
  PortOpener open_;
  // Guards only the swap of the port pointer; each operation then works on
  // the port it took, whose own locks order reads and writes.
  mutable std::mutex portMu_;
  std::shared_ptr<serial::Port> port_;
  bool reopenNeeded_ = false;  // a SetBaud failed to reopen: the port is closed
};

// The line settings of the driver at a rate: 8N1, DTR and RTS on.
serial::Mode LineMode(int baud);

// Opens the port and returns the driver.
[[nodiscard]] utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Rs232Param& param);
// The same over a given opener (tests); param is kept and updated by SetBaud.
[[nodiscard]] utilx::Result<std::shared_ptr<Rs232Driver>> NewDriver(std::shared_ptr<Rs232Param> param, PortOpener open);

// The serial ports found, each with its product text, and the error that
// stopped the listing; the ports found before it stay in Ports.
struct [[nodiscard]] COMList {
  std::map<std::string, std::string> Ports;
  utilx::Error Err;
};
// The machine's serial ports.
[[nodiscard]] COMList ListCOMs();
// The ports of a given enumerator (tests).
[[nodiscard]] COMList ListCOMs(serial::Enumerator& ports);

}  // namespace serialx::driver::rs232
