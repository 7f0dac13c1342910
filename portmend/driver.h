#pragma once
// The device and driver engine: finds the Ports device behind a COM port,
// walks its compatible drivers, checks their INF files and installs the
// first that uses the system's USB serial driver. It reaches the system only
// through System, a table of the few device-setup and registry calls it
// needs; the Windows table loads them from the system folder, tests give a
// fake one.

#include <cstdint>
#include <memory>
#include <string>

#include "portmend/app.h"
#include "portmend/inf.h"

namespace portmend::driver {

// x86-64 layouts of the device-setup records the engine passes around.
struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2, Data3;
  std::uint8_t Data4[8];
};

struct DevInfoData {
  std::uint32_t CbSize;
  Guid ClassGuid;
  std::uint32_t DevInst;
  std::uint64_t Reserved;
};
static_assert(sizeof(DevInfoData) == 32);

struct DrvInfoData {
  std::uint32_t CbSize;
  std::uint32_t DriverType;
  std::uint64_t Reserved;
  char16_t Description[256];
  char16_t MfgName[256];
  char16_t ProviderName[256];
  std::uint32_t DriverDate[2];
  std::uint64_t DriverVersion;
};
static_assert(sizeof(DrvInfoData) == 1568);

struct DevInstallParams {
  std::uint32_t CbSize;
  std::uint32_t Flags;
  std::uint32_t FlagsEx;
  std::uint64_t HwndParent, InstallMsgHandler, InstallMsgHandlerContext, FileQueue, ClassInstallReserved;
  std::uint32_t Reserved;
  char16_t DriverPath[260];
};
static_assert(sizeof(DevInstallParams) == 584);

inline constexpr Guid kGuidDevClassPorts = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Handles as the system answers them; 0 and -1 are no handle.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

inline constexpr std::uint32_t kDigcfPresent = 2;
inline constexpr std::uint32_t kDicsFlagGlobal = 1;
inline constexpr std::uint32_t kDiregDev = 1;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kSpdrpFriendlyName = 12;
inline constexpr std::uint32_t kSpditCompatDriver = 2;
inline constexpr std::uint32_t kDifInstallDevice = 2;
inline constexpr std::uint32_t kDiNeedRestartOrReboot = 0x180;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;

// The system calls. Booleans are the calls' own success answers; after a
// failure LastError() is the thread's last system error.
class System {
 public:
  virtual ~System() = default;
  virtual Handle GetClassDevs(const Guid& cls, std::uint32_t flags) = 0;
  virtual bool EnumDeviceInfo(Handle set, std::uint32_t index, DevInfoData* dev) = 0;
  virtual Handle OpenDevRegKey(Handle set, DevInfoData* dev, std::uint32_t scope, std::uint32_t profile,
                               std::uint32_t keyType, std::uint32_t access) = 0;
  // 0 on success, else the system error.
  virtual long RegQueryValue(Handle key, const std::u16string& name, std::uint8_t* data, std::uint32_t* size) = 0;
  virtual void RegClose(Handle key) = 0;
  virtual bool GetDeviceRegistryProperty(Handle set, DevInfoData* dev, std::uint32_t property, std::uint8_t* data,
                                         std::uint32_t size) = 0;
  virtual bool BuildDriverInfoList(Handle set, DevInfoData* dev, std::uint32_t type) = 0;
  virtual bool EnumDriverInfo(Handle set, DevInfoData* dev, std::uint32_t type, std::uint32_t index,
                              DrvInfoData* drv) = 0;
  virtual bool GetDriverInfoDetail(Handle set, DevInfoData* dev, DrvInfoData* drv, std::uint8_t* buffer,
                                   std::uint32_t size, std::uint32_t* required) = 0;
  virtual bool SetSelectedDriver(Handle set, DevInfoData* dev, DrvInfoData* drv) = 0;
  virtual bool CallClassInstaller(std::uint32_t dif, Handle set, DevInfoData* dev) = 0;
  virtual bool GetDeviceInstallParams(Handle set, DevInfoData* dev, DevInstallParams* params) = 0;
  virtual void DestroyDriverInfoList(Handle set, DevInfoData* dev, std::uint32_t type) = 0;
  virtual void DestroyDeviceInfoList(Handle set) = 0;
  virtual std::uint32_t LastError() = 0;
  // The system's message for an error code.
  virtual std::string ErrorText(std::uint32_t code) = 0;
  virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
};

// The system of the running platform: the device-setup calls on Windows;
// nullptr with why elsewhere or when they cannot be loaded.
std::unique_ptr<System> NewSystem(std::string* why);

// Both modes of the tool over a system table.
class Updater final : public portmend::Updater, public portmend::DriverLister {
 public:
  explicit Updater(System& sys) : sys_(sys) {}
  std::expected<UpdateResult, Error> UpdateToUSBSerialDevice(const std::string& com) override;
  std::expected<std::vector<DriverCandidate>, Error> ListCompatibleDrivers(const std::string& com) override;

 private:
  System& sys_;
};

}  // namespace portmend::driver
