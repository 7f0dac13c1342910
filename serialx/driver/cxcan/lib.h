#pragma once
// The binding of the USB-CAN vendor library: its records, the functions the
// driver calls, the one-time load and the opening of the adapter.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "serialx/driver/can/can.h"
#include "serialx/driver/cxcan/config.h"
#include "serialx/util/dynlib/dynlib.h"

namespace serialx::driver::cxcan {

// The library's records, field by field in its order and widths.
struct VCI_INIT_CONFIG {
  uint32_t AccCode;
  uint32_t AccMask;
  uint32_t Reserved;
  uint8_t Filter;
  uint8_t Timing0;
  uint8_t Timing1;
  uint8_t Mode;
};

struct VCI_CAN_OBJ {
  uint32_t ID;
  uint32_t TimeStamp;
  uint8_t TimeFlag;
  uint8_t SendType;
  uint8_t RemoteFlag;
  uint8_t ExternFlag;
  uint8_t DataLen;
  uint8_t Data[8];
  uint8_t Reserved[3];
};

// What VCI_Receive answers for a library error; any other count above 0 is
// frames in the buffer.
inline constexpr uint32_t kReceiveError = 0xFFFFFFFFu;

// The operations over the library. A substitute can stand in for tests.
class Lib {
 public:
  virtual ~Lib() = default;
  virtual utilx::Status ClearBuffer(uint32_t type, uint32_t index, uint32_t channel) = 0;
  virtual utilx::Status CloseDevice(uint32_t type, uint32_t index) = 0;
  virtual uint32_t GetReceiveNum(uint32_t type, uint32_t index, uint32_t channel) = 0;
  virtual utilx::Status InitCAN(uint32_t type, uint32_t index, uint32_t channel, const VCI_INIT_CONFIG& cfg) = 0;
  virtual bool NeedRetryOnBusError() = 0;
  virtual utilx::Status OpenDevice(uint32_t type, uint32_t index) = 0;
  // One frame, none when nothing arrived within waitMs; an error answer of
  // the library is an error.
  virtual utilx::Result<std::optional<VCI_CAN_OBJ>> Receive(uint32_t type, uint32_t index, uint32_t channel,
                                                            uint32_t waitMs) = 0;
  virtual utilx::Status ResetCAN(uint32_t type, uint32_t index, uint32_t channel) = 0;
  virtual utilx::Status StartCAN(uint32_t type, uint32_t index, uint32_t channel) = 0;
  virtual utilx::Status Transmit(uint32_t type, uint32_t index, uint32_t channel, const VCI_CAN_OBJ& frame) = 0;
};

// The library bound over its C functions, with the adapter's open state.
class CXCanLib : public Lib {
 public:
  // Loads the library; VCI_OpenDevice and VCI_CloseDevice must be there, the
  // other functions may be missing (each then reads as a failure).
  static utilx::Result<std::shared_ptr<CXCanLib>> Load(const util::dynlib::LoadSpec& spec);

  utilx::Status ClearBuffer(uint32_t type, uint32_t index, uint32_t channel) override;
  utilx::Status CloseDevice(uint32_t type, uint32_t index) override;
  uint32_t GetReceiveNum(uint32_t type, uint32_t index, uint32_t channel) override;
  utilx::Status InitCAN(uint32_t type, uint32_t index, uint32_t channel, const VCI_INIT_CONFIG& cfg) override;
  bool NeedRetryOnBusError() override;
  utilx::Status OpenDevice(uint32_t type, uint32_t index) override;
  utilx::Result<std::optional<VCI_CAN_OBJ>> Receive(uint32_t type, uint32_t index, uint32_t channel,
                                                    uint32_t waitMs) override;
  utilx::Status ResetCAN(uint32_t type, uint32_t index, uint32_t channel) override;
  utilx::Status StartCAN(uint32_t type, uint32_t index, uint32_t channel) override;
  utilx::Status Transmit(uint32_t type, uint32_t index, uint32_t channel, const VCI_CAN_OBJ& frame) override;

  // Makes cfg the binding's config and, unless the adapter is open, opens it
  // at cfg's rate and starts both channels. The rate is looked up first, and
  // a failure after the opening closes the adapter again.
  utilx::Status Open(const Config& cfg);
  bool DeviceOpen() const;
  const std::string& Origin() const { return lib_->Origin(); }

  struct Fns;
  CXCanLib(std::shared_ptr<util::dynlib::Library> lib, std::unique_ptr<Fns> fns);
  ~CXCanLib() override;

 private:
  std::shared_ptr<util::dynlib::Library> lib_;
  std::unique_ptr<Fns> fns_;
  mutable std::mutex mu_;  // the open flag and the config
  bool open_ = false;
  Config config_;
};

// The library's file name setting: TUNIVO_CONTROLCAN_LIBRARY when set, else
// the vendor's Linux name.
std::string LibraryName();
inline constexpr const char* kDefaultLibraryName = "libcontrolcan.so";

// The process's binding: loaded by the first call, never again after a
// failure; then the adapter opened for cfg.
[[nodiscard]] utilx::Result<std::shared_ptr<CXCanLib>> NewCXCanLib(const Config& cfg);

}  // namespace serialx::driver::cxcan
