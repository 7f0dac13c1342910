#pragma once
// The binding of PCAN-Basic's CAN FD functions: our own records of the
// library's frame and constants, the calls the driver makes, and the one
// load per process.
//
// On Linux the library's receive event is a descriptor it owns (asked for
// with CAN_GetValue); it becomes readable when frames arrive and goes away
// with the channel, so the program never closes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serialx/driver/pcanfd/config.h"
#include "serialx/util/dynlib/dynlib.h"
#include "utilx/error.h"

namespace serialx::driver::pcanfd {

using pcan::TPCANHandle;
using TPCANStatus = uint32_t;
using TPCANMessageType = uint8_t;
using TPCANTimestampFD = uint64_t;
using TPCANParameter = uint8_t;
// The library's receive descriptor; kNoEvent for none.
using ReceiveEvent = int;
inline constexpr ReceiveEvent kNoEvent = -1;

struct TPCANMsgFD {
  uint32_t ID;
  TPCANMessageType MSGTYPE;
  uint8_t DLC;
  uint8_t DATA[64];
};

inline constexpr TPCANParameter PCAN_RECEIVE_EVENT = 0x03;
inline constexpr TPCANParameter PCAN_ALLOW_ECHO_FRAMES = 0x2C;
inline constexpr TPCANStatus PCAN_ERROR_OK = 0;
inline constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x20;
inline constexpr TPCANStatus PCAN_ERROR_ILLPARAMVAL = 0x8000;
inline constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000;
// Bus and queue warnings that still deliver a frame.
inline constexpr TPCANStatus kReadStatusMask = 0xFDFBFF21;

struct FrameFD {
  TPCANMsgFD msg;
  TPCANTimestampFD ts;
};

inline const utilx::Error ErrReceiveEventTimeout = utilx::Error::New("receive event timeout");

class Lib {
 public:
  virtual ~Lib() = default;
  virtual std::string ErrorText(TPCANStatus st) = 0;
  virtual utilx::Status InitializeFD(TPCANHandle ch, const std::string& bitrateFD) = 0;
  virtual utilx::Status Uninitialize(TPCANHandle ch) = 0;
  // A frame, none when the queue is empty, or the error named "CAN_ReadFD".
  virtual utilx::Result<std::optional<FrameFD>> ReadFD(TPCANHandle ch) = 0;
  virtual utilx::Status WriteFD(TPCANHandle ch, const TPCANMsgFD& msg) = 0;
  virtual utilx::Status Reset(TPCANHandle ch) = 0;
  virtual utilx::Status SetValue(TPCANHandle ch, TPCANParameter p, uint32_t v) = 0;
  // The channel's receive event; it stays the library's.
  virtual utilx::Result<ReceiveEvent> CreateReceiveEvent(TPCANHandle ch) = 0;
  // No error once the event is signalled; ErrReceiveEventTimeout when the
  // limit passes first.
  virtual utilx::Status WaitReceiveEvent(ReceiveEvent ev, Duration limit) = 0;
};

class PCanFDLib : public Lib {
 public:
  static utilx::Result<std::shared_ptr<PCanFDLib>> Load(const util::dynlib::LoadSpec& spec);

  std::string ErrorText(TPCANStatus st) override;
  utilx::Status InitializeFD(TPCANHandle ch, const std::string& bitrateFD) override;
  utilx::Status Uninitialize(TPCANHandle ch) override;
  utilx::Result<std::optional<FrameFD>> ReadFD(TPCANHandle ch) override;
  utilx::Status WriteFD(TPCANHandle ch, const TPCANMsgFD& msg) override;
  utilx::Status Reset(TPCANHandle ch) override;
  utilx::Status SetValue(TPCANHandle ch, TPCANParameter p, uint32_t v) override;
  utilx::Result<ReceiveEvent> CreateReceiveEvent(TPCANHandle ch) override;
  utilx::Status WaitReceiveEvent(ReceiveEvent ev, Duration limit) override;

  struct Fns;
  PCanFDLib(std::shared_ptr<util::dynlib::Library> lib, std::unique_ptr<Fns> fns);
  ~PCanFDLib() override;

 private:
  utilx::Error named(const char* call, TPCANStatus st);
  std::shared_ptr<util::dynlib::Library> lib_;
  std::unique_ptr<Fns> fns_;
};

// PCAN-Basic, loaded once per process (a failed load is tried again by the
// next caller).
[[nodiscard]] utilx::Result<std::shared_ptr<PCanFDLib>> SharedPCanFDLib();

}  // namespace serialx::driver::pcanfd
