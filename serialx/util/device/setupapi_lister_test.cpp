// The Windows listing of USB adapters over the system's device set, with
// devices the test makes (run under Wine by scripts/windows/test.sh).
#include "serialx/util/device/setupapi_lister.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "utilx/testing/win32_device.h"

namespace serialx::util::device {
namespace {

using utilx::testing::Win32Device;

// GUID_DEVCLASS_USB.
const GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Both sides of a comparison go through this, so the test does not depend on the order in which
// the system lists devices. It takes a copy, which leaves the caller's list as it was.
std::vector<Device> sorted(std::vector<Device> v) {
  std::sort(v.begin(), v.end(), [](const Device& a, const Device& b) {
    return std::tie(a.Name, a.Desc, a.Service) < std::tie(b.Name, b.Desc, b.Service);
  });
  return v;
}

TEST(SetupApiLister, MatchesByTheFirstPropertyThatBeginsWithThePrefix) {
  struct Made {
    const wchar_t* id;
    std::vector<std::pair<DWORD, std::wstring>> props;
  } made[] = {
      // Service first: the names are not looked at once it matches.
      {L"USB\\VID_04D8&PID_0053\\1",
       {{SPDRP_SERVICE, L"WinUSB"}, {SPDRP_FRIENDLYNAME, L"WinUSB Device"}, {SPDRP_DEVICEDESC, L"WinUSB Desc"}}},
      {L"USB\\VID_04D8&PID_0053\\2", {{SPDRP_FRIENDLYNAME, L"WinUSB USBCAN-II"}, {SPDRP_DEVICEDESC, L"USBCAN"}}},
      {L"USB\\VID_04D8&PID_0053\\3", {{SPDRP_SERVICE, L"usbccgp"}, {SPDRP_DEVICEDESC, L"WinUSB Device"}}},
      {L"USB\\VID_04D8&PID_0053\\4", {{SPDRP_FRIENDLYNAME, L"winusb device"}}},  // letter case counts
      {L"USB\\VID_04D8&PID_0053\\5", {{SPDRP_FRIENDLYNAME, L"A WinUSB device"}}},
      {L"USB\\VID_0C72&PID_000C\\1", {{SPDRP_SERVICE, L"pcan_usb"}, {SPDRP_FRIENDLYNAME, L"PCAN-USB"}}},
      {L"USB\\VID_0C72&PID_000C\\2", {{SPDRP_DEVICEDESC, L"PCAN-USB FD"}}},
      {L"USB\\VID_0C72&PID_000C\\3", {{SPDRP_FRIENDLYNAME, L"PCAN USB"}}},
  };
  std::vector<std::unique_ptr<Win32Device>> devices;
  for (const auto& m : made) {
    // Each device stays in the system's set as long as its object lives, so the vector holds them
    // all until the lookups are done.
    devices.push_back(std::make_unique<Win32Device>(kUsbClass, m.id, m.props));
    ASSERT_TRUE(devices.back()->ok()) << GetLastError();
  }

  // For "WinUSB", device 1 matches by service, 2 by friendly name and 3 by description, since its
  // service "usbccgp" does not begin with the prefix. For "PCAN-USB", the service "pcan_usb" fails
  // on letter case, so that device matches by friendly name, and "PCAN USB" fails for want of the
  // hyphen.
  struct Case {
    Kind kind;
    std::vector<Device> want;
  } cases[] = {
      {Kind::UsbCan, {{"", "", "WinUSB"}, {"WinUSB USBCAN-II", "", ""}, {"", "WinUSB Device", ""}}},
      {Kind::Pcan, {{"PCAN-USB", "", ""}, {"", "PCAN-USB FD", ""}}},
  };
  SetupApiLister lister;
  for (const auto& c : cases) {
    auto got = lister.Find(c.kind);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(sorted(*got), sorted(c.want)) << PrefixOf(c.kind);
  }

  // Gone with the devices.
  devices.clear();
  for (Kind k : {Kind::UsbCan, Kind::Pcan}) {
    auto got = lister.Find(k);
    // No match is a success with an empty list, not an error.
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty()) << PrefixOf(k);
  }
}

}  // namespace
}  // namespace serialx::util::device
