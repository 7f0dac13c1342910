// The probe of one station, the serial rate search and the station list,
// over simulated drives.
#include <gtest/gtest.h>

#include <limits>

#include "serialx/handler/errors.h"
#include "tunivo/sdk/dpjsdk/rates.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/sdk/dpjsdk/testing/scan_fake.h"
#include "utilx/testing/matchers.h"

namespace tunivo::dpjsdk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeBus;
using testing::NewDrive;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

constexpr uint32_t kRefused = 0x08000020;  // the drive's "cannot be read now"

// Makes each read of od fail for good. A fault that ran out would let the second of ProbeTest's
// two probes read the value.
void refuse(drivesim::Drive& d, uint32_t od) {
  drivesim::Fault f;
  f.kind = drivesim::FaultKind::Abort;
  f.count = drivesim::Fault::kAlways;
  f.od = od;
  f.abortCode = kRefused;
  d.InjectFault(f);
}

// Gives the drive the station object that the probe falls back on over RS485. The value may differ
// from the drive's real station, which shows which object an answer came from.
void addRS485Station(drivesim::Drive& d, int value) {
  d.WithDictionary([&](drivesim::Dictionary& dict) {
    drivesim::Object o;
    o.index = 0x2F80;
    o.sub = 1;
    o.type = drivesim::DataType::Unsigned8;
    o.access = drivesim::Access::ReadOnly;
    o.value = value;
    o.max = 255;
    // ASSERT_TRUE returns from the lambda only, so the calling test goes on after a failure here.
    ASSERT_TRUE(dict.Add(o).has_value());
  });
}

// Mirrors the scan's pairing of link and framing: RS485 goes with Protocol "RS232", other types
// name both. Rate is left for the test or the search to set.
uart::ConnectParam params(const std::string& type, int no) {
  uart::ConnectParam p;
  p.COM = "COM7";
  p.Type = type;
  p.Protocol = type == "RS485" ? "RS232" : type;
  p.No = no;
  return p;
}

// One drive at 115200 and one question to it. asked is the number the probe is given, driveAt the
// station where the drive really sits; 127 asks for whichever drive is there.
struct ProbeCase {
  const char* name;
  const char* type;  // "RS232" or "RS485"
  int asked;
  int driveAt;
  bool bootLoader;
  bool refuse100B;
  int rs485Station;     // 0x2F80:01 present with this value when above 0
  int want;             // the answered station, when wantErr is empty
  const char* wantErr;  // the error text, or ""
};
// GoogleTest finds this overload by the argument's namespace and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// Runs the same probe twice, first on a client the test opens, then through testDeviceNo, and
// expects one answer from both.
TEST_P(ProbeTest, AnswersTheStationThatIsThere) {
  const ProbeCase& c = GetParam();
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  auto drive = NewDrive(c.driveAt, c.bootLoader);
  if (c.refuse100B) refuse(*drive, 0x100B00);
  if (c.rs485Station > 0) addRS485Station(*drive, c.rs485Station);
  bus.Add(115200, drive);
  uart::ConnectParam p = params(c.type, c.asked);
  p.Rate = 115200;
  auto client = bus.Factory()(p);
  ASSERT_TRUE(client.has_value());

  uart::SessionClient session(*client);
  auto no = testDeviceNoWithClientLogged(utilx::Context::Background(), session, c.asked);
  // wantErr is never null; an empty text means that the probe must succeed.
  if (*c.wantErr) EXPECT_THAT(no, ErrText(c.wantErr));
  else EXPECT_THAT(no, HasValue(c.want));

  // testDeviceNo gives the same answer through a client of its own.
  auto factory = bus.Factory();
  // The first probe took the station by value, so p.No still holds the number asked and this call
  // starts from the same question.
  const utilx::Status st = testDeviceNo(p, factory);
  if (*c.wantErr) {
    EXPECT_THAT(st, ErrText(c.wantErr));
    // A failed probe must leave the number alone, because the rate search reuses p for its next
    // try.
    EXPECT_EQ(p.No, c.asked);
  } else {
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(p.No, c.want);
  }
  EXPECT_EQ(bus.Opened(), 2);
  EXPECT_EQ(bus.Closed(), 1);  // testDeviceNo's own; the test's client stays open
}

