// The port list over the system's device setup, with Ports devices made by
// the test (run under Wine by scripts/windows/test.sh).
#include "serial/win32/win32_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "utilx/testing/win32_device.h"

namespace serial::win32 {
namespace {

using utilx::testing::kPortsClass;
using utilx::testing::Win32Device;

// Covers both separators between the ids, & and +, as well as lower case, and ids that must be
// refused because one half is missing or has fewer than four digits.
TEST(UsbIDs, HardwareIDs) {
  using IDs = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    const char* id;
    IDs want;
  } cases[] = {
      {"USB\\VID_1A86&PID_7523&REV_0264", IDs{{0x1A86, 0x7523}}},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", IDs{{0x0403, 0x6001}}},
      {"usb\\vid_10c4&pid_ea60", IDs{{0x10C4, 0xEA60}}},
      {"USB\\VID_1A86", std::nullopt},
      {"USB\\VID_1A8&PID_7523", std::nullopt},  // three digits
      {"USB\\VID_1A86&PID_75", std::nullopt},   // cut short
      {"ACPI\\PNP0501", std::nullopt},
      {"", std::nullopt},
  };
  // The id is streamed because the rows share one line, which alone would not tell which of them
  // failed.
  for (const auto& c : cases) EXPECT_EQ(UsbIDs(c.id), c.want) << c.id;
}

// Five devices go in and three of them must come out, shortest name first: COM7, COM71, COM170.
// Plain text order would put COM170 first.
TEST(Win32Enumerator, ListsTheComPortsOfThePortsClass) {
  // Made in an order the listing does not keep.
  Win32Device usb(kPortsClass, L"USB\\VID_1A86&PID_55D4&REV_0442",
                  {{SPDRP_FRIENDLYNAME, L"USB-Enhanced-SERIAL CH9102 (COM71)"}, {SPDRP_DEVICEDESC, L"CH9102"}},
                  L"COM71");
  // Has no friendly name, so its product text must come from the device description.
  Win32Device builtin(kPortsClass, L"ACPI\\PNP0501", {{SPDRP_DEVICEDESC, L"Communications Port"}}, L"COM7");
  Win32Device ftdi(kPortsClass, L"FTDIBUS\\VID_0403+PID_6001+A5\\0000", {{SPDRP_FRIENDLYNAME, L"USB Serial Port"}},
                   L"COM170");
  // This device and the next must stay off the list: LPT1 is not a COM name, and the other has no
  // port name at all.
  Win32Device printer(kPortsClass, L"ACPI\\PNP0401", {{SPDRP_FRIENDLYNAME, L"Printer Port (LPT1)"}}, L"LPT1");
  Win32Device nameless(kPortsClass, L"ROOT\\TUNIVO_NONAME", {{SPDRP_FRIENDLYNAME, L"No port name"}});
  // A device that could not be made would otherwise look like a fault of the listing.
  for (const auto* d : {&usb, &builtin, &ftdi, &printer, &nameless}) ASSERT_TRUE(d->ok()) << GetLastError();

  PortList got = Win32Enumerator().List();
  ASSERT_FALSE(got.Err) << got.Err.Text();
  // Wine's prefix may hold ports of its own; the test's are COM7, COM71, COM170.
  std::vector<PortInfo> ours;
  // Copying keeps the order of List, so the indexes below check the sorting as well.
  for (const auto& p : got.Ports)
    if (p.Name == "COM7" || p.Name == "COM71" || p.Name == "COM170") ours.push_back(p);
  for (const auto& p : got.Ports) EXPECT_TRUE(p.Name.starts_with("COM")) << p.Name;
  // Stops here on a wrong count, because the lines below index three elements.
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[0].Name, "COM7");
  EXPECT_EQ(ours[0].Product, "Communications Port");
  // ACPI\PNP0501 contains no VID_, so there is no id to report.
  EXPECT_FALSE(ours[0].VendorID);
  EXPECT_EQ(ours[1].Name, "COM71");
  EXPECT_EQ(ours[1].Product, "USB-Enhanced-SERIAL CH9102 (COM71)");
  EXPECT_EQ(ours[1].VendorID, 0x1A86);
  EXPECT_EQ(ours[1].ProductID, 0x55D4);
  EXPECT_EQ(ours[2].Name, "COM170");
  EXPECT_EQ(ours[2].Product, "USB Serial Port");
  EXPECT_EQ(ours[2].VendorID, 0x0403);
  EXPECT_EQ(ours[2].ProductID, 0x6001);
}

}  // namespace
}  // namespace serial::win32
