// The identity read of one station over simulated drives.
#include <gtest/gtest.h>

#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/sdk/dpjsdk/testing/scan_fake.h"
#include "utilx/testing/matchers.h"

namespace tunivo::dpjsdk {
namespace {

using testing::FakeBus;
using testing::NewDrive;
using utilx::testing::IsErr;

// Makes the drive abort access to one object for as long as the test runs, so repeated reads fail
// as well. Other objects keep answering.
void refuse(drivesim::Drive& d, uint32_t od) {
  drivesim::Fault f;
  f.kind = drivesim::FaultKind::Abort;
  f.count = drivesim::Fault::kAlways;
  f.od = od;
  f.abortCode = 0x08000020;
  d.InjectFault(f);
}

// One drive on a simulated bus with a client connected to it. The drive is attached at the same
// rate the client connects with, 115200. Since bus is declared before client, it is destroyed
// after it.
struct Line {
  FakeBus bus;
  std::shared_ptr<uart::SessionClient> client;
  std::vector<std::string> looked;

  Line(std::shared_ptr<drivesim::Drive> d, const char* type) {
    bus.Add(115200, std::move(d));
    uart::ConnectParam p;
    p.Type = type;
    p.Rate = 115200;
    client = std::make_shared<uart::SessionClient>(*bus.Factory()(p));
  }
  DTXRead read(int station) {
    // Stands in for the catalog: it knows a single name and records every name asked, so a test
    // can check whether and how often the lookup ran.
    return getDTX(*client, station, 115200, [this](const std::string& name) {
      looked.push_back(name);
      return name == "TD3-2R8" ? std::string("td3_v2") : std::string();
    });
  }
};

TEST(GetDTX, ReadsTheIdentityOfAnApplication) {
  // Declared first and so destroyed last, after the line and its client are gone.
  utilx::ScopedSettings fast(testing::FastLineSettings());
  auto drive = NewDrive(3);
  // 0x12345 needs more than 16 bits, so a value cut to 0x2345 on its way to Sc would show.
  ASSERT_TRUE(drive->SetInt(0x1F5601, 0x12345).has_value());
  Line line(drive, "RS232");
  DTXRead r = line.read(3);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.DTX);
  EXPECT_EQ(r.DTX->XN, "TD3-2R8");
  EXPECT_EQ(r.DTX->Version, "1.12.0.2");
  EXPECT_EQ(r.DTX->SN, "TD3A2R8240615001");
  EXPECT_EQ(r.DTX->Sc, 0x12345);
  EXPECT_EQ(r.DTX->Mach, 0x3056);
  EXPECT_EQ(r.DTX->McNO, 3);
  EXPECT_EQ(r.DTX->BaudRate, 115200);
  EXPECT_EQ(r.DTX->Dat, "td3_v2");
  EXPECT_EQ(r.DTX->HiBoot, "");
  EXPECT_EQ(r.DTX->Ng, "");
  EXPECT_EQ(line.looked, std::vector<std::string>{"TD3-2R8"});
}

TEST(GetDTX, AtTheWildcardTheDriveGivesItsNumber) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  Line line(NewDrive(9), "RS232");
  // Asked at 127, the drive answers with its own number, 9, and McNO must hold that answer rather
  // than the number asked.
  DTXRead r = line.read(127);
  ASSERT_TRUE(r.DTX);
  EXPECT_EQ(r.DTX->McNO, 9);
}

TEST(GetDTX, ABootLoaderGivesOnlyItsReply) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  struct Case {
    const char* type;
    const char* reply;
  };
  // The greeting differs by link type, and getDTX must pass on either one unchanged, in both
  // HiBoot and Version.
  for (const Case& c : {Case{"RS232", "Bootloader V1.0"}, Case{"RS485", "Bootloader"}}) {
    Line line(NewDrive(3, true), c.type);
    DTXRead r = line.read(3);
    ASSERT_FALSE(r.Err) << c.type << ": " << r.Err.Text();
    ASSERT_TRUE(r.DTX);
    EXPECT_EQ(r.DTX->HiBoot, c.reply) << c.type;
    EXPECT_EQ(r.DTX->Version, c.reply) << c.type;
    EXPECT_EQ(r.DTX->McNO, -1) << c.type;
    EXPECT_EQ(r.DTX->XN, "") << c.type;
    // The boot loader path returns before the name is read, so no lookup may happen.
    EXPECT_TRUE(line.looked.empty());
  }
}

