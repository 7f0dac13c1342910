/*
 * Lists the devices present through the Windows SetupAPI and keeps those whose service, friendly
 * name or description starts with a prefix. USBDevices walks the set by index until Windows
 * reports the end, and an owner object frees the set on each way out. A match fills just the one
 * Device field that matched.
 */
#include "serialx/util/device/setupapi_lister.h"
#include "utilx/win32_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on

#include <iterator>
#include <optional>

namespace serialx::util::device {

namespace {

utilx::Error systemError(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER Windows allocates the text and stores its address through the cast
  // pointer, so it must be freed with LocalFree.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n > 0 && buf != nullptr ? utilx::win32::Utf8(buf, n) : std::string();
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return utilx::Error::New(std::move(text));
}

// One text property of the device, up to its first NUL; none when it cannot
// be read into 256 UTF-16 units.
std::optional<std::string> property(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD prop) {
  wchar_t buf[256] = {};
  DWORD need = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, prop, nullptr, reinterpret_cast<BYTE*>(buf), sizeof buf, &need))
    return std::nullopt;
  // Registry text may come without a closing NUL, so the scan also stops at the end of the buffer.
  size_t n = 0;
  while (n < std::size(buf) && buf[n] != L'\0') ++n;
  return utilx::win32::Utf8(buf, n);
}

class DeviceSet {
 public:
  explicit DeviceSet(HDEVINFO h) : h_(h) {}
  // A copy would destroy the same handle twice.
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  ~DeviceSet() {
    // A failed SetupDiGetClassDevsW returns this value, not null, and leaves nothing to destroy.
    if (h_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(h_);
  }
  HDEVINFO get() const { return h_; }

 private:
  HDEVINFO h_;
};

}  // namespace

std::string_view PrefixOf(Kind kind) {
  switch (kind) {
    case Kind::Pcan:
      return "PCAN-USB";
    case Kind::UsbCan:
      // Here the kind is told by the WinUSB prefix, not by the product names that Matches looks
      // for.
      return "WinUSB";
  }
  return "PCAN-USB";
}

utilx::Result<std::vector<Device>> USBDevices(std::string_view prefix) {
  // No class is named, which requires DIGCF_ALLCLASSES; DIGCF_PRESENT leaves out devices that are
  // no longer attached.
  DeviceSet set(::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  if (set.get() == INVALID_HANDLE_VALUE) return utilx::Fail(utilx::Error::New("SetupDiGetClassDevs failed"));
  std::vector<Device> out;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    // Windows rejects the structure unless its size is filled in first.
    dev.cbSize = sizeof dev;
    if (!::SetupDiEnumDeviceInfo(set.get(), i, &dev)) {
      // Read at once, before another call can overwrite it. Running out of items is the normal end
      // of the loop; another error discards the devices found so far.
      DWORD err = ::GetLastError();
      if (err == ERROR_NO_MORE_ITEMS) return out;
      return utilx::Fail(utilx::Errorf("SetupDiEnumDeviceInfo failed: %w", systemError(err)));
    }
    // The else-if chain adds a device at most once: if both service and description match, only
    // Service is filled. The comparison is case-sensitive, and an unreadable property counts as no
    // match.
    if (auto s = property(set.get(), dev, SPDRP_SERVICE); s && s->starts_with(prefix))
      out.push_back(Device{.Name = {}, .Desc = {}, .Service = std::move(*s)});
    else if (auto f = property(set.get(), dev, SPDRP_FRIENDLYNAME); f && f->starts_with(prefix))
      out.push_back(Device{.Name = std::move(*f), .Desc = {}, .Service = {}});
    else if (auto d = property(set.get(), dev, SPDRP_DEVICEDESC); d && d->starts_with(prefix))
      out.push_back(Device{.Name = {}, .Desc = std::move(*d), .Service = {}});
  }
}

}  // namespace serialx::util::device
