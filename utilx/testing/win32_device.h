#pragma once
// A present device made through the device setup for the length of a test,
// so that listings over the system's device set run without hardware (Wine
// keeps such devices in its registry like any other).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace utilx::testing {

// GUID_DEVCLASS_PORTS.
inline const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

class Win32Device {
 public:
  // props: registry properties (SPDRP_*) set as texts; hardwareID goes in as
  // a one-entry list; portName, when not empty, as the "PortName" value of
  // the device's hardware key.
  Win32Device(const GUID& cls, const std::wstring& hardwareID, std::vector<std::pair<DWORD, std::wstring>> props,
              const std::wstring& portName = {}) {
    set_ = ::SetupDiCreateDeviceInfoList(&cls, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    dev_.cbSize = sizeof dev_;
    if (!::SetupDiCreateDeviceInfoW(set_, L"TUNIVOTEST", &cls, nullptr, nullptr, DICD_GENERATE_ID, &dev_)) return;
    created_ = true;
    std::wstring ids = hardwareID + L'\0';
    if (!set(SPDRP_HARDWAREID, ids.c_str(), ids.size() + 1)) return;
    for (const auto& [prop, text] : props)
      if (!set(prop, text.c_str(), text.size() + 1)) return;
    if (!::SetupDiRegisterDeviceInfo(set_, &dev_, 0, nullptr, nullptr, nullptr)) return;
    if (!portName.empty()) {
      HKEY key = ::SetupDiCreateDevRegKeyW(set_, &dev_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
      if (key == INVALID_HANDLE_VALUE) return;
      LONG rc = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                                 DWORD((portName.size() + 1) * sizeof(wchar_t)));
      ::RegCloseKey(key);
      if (rc != ERROR_SUCCESS) return;
    }
    ok_ = true;
  }
  Win32Device(const Win32Device&) = delete;
  Win32Device& operator=(const Win32Device&) = delete;
  ~Win32Device() {
    if (set_ == INVALID_HANDLE_VALUE) return;
    if (created_) ::SetupDiRemoveDevice(set_, &dev_);
    ::SetupDiDestroyDeviceInfoList(set_);
  }
  // False when a step failed; GetLastError says which.
  bool ok() const { return ok_; }

 private:
  bool set(DWORD prop, const wchar_t* text, size_t units) {
    return ::SetupDiSetDeviceRegistryPropertyW(set_, &dev_, prop, reinterpret_cast<const BYTE*>(text),
                                               DWORD(units * sizeof(wchar_t)));
  }
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA dev_{};
  bool created_ = false;
  bool ok_ = false;
};

}  // namespace utilx::testing