TEST(GetDTX, NoNameVersionOrSerialIsNoDrive) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  auto drive = NewDrive(3);
  // The texts go missing in two ways: name and serial hold no bytes, while the version read is
  // aborted. Both end as empty strings, which is what getDTX tests for.
  ASSERT_TRUE(drive->SetBytes(0x100800, {}).has_value());
  refuse(*drive, 0x100A00);
  ASSERT_TRUE(drive->SetBytes(0x2FF800, {}).has_value());
  Line line(drive, "RS232");
  DTXRead r = line.read(3);
  EXPECT_THAT(r.Err, IsErr(ErrNGDTX));
  // This error comes with a record, unlike the one for an unreadable station number.
  ASSERT_TRUE(r.DTX);
  EXPECT_EQ(r.DTX->Ng, "NG_DTX");
}

TEST(GetDTX, AnyOneTextIsEnough) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  auto drive = NewDrive(3);
  // Name, serial, Sc and Mach are all refused, leaving the version as the only text. The read must
  // still succeed, with empty or 0 in the refused fields.
  refuse(*drive, 0x100800);
  refuse(*drive, 0x2FF800);
  refuse(*drive, 0x1F5601);
  refuse(*drive, 0x641016);
  Line line(drive, "RS232");
  DTXRead r = line.read(3);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.DTX);
  EXPECT_EQ(r.DTX->XN, "");
  EXPECT_EQ(r.DTX->Version, "1.12.0.2");
  EXPECT_EQ(r.DTX->Sc, 0);
  EXPECT_EQ(r.DTX->Mach, 0);
  EXPECT_EQ(r.DTX->McNO, 3);
}

TEST(GetDTX, AnUnreadableStationNumberIsNoDrive) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  auto drive = NewDrive(3);
  // The texts still read well here, yet the failed station number alone leaves no record.
  refuse(*drive, 0x100B00);
  Line line(drive, "RS232");
  DTXRead r = line.read(3);
  EXPECT_THAT(r.Err, IsErr(ErrMcNo404));
  EXPECT_FALSE(r.DTX);
}

TEST(ScanReport, JsonForm) {
  ScanACK a;
  // A fresh report writes its unset parts as null rather than leaving the keys out.
  EXPECT_EQ(ToJson(a).dump(), R"({"progress":0.0,"progress_type":"","done":false,"err":null,"conn":null,"dtxs":null,)"
                              R"("simulated_devices":null})");
  a.Progress = 100;
  a.Done = true;
  a.Err = utilx::Error::New("boom");
  uart::UartDTX d;
  // The JSON key "no" is filled from McId, not from McNO, which stays unset here.
  d.McId = 5;
  d.Ng = kNgNoFail;
  a.DTXs = {d};
  uart::ConnectParam c;
  c.COM = "COM3";
  c.Rate = 38400;
  a.ConnectParam = c;
  const auto j = ToJson(a);
  // An error turns into an empty object, so a reader of the JSON can tell only that there was one:
  // null without an error, {} with it.
  EXPECT_EQ(j["err"].dump(), "{}");  // the text stays in the program
  EXPECT_EQ(j["dtxs"][0]["ng"], "ng_no_fail");
  EXPECT_EQ(j["dtxs"][0]["no"], 5);
  EXPECT_EQ(j["conn"]["baud_rate"], 38400);
  EXPECT_EQ(ErrJson({}).dump(), "null");
}

}  // namespace
}  // namespace tunivo::dpjsdk