// Refusing 0x100B shows which path was taken. RS485NamedApplication still gives 4, as the greeting
// alone settles it. PlainNumberRefused fails although 0x2F80:01 holds 9, since a plain line has no
// fallback, while RS485WildcardFallsBackTo2F80 answers that 9 and not the drive's station 4. With
// both reads failing, the error is that of the second.
INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeTest,
    ::testing::Values(ProbeCase{"PlainNamedStation", "RS232", 3, 3, false, false, 0, 3, ""},
                      ProbeCase{"PlainWildcardAsksTheNumber", "RS232", 127, 3, false, false, 0, 3, ""},
                      ProbeCase{"PlainWildcardBootLoaderKeeps127", "RS232", 127, 3, true, false, 0, 127, ""},
                      ProbeCase{"PlainNamedBootLoader", "RS232", 3, 3, true, false, 0, 3, ""},
                      ProbeCase{"PlainNumberRefused", "RS232", 3, 3, false, true, 9, 0, "0x08000020"},
                      ProbeCase{"RS485NamedApplication", "RS485", 4, 4, false, true, 0, 4, ""},
                      ProbeCase{"RS485WildcardAsksTheNumber", "RS485", 127, 4, false, false, 0, 4, ""},
                      ProbeCase{"RS485WildcardBootLoaderAsksTheNumber", "RS485", 127, 4, true, false, 0, 4, ""},
                      ProbeCase{"RS485WildcardFallsBackTo2F80", "RS485", 127, 4, false, true, 9, 9, ""},
                      ProbeCase{"RS485BothRefusedGivesTheSecondError", "RS485", 127, 4, false, true, 0, 0,
                                "0x06020000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The drive sits at 4 and station 6 is asked, so on RS485 the fallback read goes unanswered too.
// The number asked must survive the miss on both links.
TEST(ProbeTest, NothingAtTheStation) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(115200, NewDrive(4));
  for (const char* type : {"RS232", "RS485"}) {
    uart::ConnectParam p = params(type, 6);
    p.Rate = 115200;
    const utilx::Status st = testDeviceNo(p, bus.Factory());
    EXPECT_THAT(st, IsErr(serialx::handler::ErrNoAcknowledge)) << type;
    EXPECT_EQ(p.No, 6);
  }
  EXPECT_EQ(bus.Opened(), bus.Closed());
}

// Keeps the order of the opens, which is what the rate search is checked for.
std::vector<int> ratesOf(const std::vector<uart::ConnectParam>& opens) {
  std::vector<int> out;
  for (const auto& p : opens) out.push_back(p.Rate);
  return out;
}

// One search for a drive at station 4. wantOpens is also the place of the matching rate in its
// table: 500000 is third for RS232, so three clients are opened. wantNo is the station left in
// p.No afterwards.
struct RateCase {
  const char* name;
  const char* type;
  int driveRate;
  int asked;
  int want;             // 0 with wantErr empty: no table
  const char* wantErr;  // "" or "NG_RATE"
  int wantNo;
  int wantOpens;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class RateSearchTest : public ::testing::TestWithParam<RateCase> {};

// Checks the answer, the station left behind and the exact rates opened, so a search that skips or
// repeats a rate fails even if it finds the drive.
TEST_P(RateSearchTest, TriesTheTableInOrder) {
  const RateCase& c = GetParam();
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(c.driveRate, NewDrive(4));
  uart::ConnectParam p = params(c.type, c.asked);
  auto rate = getDeviceRate(utilx::Context::Background(), p, bus.Factory());
  if (*c.wantErr) EXPECT_THAT(rate, ErrText(c.wantErr));
  else EXPECT_THAT(rate, HasValue(c.want));
  EXPECT_EQ(p.No, c.wantNo);
  // Must hold before the lists are compared, because wantOpens also sets how much of the table is
  // copied below.
  ASSERT_EQ(bus.Opened(), c.wantOpens);
  EXPECT_EQ(bus.Closed(), c.wantOpens);
  // Every attempt is a client of its own at the next rate of the table.
  auto table = BaudRates(c.type);
  // The link type finds the same table as the search does: RS485 is looked up by type, and on the
  // other links type and protocol are equal here. Without a table there is no order to compare.
  if (table) {
    std::vector<int> want(table->begin(), table->begin() + c.wantOpens);
    EXPECT_THAT(ratesOf(bus.Opens()), ElementsAreArray(want));
  }
}

// RS485OnlyRateOnRS232 runs through all six RS232 rates before it gives up, while the same drive
// on RS485 is found at the fifth. The wildcard case starts with 127 and ends with station 4 in
// p.No.
INSTANTIATE_TEST_SUITE_P(Rates, RateSearchTest,
                         ::testing::Values(RateCase{"ThirdRate", "RS232", 500000, 4, 500000, "", 4, 3},
                                           RateCase{"LastRS485Rate", "RS485", 9600, 4, 9600, "", 4, 7},
                                           RateCase{"RS485OnlyRate", "RS485", 2500000, 4, 2500000, "", 4, 5},
                                           RateCase{"RS485OnlyRateOnRS232", "RS232", 2500000, 4, 0, "NG_RATE", 4, 6},
                                           RateCase{"RS485WildcardLearnsTheStation", "RS485", 115200, 127, 115200, "",
                                                    4, 2},
                                           RateCase{"NoTableForTheLink", "bluetooth", 38400, 4, 0, "", 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Drives listen at both rates, but the port refuses to open at 38400. The search must treat that
// as a miss and answer 115200, not end with the open's error.
TEST(RateSearchTest, AnOpenThatFailsCostsOnlyItsRate) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(115200, NewDrive(4));
  bus.Add(38400, NewDrive(4));
  // Static, so that the lambda below can use it without a capture.
  static const utilx::Error busy = utilx::Error::New("port busy");
  bus.OnOpen([](const uart::ConnectParam& p) { return p.Rate == 38400 ? busy : utilx::Error(); });
  uart::ConnectParam p = params("RS232", 4);
  EXPECT_THAT(getDeviceRate(utilx::Context::Background(), p, bus.Factory()), HasValue(115200));
  EXPECT_EQ(bus.Opened(), bus.Closed());
}

// Cancels while a given client is being opened. That probe still runs to its end, and the search
// stops before the next rate: with 3, three clients are opened and closed and a fourth never is.
TEST(RateSearchTest, ChecksTheContextBeforeEachRate) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  for (int cancelAfter : {0, 1, 3}) {
    FakeBus bus;  // nobody listens: every rate is tried until cancelled
    auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
    int seen = 0;
    // The init-capture copies cancel, since a structured binding cannot be captured by name before
    // C++20.
    bus.OnOpen([&, cancel = cancel](const uart::ConnectParam&) {
      if (++seen == cancelAfter) cancel();
      return utilx::Error();
    });
    // The count in the hook starts at 1 and never equals 0, so this case is cancelled here, before
    // the search begins.
    if (cancelAfter == 0) cancel();
    uart::ConnectParam p = params("RS232", 1);
    EXPECT_THAT(getDeviceRate(ctx, p, bus.Factory()), IsErr(utilx::ErrCanceled)) << cancelAfter;
    EXPECT_EQ(bus.Opened(), cancelAfter) << cancelAfter;
    EXPECT_EQ(bus.Closed(), cancelAfter);
  }
}

// No range means station 0 alone, and a reversed range gives an empty list. Exactly 127 to 127 is
// the wildcard: PCAN and CXCAN follow it with stations 1 to 126, while RS485 and pcanFD ask 127
// only.
TEST(StationList, OfARange) {
  const std::vector<int> none;
  EXPECT_THAT(deviceNosForScan(std::nullopt, "RS232"), ElementsAre(0));
  EXPECT_THAT(deviceNosForScan(StationRange{3, 5}, "RS485"), ElementsAre(3, 4, 5));
  EXPECT_EQ(deviceNosForScan(StationRange{5, 3}, "RS232"), none);
  EXPECT_THAT(deviceNosForScan(StationRange{127, 127}, "RS485"), ElementsAre(127));
  EXPECT_THAT(deviceNosForScan(StationRange{127, 127}, "pcanFD"), ElementsAre(127));
  for (const char* can : {"PCAN", "CXCAN"}) {
    auto nos = deviceNosForScan(StationRange{127, 127}, can);
    ASSERT_EQ(nos.size(), 127u) << can;
    EXPECT_EQ(nos[0], 127);
    EXPECT_EQ(nos[1], 1);
    EXPECT_EQ(nos.back(), 126);
  }
  // A range that merely ends at 127 is not the wildcard and is listed as it stands, on PCAN too.
  EXPECT_THAT(deviceNosForScan(StationRange{126, 127}, "PCAN"), ElementsAre(126, 127));
  constexpr int kMax = std::numeric_limits<int>::max();
  // The list must stop at its last station without counting past it, as one more step would
  // overflow int.
  EXPECT_THAT(deviceNosForScan(StationRange{kMax - 1, kMax}, "RS232"), ElementsAre(kMax - 1, kMax));
}

}  // namespace
}  // namespace tunivo::dpjsdk
