#pragma once
// The binding of the PCAN-Basic library: its records and constants, the
// functions the driver calls, the one-time load and the channel opening.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "serialx/driver/can/can.h"
#include "serialx/driver/pcan/baud.h"
#include "serialx/driver/pcan/config.h"
#include "serialx/util/dynlib/dynlib.h"

namespace serialx::driver::pcan {

using TPCANStatus = uint32_t;
using TPCANMessageType = uint8_t;

struct TPCANMsg {
  uint32_t ID;
  TPCANMessageType MSGTYPE;
  uint8_t LEN;
  uint8_t DATA[8];
};

struct TPCANTimestamp {
  uint32_t millis;
  uint16_t millis_overflow;
  uint16_t micros;
};

inline constexpr uint8_t PCAN_BUSOFF_AUTORESET = 0x07;
inline constexpr uint8_t PCAN_CHANNEL_CONDITION = 0x0D;
inline constexpr uint8_t PCAN_BITRATE_ADAPTING = 0x17;
inline constexpr uint8_t PCAN_BITRATE_INFO_BTR = 0x18;
inline constexpr uint32_t PCAN_CHANNEL_PCANVIEW = 3;
inline constexpr TPCANStatus PCAN_ERROR_OK = 0;
inline constexpr TPCANStatus PCAN_ERROR_BUSHEAVY = 0x08;
inline constexpr TPCANStatus PCAN_ERROR_BUSOFF = 0x10;
inline constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x20;
inline constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000;
inline constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0;
inline constexpr uint16_t kEnglish = 9;

// The library's functions that the classic and the FD binding both call.
struct CommonFns {
  TPCANStatus (*uninitialize)(uint16_t) = nullptr;
  TPCANStatus (*errorText)(TPCANStatus, uint16_t, char*) = nullptr;
  TPCANStatus (*status)(uint16_t) = nullptr;
  TPCANStatus (*getValue)(uint16_t, uint8_t, void*, uint32_t) = nullptr;
  TPCANStatus (*setValue)(uint16_t, uint8_t, void*, uint32_t) = nullptr;
  TPCANStatus (*reset)(uint16_t) = nullptr;
  // Binds each to the library's function; those it lacks stay nullptr.
  void BindCommon(const util::dynlib::Library& lib);
};

struct ReadResult {
  TPCANMsg msg;
  TPCANTimestamp ts;
};

// The operations over the library; a substitute can stand in for tests.
class Lib {
 public:
  virtual ~Lib() = default;
  virtual std::string ErrorText(TPCANStatus st) = 0;
  virtual TPCANStatus GetStatus(TPCANHandle ch) = 0;
  virtual bool NeedRetryOnBusError() = 0;
  // A message, none when the queue is empty (or a bus error was answered by
  // a reset), or the error named "CAN_Read".
  virtual utilx::Result<std::optional<ReadResult>> Read(TPCANHandle ch) = 0;
  virtual utilx::Status Reset(TPCANHandle ch) = 0;
  virtual utilx::Status Uninitialize(TPCANHandle ch) = 0;
  virtual utilx::Status Write(TPCANHandle ch, const TPCANMsg& msg) = 0;
};

class PCanLib : public Lib {
 public:
  // Loads the library; CAN_Initialize, CAN_Read and CAN_Write must be there,
  // the others may be missing (each then answers PCAN_ERROR_INITIALIZE).
  static utilx::Result<std::shared_ptr<PCanLib>> Load(const util::dynlib::LoadSpec& spec);

  std::string ErrorText(TPCANStatus st) override;
  TPCANStatus GetStatus(TPCANHandle ch) override;
  bool NeedRetryOnBusError() override;
  utilx::Result<std::optional<ReadResult>> Read(TPCANHandle ch) override;
  utilx::Status Reset(TPCANHandle ch) override;
  utilx::Status Uninitialize(TPCANHandle ch) override;
  utilx::Status Write(TPCANHandle ch, const TPCANMsg& msg) override;
  utilx::Result<uint32_t> GetChannelCondition(TPCANHandle ch);
  utilx::Result<uint16_t> GetBitrateBTR(TPCANHandle ch);
  utilx::Status SetBusoffAutoReset(TPCANHandle ch, bool on);
  utilx::Status SetBitrateAdapting(TPCANHandle ch, bool on);

  // Makes cfg the binding's config and initialises its channel (at the rate
  // PCAN-View holds it at, when PCAN-View has it).
  utilx::Status Open(const Config& cfg);
  const std::string& Origin() const { return lib_->Origin(); }

  struct Fns;
  PCanLib(std::shared_ptr<util::dynlib::Library> lib, std::unique_ptr<Fns> fns);
  ~PCanLib() override;

 private:
  utilx::Error named(const char* call, TPCANStatus st);
  std::shared_ptr<util::dynlib::Library> lib_;
  std::unique_ptr<Fns> fns_;
  std::mutex mu_;
  Config config_;
};

// TUNIVO_PCANBASIC_LIBRARY when set, else the vendor's Linux name.
std::string LibraryName();
inline constexpr const char* kDefaultLibraryName = "libpcanbasic.so";

[[nodiscard]] utilx::Result<std::shared_ptr<PCanLib>> NewPCanLib(const Config& cfg);

}  // namespace serialx::driver::pcan
