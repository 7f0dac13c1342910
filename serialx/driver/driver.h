#pragma once
// The contract between the protocol engine and a bus driver. The engine only
// ever talks to a driver through DriverProto; optional abilities are small
// one-operation interfaces that a caller asks for at run time (As<T>).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "utilx/context.h"
#include "utilx/error.h"

namespace serialx::driver {

using Bytes = std::vector<uint8_t>;
using utilx::Duration;

// How a driver frames requests and replies: with a leading station number
// and with a trailing checksum byte (serial lines and Bluetooth LE: both;
// CAN: neither, the identifier carries the station).
struct DriverRule {
  bool WithNO = false;
  bool WithCHK = false;
  friend bool operator==(const DriverRule&, const DriverRule&) = default;
};

class DriverProto {
 public:
  virtual ~DriverProto() = default;
  // Ends the link and frees the device.
  virtual utilx::Status Close() = 0;
  // Called after each request is written and before its reply is read.
  virtual utilx::Status Drain() = 0;
  virtual utilx::Result<int> GetBaud() = 0;
  // Asked again for every frame built.
  virtual DriverRule GetRule() = 0;
  // The pause kept after each exchange; above 0 also allows a second attempt.
  virtual Duration PostFrameGap() = 0;
  // The next reply bytes that have arrived, possibly part of a frame. Empty
  // and no error: nothing arrived within the read time limit.
  virtual utilx::Result<Bytes> Receive(int station) = 0;
  virtual utilx::Status SetBaud(int baud) = 0;
  // The time limit of one Receive.
  virtual utilx::Status SetReadTimeout(Duration d) = 0;
  // Sends one request frame; may block (CAN drivers wait for the reply and
  // queue it for Receive). Answers the count the driver reports.
  virtual utilx::Result<int> Write(int station, std::span<const uint8_t> frame) = 0;
};

// Station discovery on CAN: the station number of the first frame heard.
class GetReallyNoProto {
 public:
  virtual ~GetReallyNoProto() = default;
  virtual utilx::Result<int> GetReallyNo(const utilx::Context& ctx) = 0;
};

// A CAN FD driver. A link counts as CAN FD when its driver offers this and
// IsFD answers true.
class FdDriverProto : public DriverProto, public GetReallyNoProto {
 public:
  virtual int GetClientID() = 0;
  virtual bool IsFD() = 0;
  virtual void PauseBusLoad() = 0;
  virtual void ResumeBusLoad() = 0;
  // Write with both CAN identifiers chosen by the caller.
  virtual utilx::Result<int> WriteRaw(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data) = 0;
};

class IsRS485Proto {
 public:
  virtual ~IsRS485Proto() = default;
  virtual bool IsRS485() = 0;
};

// A driver over a serial line that a drive may stream on: the only kind
// the adapter receives a continuous stream over.
class StreamLineProto {
 public:
  virtual ~StreamLineProto() = default;
  virtual bool CanStream() = 0;
};

class InputWaitingProto {
 public:
  virtual ~InputWaitingProto() = default;
  // Bytes received and not yet read.
  virtual utilx::Result<int> InputWaiting() = 0;
};

class ReceiveSizeProto {
 public:
  virtual ~ReceiveSizeProto() = default;
  // Up to size bytes within the read time limit.
  virtual utilx::Result<Bytes> ReceiveSize(int station, int size) = 0;
};

class WriteNowProto {
 public:
  virtual ~WriteNowProto() = default;
  // Writes what the line takes at once, never waiting for room: the count
  // taken, possibly fewer than the frame's (0 when a write is under way).
  virtual utilx::Result<int> WriteNow(int station, std::span<const uint8_t> frame) = 0;
};

// load is the bus load as a fraction, delay the latency the monitor measured.
using BusLoadListener = std::function<void(double load, Duration delay)>;

class RegisterBusLoadListenerProto {
 public:
  virtual ~RegisterBusLoadListenerProto() = default;
  virtual utilx::Status RegisterBusLoadListener(Duration interval, BusLoadListener listener) = 0;
};

// The optional ability T of a driver, or nullptr when it lacks it.
template <class T>
T* As(DriverProto* d) {
  return dynamic_cast<T*>(d);
}

// True when the driver offers FdDriverProto and IsFD answers true.
inline bool IsFDDriver(DriverProto* d) {
  auto* fd = As<FdDriverProto>(d);
  return fd && fd->IsFD();
}

}  // namespace serialx::driver
