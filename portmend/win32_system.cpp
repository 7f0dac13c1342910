// The device-setup and registry calls, loaded by name from the system
// folder only, so that a DLL planted beside the tool (or in the current
// folder) is never picked up by an elevated run.
#include "portmend/win32_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "portmend/inf.h"

namespace portmend::driver {
namespace {

// Our own declarations of the calls, matching their Windows signatures.
using GetClassDevsFn = HANDLE(WINAPI*)(const Guid*, const wchar_t*, HWND, DWORD);
using EnumDeviceInfoFn = BOOL(WINAPI*)(HANDLE, DWORD, DevInfoData*);
using OpenDevRegKeyFn = HKEY(WINAPI*)(HANDLE, DevInfoData*, DWORD, DWORD, DWORD, DWORD);
using GetDeviceRegistryPropertyFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DWORD, DWORD*, BYTE*, DWORD, DWORD*);
using BuildDriverInfoListFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DWORD);
using EnumDriverInfoFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DWORD, DWORD, DrvInfoData*);
using GetDriverInfoDetailFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DrvInfoData*, void*, DWORD, DWORD*);
using SetSelectedDriverFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DrvInfoData*);
using CallClassInstallerFn = BOOL(WINAPI*)(DWORD, HANDLE, DevInfoData*);
using GetDeviceInstallParamsFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DevInstallParams*);
using DestroyDriverInfoListFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DWORD);
using DestroyDeviceInfoListFn = BOOL(WINAPI*)(HANDLE);
using RegQueryValueExFn = LONG(WINAPI*)(HKEY, const wchar_t*, DWORD*, DWORD*, BYTE*, DWORD*);
using RegCloseKeyFn = LONG(WINAPI*)(HKEY);

// Copies unit by unit, which keeps surrogate pairs whole because wchar_t is 16 bits wide on
// Windows.
std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::wstring wide(const std::string& utf8) { return wide(UTF8ToUTF16(utf8)); }
// The length is passed in, so the text needs no terminator. The cast relies on wchar_t and
// char16_t having the same size.
std::string narrow(const wchar_t* w, size_t n) {
  return UTF16ToUTF8(std::u16string(reinterpret_cast<const char16_t*>(w), n));
}

// Forwards each device and registry call through a function pointer that load fills in. The
// pointers are null until then, so load must succeed before any of those calls. NewSystem, the one
// place that creates this class, hands out an object only after that. Failures come back as the
// system reports them, and the caller asks LastError for the cause.
class Win32System final : public System {
 public:
  bool load(std::string* why) {
    setupapi_ = LoadSystemLibrary(L"setupapi.dll");
    advapi_ = LoadSystemLibrary(L"advapi32.dll");
    if (!setupapi_ || !advapi_) {
      *why = "load setupapi.dll and advapi32.dll: " + ErrorText(::GetLastError());
      return false;
    }
    bool ok = true;
    // The lookups go on after a miss, but ok lets only the first missing name and its error text
    // reach why.
    auto get = [&](HMODULE m, const char* name, auto& fn) {
      // The target type comes from the field passed in. A field declared with the wrong signature
      // would still compile here and go wrong only when called.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
      if (!fn && ok) {
        ok = false;
        *why = std::string("find ") + name + ": " + ErrorText(::GetLastError());
      }
    };
    get(setupapi_, "SetupDiGetClassDevsW", getClassDevs_);
    get(setupapi_, "SetupDiEnumDeviceInfo", enumDeviceInfo_);
    get(setupapi_, "SetupDiOpenDevRegKey", openDevRegKey_);
    get(setupapi_, "SetupDiGetDeviceRegistryPropertyW", getDeviceRegistryProperty_);
    get(setupapi_, "SetupDiBuildDriverInfoList", buildDriverInfoList_);
    get(setupapi_, "SetupDiEnumDriverInfoW", enumDriverInfo_);
    get(setupapi_, "SetupDiGetDriverInfoDetailW", getDriverInfoDetail_);
    get(setupapi_, "SetupDiSetSelectedDriverW", setSelectedDriver_);
    get(setupapi_, "SetupDiCallClassInstaller", callClassInstaller_);
    get(setupapi_, "SetupDiGetDeviceInstallParamsW", getDeviceInstallParams_);
    get(setupapi_, "SetupDiDestroyDriverInfoList", destroyDriverInfoList_);
    get(setupapi_, "SetupDiDestroyDeviceInfoList", destroyDeviceInfoList_);
    get(advapi_, "RegQueryValueExW", regQueryValueEx_);
    get(advapi_, "RegCloseKey", regCloseKey_);
    return ok;
  }

