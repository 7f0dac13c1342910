/*
 * Lists COM ports by walking the present devices of the Ports class. For each device List reads
 * the port name from its registry key, drops names that ComDevicePath refuses, then adds a product
 * text and, where a hardware id carries them, the USB ids. property and portName fetch raw
 * registry values, and texts cuts these into UTF-8 strings. A failure to start or continue the
 * walk is reported in Err, while a device that merely lacks a property is listed with that field
 * empty.
 */
#include "serial/win32/win32_enumerator.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "serial/com_name.h"
#include "serial/win32/win32_port.h"
#include "utilx/win32_text.h"

namespace serial::win32 {

namespace {

// GUID_DEVCLASS_PORTS, spelt out so that no GUID library is needed.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// The texts of a REG_SZ or REG_MULTI_SZ value of n bytes.
std::vector<std::string> texts(const std::vector<wchar_t>& buf, DWORD bytes) {
  std::vector<std::string> out;
  // The byte count comes from the system, so it is capped at what the buffer really holds.
  const size_t units = std::min<size_t>(bytes / sizeof(wchar_t), buf.size());
  size_t start = 0;
  // Runs one step past the end so that a text without a final zero is still taken. The units A B 0
  // C D 0 0 give "AB" and "CD"; empty runs are skipped, which also disposes of the double zero
  // closing a REG_MULTI_SZ.
  for (size_t i = 0; i <= units; ++i) {
    if (i == units || buf[i] == L'\0') {
      if (i > start) out.push_back(utilx::win32::Utf8(buf.data() + start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> property(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD prop) {
  DWORD need = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &dev, prop, nullptr, nullptr, 0, &need);
  // The first call only asks for the size; it stays 0 when the device lacks the property.
  if (need == 0) return {};
  // One unit more than needed, which also covers an odd byte count lost in the division.
  std::vector<wchar_t> buf(need / sizeof(wchar_t) + 1, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, prop, nullptr, reinterpret_cast<BYTE*>(buf.data()),
                                           static_cast<DWORD>(buf.size() * sizeof(wchar_t)), &need))
    return {};
  return texts(buf, need);
}

// The "PortName" value of the device's hardware key; empty when it has none.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& dev) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == nullptr || key == INVALID_HANDLE_VALUE) return {};
  std::vector<wchar_t> buf(256, L'\0');
  DWORD type = 0;
  // The last unit is not offered, so the buffer stays zero-terminated. A name too long for the
  // rest makes the query fail and counts as none.
  DWORD bytes = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
  LONG rc = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  auto t = texts(buf, bytes);
  return t.empty() ? std::string() : t.front();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint16_t> idAfter(std::string_view upper, std::string_view original, std::string_view key) {
  const size_t at = upper.find(key);
  // upper is used for the search only and has the length of original, so positions match. In
  // "USB\VID_1A86&PID_75" the key PID_ is at 13, and 13 + 4 + 4 = 21 exceeds the length of 19: no
  // id.
  if (at == std::string_view::npos || at + key.size() + 4 > original.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = 0; i < 4; ++i) {
    int d = hexDigit(original[at + key.size() + i]);
    if (d < 0) return std::nullopt;
    // Four digits cannot exceed 0xFFFF, so the cast below loses nothing. 1A86 grows as 0x1, 0x1A,
    // 0x1A8, 0x1A86.
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(v);
}

// COM2 before COM10.
bool byNumber(const PortInfo& a, const PortInfo& b) {
  // A shorter name has the smaller number as long as the names share the COM prefix and have no
  // leading zeros.
  if (a.Name.size() != b.Name.size()) return a.Name.size() < b.Name.size();
  return a.Name < b.Name;
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIDs(std::string_view hardwareID) {
  std::string upper(hardwareID);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto vid = idAfter(upper, hardwareID, "VID_");
  auto pid = idAfter(upper, hardwareID, "PID_");
  // Half a pair is of no use to the caller, so a missing vendor or product id voids both.
  if (!vid || !pid) return std::nullopt;
  return std::pair{*vid, *pid};
}

PortList Win32Enumerator::List() {
  PortList out;
  HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    out.Err = utilx::Errorf("list the serial ports: %w", SystemError(::GetLastError()));
    return out;
  }
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    if (!::SetupDiEnumDeviceInfo(set, i, &dev)) {
      // Read before any other call can replace it. ERROR_NO_MORE_ITEMS is the normal end of the
      // walk; after another error the ports found so far stay in the list beside Err.
      DWORD err = ::GetLastError();
      if (err != ERROR_NO_MORE_ITEMS) out.Err = utilx::Errorf("list the serial ports: %w", SystemError(err));
      break;
    }
    // Parallel ports share the class; only what Open takes is listed.
    std::string name = portName(set, dev);
    if (!ComDevicePath(name)) continue;
    PortInfo p{.Name = std::move(name), .Product = {}, .VendorID = {}, .ProductID = {}};
    auto friendly = property(set, dev, SPDRP_FRIENDLYNAME);
    // Not every driver sets a friendly name; the device description is the next best text.
    if (friendly.empty()) friendly = property(set, dev, SPDRP_DEVICEDESC);
    if (!friendly.empty()) p.Product = friendly.front();
    // A device may have several hardware ids; the first that carries both numbers decides.
    for (const auto& id : property(set, dev, SPDRP_HARDWAREID)) {
      if (auto ids = UsbIDs(id)) {
        p.VendorID = ids->first;
        p.ProductID = ids->second;
        break;
      }
    }
    out.Ports.push_back(std::move(p));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  std::sort(out.Ports.begin(), out.Ports.end(), byNumber);
  return out;
}

}  // namespace serial::win32
