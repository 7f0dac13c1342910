/*
 * Runs both modes of the tool end to end over an in-memory device table and compares exit codes
 * and printed text. standard() builds a FakeSystem, a test changes some of its fields, and run()
 * drives portmend::Run through an Updater bound to it. The fake hands out indexes as identities:
 * the device index travels in DevInst and in the key handle, the driver index in
 * DrvInfoData::Reserved, and later calls look the entry up from there. fail() keeps an error in
 * last_ for LastError() to report, and the open counters must be back at zero when a run ends.
 */
#include "portmend/driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

namespace portmend::driver {
namespace {

constexpr std::uint32_t kInsufficientBuffer = 122;
constexpr std::uint32_t kInvalidUserBuffer = 1784;
// Neither 0 nor kInvalidHandle, so by the header's rule it counts as a handle.
constexpr Handle kSet = 0x51;

struct FakeDriver {
  std::u16string description, mfg, provider;
  std::u16string inf;             // empty: the detail record cannot be read
  // GetDriverInfoDetail compares this with the first four bytes of the caller's buffer, so a
  // driver accepts exactly one size.
  std::uint32_t detailCb = 1584;  // the record size the system accepts
};

struct FakeDevice {
  // nullopt makes the query itself fail: RegQueryValue answers 2 and GetDeviceRegistryProperty
  // fails with 13. An empty string would be a successful, empty answer.
  std::optional<std::u16string> portName, friendly;
  std::vector<FakeDriver> drivers;
};

// The device-setup calls over a table of devices, drivers and INF files.
class FakeSystem final : public System {
 public:
  std::vector<FakeDevice> devices;
  std::map<std::string, std::string> files;
  bool classDevsFail = false;
  // A set value makes its call fail with that error. The two enumeration errors strike at index 1,
  // so the first item has been delivered by then.
  std::optional<std::uint32_t> enumDeviceError, buildError, enumDriverError, selectError, installError;
  std::uint32_t installFlags = 0;
  // What happened.
  std::vector<std::string> calls;
  // Raised on a successful open and lowered on release, so a leak leaves a positive count and a
  // double release a negative one.
  int openKeys = 0, setsOpen = 0, driverListsOpen = 0;
  std::optional<std::u16string> selected;