  // The system reports failure here with INVALID_HANDLE_VALUE, not null, and that value is passed
  // on. A set that was opened is released with DestroyDeviceInfoList.
  Handle GetClassDevs(const Guid& cls, std::uint32_t flags) override {
    return Handle(getClassDevs_(&cls, nullptr, nullptr, flags));
  }
  // Callers count index up from 0 until this returns false; LastError then tells the end of the
  // list from a real failure.
  bool EnumDeviceInfo(Handle set, std::uint32_t index, DevInfoData* dev) override {
    return enumDeviceInfo_(HANDLE(set), index, dev);
  }
  // Failure is INVALID_HANDLE_VALUE here too, unlike the plain registry calls. A key that was
  // opened is released with RegClose.
  Handle OpenDevRegKey(Handle set, DevInfoData* dev, std::uint32_t scope, std::uint32_t profile, std::uint32_t keyType,
                       std::uint32_t access) override {
    return Handle(openDevRegKey_(HANDLE(set), dev, scope, profile, keyType, access));
  }
  // On entry size is the room in data, on return the bytes the value takes: "COM3" stored with its
  // terminator takes 10. The error code is the return value itself, so LastError is not the place
  // to look.
  long RegQueryValue(Handle key, const std::u16string& name, std::uint8_t* data, std::uint32_t* size) override {
    DWORD n = *size;
    LONG rc = regQueryValueEx_(HKEY(key), wide(name).c_str(), nullptr, nullptr, data, &n);
    *size = n;
    return rc;
  }
  void RegClose(Handle key) override { regCloseKey_(HKEY(key)); }
  bool GetDeviceRegistryProperty(Handle set, DevInfoData* dev, std::uint32_t property, std::uint8_t* data,
                                 std::uint32_t size) override {
    // The needed size is not asked for, so a buffer that is too small shows only as false, with
    // the reason in LastError.
    return getDeviceRegistryProperty_(HANDLE(set), dev, property, nullptr, data, size, nullptr);
  }
  // The list is attached to the device set. Enumerating and destroying it take the same type value
  // as building it.
  bool BuildDriverInfoList(Handle set, DevInfoData* dev, std::uint32_t type) override {
    return buildDriverInfoList_(HANDLE(set), dev, type);
  }
  bool EnumDriverInfo(Handle set, DevInfoData* dev, std::uint32_t type, std::uint32_t index,
                      DrvInfoData* drv) override {
    return enumDriverInfo_(HANDLE(set), dev, type, index, drv);
  }
  // The buffer is passed as raw bytes, but the system reads a size field at its start, which the
  // caller must fill in first.
  bool GetDriverInfoDetail(Handle set, DevInfoData* dev, DrvInfoData* drv, std::uint8_t* buffer, std::uint32_t size,
                           std::uint32_t* required) override {
    DWORD n = *required;
    BOOL ok = getDriverInfoDetail_(HANDLE(set), dev, drv, buffer, size, &n);
    *required = n;
    return ok;
  }
  bool SetSelectedDriver(Handle set, DevInfoData* dev, DrvInfoData* drv) override {
    return setSelectedDriver_(HANDLE(set), dev, drv);
  }
  // dif selects the request. An install request acts on the driver chosen earlier through
  // SetSelectedDriver.
  bool CallClassInstaller(std::uint32_t dif, Handle set, DevInfoData* dev) override {
    return callClassInstaller_(dif, HANDLE(set), dev);
  }
  bool GetDeviceInstallParams(Handle set, DevInfoData* dev, DevInstallParams* params) override {
    return getDeviceInstallParams_(HANDLE(set), dev, params);
  }
  void DestroyDriverInfoList(Handle set, DevInfoData* dev, std::uint32_t type) override {
    destroyDriverInfoList_(HANDLE(set), dev, type);
  }
  void DestroyDeviceInfoList(Handle set) override { destroyDeviceInfoList_(HANDLE(set)); }
  // The value belongs to the calling thread and later system calls may overwrite it, so read it
  // straight after the failing call.
  std::uint32_t LastError() override { return ::GetLastError(); }
  std::string ErrorText(std::uint32_t code) override { return SystemErrorText(code); }
  // Reads the whole file as bytes. An empty file gives an empty string; only a failed open or read
  // gives nullopt. Other processes may read the file meanwhile, but one that holds it open for
  // writing makes the open fail.
  std::optional<std::string> ReadFile(const std::string& path) override {
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[16384];
    DWORD n = 0;
    // The loop below ends either at the end of the file (ok true, n 0) or on an error (ok false).
    // The flag tells them apart, so a partly read file is not returned as complete.
    bool ok = true;
    while ((ok = ::ReadFile(h, buf, sizeof buf, &n, nullptr)) && n > 0) out.append(buf, n);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return out;
  }

 private:
  // This class does not unload the modules, so the pointers taken from them stay usable.
  HMODULE setupapi_ = nullptr, advapi_ = nullptr;
  GetClassDevsFn getClassDevs_ = nullptr;
  EnumDeviceInfoFn enumDeviceInfo_ = nullptr;
  OpenDevRegKeyFn openDevRegKey_ = nullptr;
  GetDeviceRegistryPropertyFn getDeviceRegistryProperty_ = nullptr;
  BuildDriverInfoListFn buildDriverInfoList_ = nullptr;
  EnumDriverInfoFn enumDriverInfo_ = nullptr;
  GetDriverInfoDetailFn getDriverInfoDetail_ = nullptr;
  SetSelectedDriverFn setSelectedDriver_ = nullptr;
  CallClassInstallerFn callClassInstaller_ = nullptr;
  GetDeviceInstallParamsFn getDeviceInstallParams_ = nullptr;
  DestroyDriverInfoListFn destroyDriverInfoList_ = nullptr;
  DestroyDeviceInfoListFn destroyDeviceInfoList_ = nullptr;
  RegQueryValueExFn regQueryValueEx_ = nullptr;
  RegCloseKeyFn regCloseKey_ = nullptr;
};

}  // namespace

// Returns null on failure, with the cause in GetLastError.
HMODULE LoadSystemLibrary(const wchar_t* name) { return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

std::string SystemErrorText(std::uint32_t code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone, as no
  // arguments are given for them.
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  // Trims from the end, so "Access is denied.\r\n" becomes "Access is denied" and fits inside a
  // longer message.
  if (n && buf) {
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) --n;
    text = narrow(buf, n);
  }
  if (buf) ::LocalFree(buf);
  // A code without a system message still gives usable text: 999999 would read "Windows error
  // 999999".
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

// On failure the half-loaded object is destroyed and why holds the reason; on success why is left
// untouched.
std::unique_ptr<System> NewSystem(std::string* why) {
  auto sys = std::make_unique<Win32System>();
  if (!sys->load(why)) return nullptr;
  return sys;
}

}  // namespace portmend::driver
