/*
 * Tests for the step from a connection description to a client. A Config is first checked by
 * Validate, then turned by ToParams into one driver parameter, and the kind held by that parameter
 * decides which driver is opened. The listing tests follow the same routing for port names, with a
 * fake device lister in place of the system's. The last tests call a Client that has no adapter,
 * or one over a scripted driver, and expect refusals as error values.
 */
#include "serialx/client.h"
#include "serialx/util/device/device.h"

#include <gtest/gtest.h>

#include "serialx/testing/scripted_driver.h"
#include "utilx/testing/matchers.h"

namespace serialx {
namespace {

using handler::ErrNotSupported;
using utilx::testing::ErrText;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// Each row breaks one check, in the order type, presence of the sub-configuration, then its
// fields. "rs232" is refused because type names are case-sensitive.
TEST(ConfigTest, ValidateTexts) {
  auto rs = [](std::string port, int baud) {
    return std::make_shared<RS232Config>(RS232Config{port, baud, false, {}});
  };
  struct Row {
    Config cfg;
    const char* want;  // nullptr: valid
  };
  // The default-made CAN records have both Channel or device 0 and BaudRate 0; the text wanted is
  // the one about the baud rate.
  std::vector<Row> rows = {
      {{.Type = "rs232", .RS232 = rs("COM3", 115200)}, "unknown driver type"},
      {{.Type = ""}, "unknown driver type"},
      {{.Type = "RS232"}, "rs232 config is required"},
      {{.Type = "RS232", .RS232 = rs("", 115200)}, "rs232 port is required"},
      {{.Type = "RS232", .RS232 = rs("COM3", 0)}, "invalid rs232 baud rate"},
      {{.Type = "RS232", .RS232 = rs("COM3", 115200)}, nullptr},
      {{.Type = "PCAN"}, "pcan config is required"},
      {{.Type = "PCAN", .PCAN = std::make_shared<PCANConfig>()}, "invalid pcan baud rate"},
      {{.Type = "CXCAN"}, "cxcan config is required"},
      {{.Type = "CXCAN", .CXCAN = std::make_shared<CXCANConfig>()}, "invalid cxcan baud rate"},
      {{.Type = "PCANFD"}, "pcanfd config is required"},
      {{.Type = "PCANFD", .PCANFD = std::make_shared<PCANFDConfig>()}, "invalid nominal baud rate"},
      {{.Type = "bluetooth"}, "bluetooth config is required"},
      {{.Type = "bluetooth", .Bluetooth = std::make_shared<BluetoothConfig>()}, "bluetooth address is required"},
      {{.Type = "bluetooth", .Bluetooth = std::make_shared<BluetoothConfig>(BluetoothConfig{"AA:BB"})}, nullptr},
  };
  for (const Row& r : rows) {
    if (r.want) EXPECT_THAT(r.cfg.Validate(), ErrText(r.want)) << r.cfg.Type;
    else EXPECT_THAT(r.cfg.Validate(), IsOk()) << r.cfg.Type;
  }
}

TEST(ConfigTest, ToParamsCopiesFieldByField) {
  // Each value differs from its default, so a field that ToParams dropped would break the
  // equality.
  Config c{.Type = "RS232",
           .RS232 = std::make_shared<RS232Config>(RS232Config{"COM7", 57600, true, driver::rs232::FrameGap::None()})};
  EXPECT_EQ(std::get<driver::rs232::Rs232Param>(ToParams(c)),
            (driver::rs232::Rs232Param{"COM7", 57600, true, driver::rs232::FrameGap::None()}));
  // Nominal and data values differ (500000 and 80 against 2000000 and 75), so swapping the two
  // pairs would show.
  Config fd{.Type = "PCANFD",
            .PCANFD = std::make_shared<PCANFDConfig>(PCANFDConfig{0x51, 3, 500000, 80, 2000000, 75, "f", {}})};
  EXPECT_EQ(std::get<driver::pcanfd::Config>(ToParams(fd)),
            (driver::pcanfd::Config{0x51, 3, 500000, 80, 2000000, 75, "f", {}}));
}

TEST(ClientTest, OpeningRoutesByParameterKind) {
  // An empty Params holds monostate, which names no driver.
  EXPECT_THAT(newClientFromParam(Params{}), IsErr(ErrInvalidDriverType));
  // The Bluetooth LE driver is built: it refuses an address it cannot read.
  EXPECT_THAT(newClientFromParam(driver::bluetooth::BluetoothParam{"AA"}),
              ErrText("bluetooth: failed to parse MAC address"));
  // The CAN drivers are built: without an adapter (or its library) they fail
  // with their own reason.
  for (const Params& p :
       std::vector<Params>{driver::pcan::Config{}, driver::cxcan::Config{}, driver::pcanfd::Config{}}) {
    auto c = newClientFromParam(p);
    // A failure prints the variant's index: 2 for PCAN, 4 for CXCAN, 3 for PCANFD.
    ASSERT_FALSE(c.has_value()) << p.index();
    EXPECT_FALSE(utilx::Is(c.error(), ErrNotSupported) || utilx::Is(c.error(), ErrInvalidDriverType))
        << c.error().Text();
  }
  // The serial driver's own error comes back as it is.
  auto serial = newClientFromParam(driver::rs232::Rs232Param{"/nonexistent/ttyDL0", 9600});
  ASSERT_FALSE(serial.has_value());
  EXPECT_FALSE(utilx::Is(serial.error(), ErrInvalidDriverType) || utilx::Is(serial.error(), ErrNotSupported))
      << serial.error().Text();
  // The type is valid but its record is null, so the validation text must come back through
  // NewClient.
  Config bad{.Type = "RS232"};
  EXPECT_THAT(NewClient(bad), ErrText("rs232 config is required"));
}

TEST(ClientTest, ListCOMsRoutesByKind) {
  // The CAN listings never fail; with no adapter they are empty.
  util::device::SetDefaultLister(std::make_shared<util::device::FakeLister>(
      std::vector<util::device::Device>{{"PCAN-USB", "", ""}, {"USBCAN-II", "", ""}}));
  // Unlike Config's Type, the listing takes both spellings.
  for (const char* k : {"pcan", "PCAN"}) {
    EXPECT_FALSE(ListCOMs(k).Err);
    EXPECT_EQ(ListCOMs(k).Ports, (std::map<std::string, std::string>{{"USB0", "USB0"}}));
  }
  // The one USBCAN-II in the fake list yields two ports, CAN1 and CAN2.
  EXPECT_EQ(ListCOMs("cxcan").Ports, (std::map<std::string, std::string>{{"CAN1", "CAN1"}, {"CAN2", "CAN2"}}));
  // Takes the fake out again, so that it does not stay set for later tests.
  util::device::SetDefaultLister(nullptr);
  // Only the error is checked, since the ports found depend on the machine.
  for (const char* k : {"PCANFD", "", "RS232"}) EXPECT_FALSE(ListCOMs(k).Err) << k;  // the serial ports
}

TEST(ClientTest, AbsentClientAnswersWithoutAnAdapter) {
  Client c;
  EXPECT_FALSE(c.IsFD());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(c.GetParams()));
  EXPECT_THAT(c.SkipRS485IDCheck(), IsErr(ErrNotSupported));
  EXPECT_THAT(c.RestoreRS485IDCheck(), IsErr(ErrNotSupported));
}

TEST(ClientTest, FeaturesTheSerialDriverLacks) {
  // The script is empty: the refusals below must come without any exchange with the drive.
  auto drv = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Step>{});
  Client c(handler::NewAdapter(drv), driver::rs232::Rs232Param{"COM1", 9600});
  utilx::Context ctx;
  EXPECT_THAT(c.WriteInts(ctx, 1, {0x604000}, {1}, {types::DataType::Unsigned16}), IsErr(ErrNotSupported));
  EXPECT_THAT(c.RegisterBusLoadListener(std::chrono::milliseconds(500), nullptr), IsErr(ErrNotSupported));
  EXPECT_THAT(c.SkipRS485IDCheck(), IsErr(ErrNotSupported));  // RS232, not RS485
  EXPECT_THAT(c.SubscribeStream(ctx, 1, {}), IsErr(ErrStreamUnsupported));
  EXPECT_FALSE(c.IsFD());
  EXPECT_EQ(std::get<driver::rs232::Rs232Param>(c.GetParams()).Com, "COM1");
  // ReadInts has no overall error: three requests give three results, each with its own error and
  // the address it was asked for.
  auto res = c.ReadInts(ctx, 1, {{0x604000, "Unsigned16"}, {0x604100, "Unsigned16"}, {0x606000, "Integer8"}});
  ASSERT_EQ(res.size(), 3u);
  for (const auto& r : res) EXPECT_THAT(r.Error, IsErr(ErrNotSupported));
  EXPECT_EQ(res[2].Address, 0x606000u);
  EXPECT_THAT(c.Close(), IsOk());
  // Closing the client must reach the driver beneath it.
  EXPECT_TRUE(drv->Closed());
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

}  // namespace
}  // namespace serialx