  Handle GetClassDevs(const Guid& cls, std::uint32_t flags) override {
    EXPECT_EQ(std::memcmp(&cls, &kGuidDevClassPorts, sizeof cls), 0);
    EXPECT_EQ(flags, kDigcfPresent);
    // A failed call leaves setsOpen alone, so destroying the invalid handle would end the run at
    // -1.
    if (classDevsFail) return fail(1, kInvalidHandle);
    ++setsOpen;
    return kSet;
  }
  bool EnumDeviceInfo(Handle set, std::uint32_t index, DevInfoData* dev) override {
    EXPECT_EQ(set, kSet);
    EXPECT_EQ(dev->CbSize, 32u);
    // standard() has COM3 at index 2, so this error stops the walk before it gets there.
    if (enumDeviceError && index == 1) return fail(*enumDeviceError, false);
    if (index >= devices.size()) return fail(kErrorNoMoreItems, false);
    dev->DevInst = index;
    return true;
  }
  Handle OpenDevRegKey(Handle, DevInfoData* dev, std::uint32_t scope, std::uint32_t, std::uint32_t type,
                       std::uint32_t access) override {
    EXPECT_EQ(scope, kDicsFlagGlobal);
    EXPECT_EQ(type, kDiregDev);
    EXPECT_EQ(access, kKeyRead);
    ++openKeys;
    // Device 2 gets key 0x1002, and RegQueryValue subtracts 0x1000 to find index 2 again. The
    // offset also keeps device 0 from yielding 0, which is no handle.
    return Handle(0x1000 + dev->DevInst);
  }
  long RegQueryValue(Handle key, const std::u16string& name, std::uint8_t* data, std::uint32_t* size) override {
    EXPECT_EQ(name, u"PortName");
    const auto& v = devices.at(key - 0x1000).portName;
    // This call returns its error code directly and leaves last_ untouched, as the interface
    // defines it.
    if (!v) return 2;
    return copy(*v, data, size) ? 0 : 234;
  }
  void RegClose(Handle) override { --openKeys; }
  bool GetDeviceRegistryProperty(Handle, DevInfoData* dev, std::uint32_t property, std::uint8_t* data,
                                 std::uint32_t size) override {
    EXPECT_EQ(property, kSpdrpFriendlyName);
    const auto& v = devices.at(dev->DevInst).friendly;
    if (!v) return fail(13, false);
    // size is a by-value parameter, so the length that copy() writes back stays in this call; the
    // caller has to find the end of the text by its terminator.
    return copy(*v, data, &size);
  }
  bool BuildDriverInfoList(Handle, DevInfoData*, std::uint32_t type) override {
    EXPECT_EQ(type, kSpditCompatDriver);
    // Fails before the count goes up, so a list that was not built must not be destroyed.
    if (buildError) return fail(*buildError, false);
    ++driverListsOpen;
    return true;
  }
  bool EnumDriverInfo(Handle, DevInfoData* dev, std::uint32_t, std::uint32_t index, DrvInfoData* drv) override {
    EXPECT_EQ(drv->CbSize, 1568u);
    if (enumDriverError && index == 1) return fail(*enumDriverError, false);
    const auto& list = devices.at(dev->DevInst).drivers;
    if (index >= list.size()) return fail(kErrorNoMoreItems, false);
    units(list[index].description, drv->Description);
    units(list[index].mfg, drv->MfgName);
    units(list[index].provider, drv->ProviderName);
    // Carries the driver index to GetDriverInfoDetail and SetSelectedDriver, so the engine must
    // pass them the record it got here with this field unchanged.
    drv->Reserved = index;
    return true;
  }
  bool GetDriverInfoDetail(Handle, DevInfoData* dev, DrvInfoData* drv, std::uint8_t* buffer, std::uint32_t size,
                           std::uint32_t* required) override {
    const auto& d = devices.at(dev->DevInst).drivers.at(drv->Reserved);
    *required = 1584 + 2 * 8;
    // A null buffer is the size query: it fails with 122, but *required already holds 1584 + 16 =
    // 1600.
    if (!buffer) return fail(kInsufficientBuffer, false);
    std::uint32_t cb;
    std::memcpy(&cb, buffer, 4);
    // The leading size field must equal detailCb. A driver with an empty inf is refused whatever
    // the size, which produces the detail error in list mode.
    if (d.inf.empty() || cb != d.detailCb) return fail(kInvalidUserBuffer, false);
    EXPECT_GE(size, *required);
    // 544 is even, so the path stays whole when the record is decoded in two-byte units. No
    // terminator is written; the bytes behind the path must already be zero.
    std::memcpy(buffer + 544, d.inf.data(), d.inf.size() * 2);
    return true;
  }
  bool SetSelectedDriver(Handle, DevInfoData* dev, DrvInfoData* drv) override {
    if (selectError) return fail(*selectError, false);
    // Set by the selection alone, so it does not show that an install followed.
    selected = devices.at(dev->DevInst).drivers.at(drv->Reserved).description;
    return true;
  }
  bool CallClassInstaller(std::uint32_t dif, Handle, DevInfoData*) override {
    EXPECT_EQ(dif, kDifInstallDevice);
    if (installError) return fail(*installError, false);
    calls.push_back("install");
    return true;
  }
  bool GetDeviceInstallParams(Handle, DevInfoData*, DevInstallParams* p) override {
    EXPECT_EQ(p->CbSize, 584u);
    p->Flags = installFlags;
    return true;
  }
  void DestroyDriverInfoList(Handle, DevInfoData*, std::uint32_t) override { --driverListsOpen; }
  void DestroyDeviceInfoList(Handle) override { --setsOpen; }
  std::uint32_t LastError() override { return last_; }
  std::string ErrorText(std::uint32_t code) override { return "error " + std::to_string(code); }
  std::optional<std::string> ReadFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }

 private:
  // T comes from v: false for the boolean calls, kInvalidHandle for the one that answers a handle.
  template <typename T>
  T fail(std::uint32_t code, T v) {
    last_ = code;
    return v;
  }
  // *size is the capacity in bytes on entry and the length with terminator on return. "COM1" needs
  // (4 + 1) * 2 = 10 bytes; with less room nothing is written.
  static bool copy(const std::u16string& v, std::uint8_t* data, std::uint32_t* size) {
    if ((v.size() + 1) * 2 > *size) return false;
    std::memcpy(data, v.data(), v.size() * 2);
    data[v.size() * 2] = data[v.size() * 2 + 1] = 0;
    *size = std::uint32_t((v.size() + 1) * 2);
    return true;
  }
  // Copies no terminator, so the caller's record must be zeroed beforehand and v must stay below
  // 256 units.
  static void units(const std::u16string& v, char16_t* out) { std::memcpy(out, v.data(), v.size() * 2); }
  std::uint32_t last_ = 0;
};

FakeDriver modem() { return {u"Modem", u"Vendor", u"Vendor", u"C:\\Windows\\INF\\modem.inf"}; }
FakeDriver usbSerial() { return {u"USB Serial Device", u"(Standard)", u"Microsoft", u"C:\\Windows\\INF\\usbport.inf"}; }

// The modem INF does not name the driver. usbport.inf reaches it only through its include of
// mdmcpq.inf, where it stands in capitals, so a match needs both the include walk and the
// lowering. COM33 must not pass for COM3, and the third device has stray blanks and a lower-case
// com3 in its friendly name.
FakeSystem standard() {
  FakeSystem s;
  s.files["C:\\Windows\\INF\\modem.inf"] = "[Files]\nmodem.sys\n";
  s.files["C:\\Windows\\INF\\usbport.inf"] = "[Version]\ninclude=mdmcpq.inf\n";
  s.files["C:\\Windows\\INF\\mdmcpq.inf"] = "ServiceBinary=%12%\\USBSER.SYS\n";
  s.devices = {
      {u"COM1", u"Communications Port (COM1)", {modem()}},
      {std::nullopt, u"USB Serial (COM33)", {modem()}},
      {std::nullopt, u" USB Serial (com3) ", {modem(), usbSerial()}},
  };
  return s;
}

// The counters are checked after failed runs too, so the error cases also test the engine's
// cleanup. sys is a reference so that the caller can inspect selected afterwards.
std::pair<int, std::string> run(FakeSystem& sys, std::vector<std::string> args) {
  Updater u(sys);
  std::ostringstream out;
  int code = portmend::Run(args, out, u);
  EXPECT_EQ(sys.setsOpen, 0) << "device set left open";
  EXPECT_EQ(sys.driverListsOpen, 0) << "driver list left open";
  EXPECT_EQ(sys.openKeys, 0) << "registry key left open";
  return {code, out.str()};
}

TEST(Engine, InstallModes) {
  struct Case {
    const char* name;
    // Alters a fresh standard() system; nullptr leaves it as it is, hence the check before the
    // call.
    std::function<void(FakeSystem&)> setup;
    std::string port;
    int code;
    std::string out;
  };
  // Finding no suitable driver exits with 0, while a missing port or a failed system call exits
  // with 1. The flag 0x100 is one of the two bits in kDiNeedRestartOrReboot (0x180), so a single
  // bit must be enough for the reboot line.
  const Case cases[] = {
      {"installs the first candidate naming the driver, found by friendly name", nullptr, "COM3", 0,
       "Updated COM3 to a compatible driver referencing \"usbser.sys\".\n"},
      {"reboot asked for", [](FakeSystem& s) { s.installFlags = 0x100; }, "COM3", 0,
       "Updated COM3 to a compatible driver referencing \"usbser.sys\".\n"
       "Windows reports that a reboot is required.\n"},
      {"no candidate names the driver", nullptr, "COM1", 0,
       "No compatible driver referencing \"usbser.sys\" was found for COM1. No update was performed.\n"},
      {"port not present", nullptr, "COM4", 1, "Failed: COM port COM4 was not found\n"},
      {"no rights", [](FakeSystem& s) { s.installError = kErrorAccessDenied; }, "COM3", 1,
       "Failed: administrator privileges are required\n"},
      {"install fails", [](FakeSystem& s) { s.installError = 31; }, "COM3", 1,
       "Failed: install selected driver referencing \"usbser.sys\": error 31\n"},
      {"select fails", [](FakeSystem& s) { s.selectError = 87; }, "COM3", 1,
       "Failed: select compatible driver referencing \"usbser.sys\": error 87\n"},
      {"class list fails", [](FakeSystem& s) { s.classDevsFail = true; }, "COM3", 1,
       "Failed: enumerate ports devices: error 1\n"},
      {"device walk fails", [](FakeSystem& s) { s.enumDeviceError = 21; }, "COM3", 1,
       "Failed: enumerate device 1: error 21\n"},
      {"driver list fails", [](FakeSystem& s) { s.buildError = 8; }, "COM3", 1,
       "Failed: build compatible driver list: error 8\n"},
      {"driver walk fails", [](FakeSystem& s) { s.enumDriverError = 8; }, "COM3", 1,
       "Failed: enumerate compatible driver 1: error 8\n"},
  };
  for (const auto& c : cases) {
    FakeSystem sys = standard();
    if (c.setup) c.setup(sys);
    auto [code, out] = run(sys, {c.port});
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    // A failed run may stop before or after the selection, so selected is compared only on
    // success.
    if (out.starts_with("Updated")) {
      EXPECT_EQ(sys.selected, u"USB Serial Device") << c.name;
    }
  }
}

TEST(Engine, ListModeWithDetailRetries) {
  // The first driver accepts 1576, the second keeps 1584 and the third refuses any size. The third
  // is still listed, with the final error 1784, the size query's 122 and the 1600 bytes that query
  // asked for.
  FakeSystem sys = standard();
  auto& drivers = sys.devices[2].drivers;
  drivers[0].detailCb = 1576;  // accepted on the first try
  drivers.push_back({u"Broken", u"V", u"V", u""});
  auto [code, out] = run(sys, {"--list", "com3"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            "[0] Modem\n    Manufacturer: Vendor\n    Provider: Vendor\n    INF: C:\\Windows\\INF\\modem.inf\n"
            "    References usbser.sys: false\n"
            "[1] USB Serial Device\n    Manufacturer: (Standard)\n    Provider: Microsoft\n"
            "    INF: C:\\Windows\\INF\\usbport.inf\n    References usbser.sys: true\n"
            "[2] Broken\n    Manufacturer: V\n    Provider: V\n    INF: \n    References usbser.sys: false\n"
            "    Detail error: SetupDiGetDriverInfoDetailW: error 1784; first call: error 122; requiredSize=1600\n");

  // Listing works without administrator rights; only the install needs them.
  sys.installError = kErrorAccessDenied;
  sys.devices[2].drivers.clear();
  // An empty driver list is a success with its own message, and the install error set above must
  // not surface.
  EXPECT_EQ(run(sys, {"--list", "COM3"}),
            std::make_pair(0, std::string("No compatible drivers were returned for COM3.\n")));
}

TEST(Engine, PortNameBeforeFriendlyName) {
  FakeSystem sys = standard();
  // A device whose port name says COM3 while its friendly name says otherwise comes first.
  sys.devices.insert(sys.devices.begin(), FakeDevice{u"com3", u"Old name (COM9)", {usbSerial()}});
  // If the friendly name won, this device would count as COM9 and the walk would go on to the one
  // with com3 in its friendly name. Both drivers are otherwise described alike, so the new text
  // tells which device was taken.
  sys.devices[0].drivers[0].description = u"By port name";
  auto [code, out] = run(sys, {"COM3"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sys.selected, u"By port name");
}

}  // namespace
}  // namespace portmend::driver
