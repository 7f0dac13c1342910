// The serial driver over a real pseudo-terminal served by the simulated drive.
#include "serialx/driver/rs232/rs232.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serial/testing/fake_enumerator.h"
#include "serial/port_error.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::rs232 {
namespace {

using namespace std::chrono_literals;
using serialx::testing::HexChk;
using testing::SimProcess;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// A read of 0x6041:00 at station 1, and the drive's default answer.
const Bytes kReadStatus = HexChk("01 40 41 60 00 00 00 00 00");
// The value sits low byte first after the object address: 37 02 is 0x0237. HexChk completes the
// nine bytes given to a ten-byte frame.
const Bytes kStatusReply = HexChk("01 4B 41 60 00 37 02 00 00");

// serial::Open, counted, and made to fail on demand.
struct Opener {
  // Both are shared pointers because the driver keeps the function made by fn(); a test can still
  // flip fail or read opens after the driver was built.
  std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  PortOpener fn() const {
    return [opens = opens, fail = fail](std::string_view name, const serial::Mode& m) {
      // Counted before the fail check, so a failed attempt counts as an open too.
      ++*opens;
      if (*fail) return serial::Open("/dev/tunivo-no-such-port", m);
      return serial::Open(name, m);
    };
  }
};

// Reads what the drive sends within bound, piece by piece.
Bytes ReadFor(Rs232Driver& d, size_t want, std::chrono::milliseconds bound) {
  // An empty read is a time-out and the loop goes on; only an error ends it early. The bound is
  // checked between reads, so the call can overrun it by about one read time-out. What was
  // collected is returned even if it is shorter than want.
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    auto r = d.Receive(1);
    if (!r) break;
    got.insert(got.end(), r->begin(), r->end());
  }
  return got;
}

Bytes Exchange(Rs232Driver& d, const Bytes& req, std::chrono::milliseconds bound = 1s) {
  if (!d.Write(1, req)) return {};
  // The request's size serves as the expected reply size, since both are ten-byte frames here. A
  // failed write and a silent drive both give an empty result.
  return ReadFor(d, req.size(), bound);
}

// A simulated drive with a driver connected to its terminal. A failed open leaves drv null and the
// reason in err, so tests assert drv before using it.
struct Line {
  explicit Line(std::vector<std::string> args = {}, Rs232Param p = {})
      : sim(DRIVESIM_EXE, std::move(args)), param(std::make_shared<Rs232Param>(std::move(p))) {
    // The port name is known only once the simulator runs, so a Com given by the caller is
    // overwritten. Baud is filled in only when it is 0.
    param->Com = sim.Path();
    if (param->Baud == 0) param->Baud = 115200;
    auto d = NewDriver(param, opener.fn());
    if (d) drv = *d;
    else err = d.error();
  }
  // Declared first, so it is destroyed last: the driver lets go of the terminal before the
  // simulator ends.
  SimProcess sim;
  Opener opener;
  std::shared_ptr<Rs232Param> param;
  std::shared_ptr<Rs232Driver> drv;
  utilx::Error err;
};

// Short waits for tests that sit through silent reads. The read time-out is taken when a port is
// opened, so these settings must be in place before a Line is made.
utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

TEST(Rs232Driver, GapRule) {
  const struct {
    const char* name;
    FrameGap configured;
    Duration want;
  } cases[] = {
      {"default", FrameGap{}, 5ms},
      {"none", FrameGap::None(), 0ms},
      {"zero", FrameGap::Of(0ms), 5ms},
      {"negative", FrameGap::Of(-3ms), 5ms},
      // A negative count of any unit is no way to say "none".
      {"minus one tick", FrameGap::Of(Duration(-1)), 5ms},
      {"minus one ms", FrameGap::Of(-1ms), 5ms},
      {"given", FrameGap::Of(2ms), 2ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new driver for each case, because the gap is resolved once, at creation.
    Line l({}, Rs232Param{.InterFrameGap = c.configured});
    ASSERT_TRUE(l.drv) << l.err.Text();
    EXPECT_EQ(l.drv->PostFrameGap(), c.want);
  }
}

TEST(Rs232Driver, FramingAndReportedAbilities) {
  Line l({}, Rs232Param{.Rs485 = true});
  ASSERT_TRUE(l.drv) << l.err.Text();
  EXPECT_EQ(l.drv->GetRule(), (DriverRule{true, true}));
  EXPECT_TRUE(l.drv->IsRS485());
  EXPECT_THAT(l.drv->GetBaud(), HasValue(115200));
  // The frame carries the station; the argument does not change the bytes.
  ASSERT_THAT(l.drv->Write(99, kReadStatus), HasValue(10));
  EXPECT_EQ(ReadFor(*l.drv, 10, 1s), kStatusReply);
}

TEST(Rs232Driver, OpenFailsForAMissingPort) {
  auto d = NewDriver(Rs232Param{.Com = "/dev/tunivo-no-such-port", .Baud = 115200});
  EXPECT_THAT(d, IsErr(serial::ErrPortNotFound));
}

// Runs on the default settings, not quick(), as the length of the real time-out is part of what is
// checked. The sleeps after each write let the whole reply arrive, so that one read can be
// expected to return all of it.
TEST(Rs232Driver, ReceiveReturnsWhatHasArrivedWithoutWaitingToFill) {
  Line l;
  ASSERT_TRUE(l.drv) << l.err.Text();
  // The real 300 ms read time-out on a silent line: nothing, no error.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(l.drv->Receive(1), HasValue(Bytes{}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  // A 4-byte answer waiting comes back at once and whole.
  ASSERT_TRUE(l.sim.Do({{"cmd", "fault"}, {"kind", "wrong_length"}, {"length_delta", -6}}));
  // The reply is cut by 6 bytes, from 10 to 4.
  ASSERT_TRUE(l.drv->Write(1, kReadStatus));
  std::this_thread::sleep_for(100ms);
  auto four = l.drv->Receive(1);
  ASSERT_THAT(four, IsOk());
  EXPECT_EQ(*four, Bytes(kStatusReply.begin(), kStatusReply.begin() + 4));

  // Size 0 reads at most a frame; 136 takes everything that has arrived.
  ASSERT_TRUE(l.sim.Do({{"cmd", "fault"}, {"kind", "wrong_length"}, {"length_delta", 20}, {"count", 2}}));
  // The reply grows to 10 + 20 = 30 bytes. The first read takes one frame of 10 and leaves 20 for
  // the second. The fault's count of 2 covers the next exchange as well, where all 30 are read at
  // once.
  ASSERT_TRUE(l.drv->Write(1, kReadStatus));
  std::this_thread::sleep_for(100ms);
  auto first = l.drv->ReceiveSize(1, 0);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->size(), 10u);
  auto rest = l.drv->ReceiveSize(1, 136);
  ASSERT_THAT(rest, IsOk());
  EXPECT_EQ(rest->size(), 20u);

  ASSERT_TRUE(l.drv->Write(1, kReadStatus));
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(l.drv->InputWaiting(), HasValue(30));
  auto all = l.drv->ReceiveSize(1, 136);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 30u);
}

TEST(Rs232Driver, SetBaud) {
  // Must precede the Line, whose open reads the time-out. Reopens by SetBaud read it again, so it
  // has to stay in force for the whole test.
  utilx::ScopedSettings s(quick());
  Line l;
  ASSERT_TRUE(l.drv) << l.err.Text();
  ASSERT_EQ(*l.opener.opens, 1);

  // The same rate leaves the port alone.
  EXPECT_THAT(l.drv->SetBaud(115200), IsOk());
  EXPECT_EQ(*l.opener.opens, 1);
  EXPECT_EQ(Exchange(*l.drv, kReadStatus), kStatusReply);

  // A new rate reopens, is written back, and the drive at 115200 goes unheard.
  EXPECT_THAT(l.drv->SetBaud(9600), IsOk());
  EXPECT_EQ(*l.opener.opens, 2);
  EXPECT_THAT(l.drv->GetBaud(), HasValue(9600));
  EXPECT_EQ(l.param->Baud, 9600);
  // With a 60 ms read time-out, the 300 ms bound allows about five empty reads before silence is
  // accepted.
  EXPECT_TRUE(Exchange(*l.drv, kReadStatus, 300ms).empty());
  EXPECT_THAT(l.drv->SetBaud(115200), IsOk());
  EXPECT_EQ(Exchange(*l.drv, kReadStatus), kStatusReply);
}

TEST(Rs232Driver, SetBaudRecoversAfterAFailedReopen) {
  utilx::ScopedSettings s(quick());
  Line l;
  ASSERT_TRUE(l.drv) << l.err.Text();
  *l.opener.fail = true;
  // The old port is closed before the open is tried, so this failure leaves no working port
  // behind.
  EXPECT_THAT(l.drv->SetBaud(57600), IsErr(serial::ErrPortNotFound));
  // The rate is recorded and the port is closed.
  EXPECT_THAT(l.drv->GetBaud(), HasValue(57600));
  EXPECT_THAT(l.drv->Write(1, kReadStatus), IsErr(serial::ErrPortClosed));
  EXPECT_THAT(l.drv->Receive(1), IsErr(serial::ErrPortClosed));

  // Asking again for the recorded rate opens the port instead of doing nothing.
  *l.opener.fail = false;
  // This is 2 by now: the first open and the failed one, which was counted as well.
  const int before = *l.opener.opens;
  EXPECT_THAT(l.drv->SetBaud(57600), IsOk());
  EXPECT_EQ(*l.opener.opens, before + 1);
  // Only the write is checked, since the simulated drive listens at 115200 and would not answer at
  // 57600. The full exchange follows once the rate is back.
  EXPECT_THAT(l.drv->Write(1, kReadStatus), HasValue(10));
  EXPECT_THAT(l.drv->SetBaud(57600), IsOk());
  EXPECT_EQ(*l.opener.opens, before + 1) << "open again: back to doing nothing";
  EXPECT_THAT(l.drv->SetBaud(115200), IsOk());
  EXPECT_EQ(Exchange(*l.drv, kReadStatus), kStatusReply);
}

TEST(Rs232Driver, StationCheckSwitchOnlyOnRs485) {
  utilx::ScopedSettings s(quick());
  for (bool rs485 : {false, true}) {
    SCOPED_TRACE(rs485 ? "RS485" : "RS232");
    Line l({}, Rs232Param{.Rs485 = rs485});
    ASSERT_TRUE(l.drv) << l.err.Text();
    handler::Adapter a(l.drv);
    utilx::Context ctx;
    if (!rs485) {
      // Off RS485 both switches are refused, and there is no station check left to try.
      EXPECT_THAT(a.SkipRS485IDCheck(), IsErr(handler::ErrNotSupported));
      EXPECT_THAT(a.RestoreRS485IDCheck(), IsErr(handler::ErrNotSupported));
      continue;
    }
    // A count of -1 keeps the fault on for all three reads below. Each reply names station 5 while
    // station 1 was asked, so only the state of the check decides the outcome.
    ASSERT_TRUE(l.sim.Do({{"cmd", "fault"}, {"kind", "other_station"}, {"value", 5}, {"count", -1}}));
    EXPECT_THAT(a.RInt(ctx, 1, "Unsigned16", 0x604100), IsErr(handler::ErrInvalidID));
    ASSERT_THAT(a.SkipRS485IDCheck(), IsOk());
    // The same wrong-station reply now passes, and its value is delivered.
    EXPECT_THAT(a.RInt(ctx, 1, "Unsigned16", 0x604100), HasValue(0x0237));
    ASSERT_THAT(a.RestoreRS485IDCheck(), IsOk());
    EXPECT_THAT(a.RInt(ctx, 1, "Unsigned16", 0x604100), IsErr(handler::ErrInvalidID));
  }
}

TEST(Rs232Driver, ListCOMsAnswersAMap) {
  // This lists the real ports of the machine running the test, so only the absence of an error can
  // be expected; the map may well be empty.
  auto m = ListCOMs();
  EXPECT_FALSE(m.Err) << m.Err.Text();
}

TEST(Rs232Driver, ListCOMsKeepsThePortsFoundBeforeAFailure) {
  // One error object serves as both the scripted failure and the expected result.
  const auto broken =
      serial::NewPortError(serial::PortErrorCode::ErrorEnumeratingPorts, utilx::Error::New("I/O error"));
  const struct {
    const char* name;
    serial::PortList answer;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"fails part way",
       {{{"ttyUSB0", "USB-RS485 cable", {}, {}}, {"ttyS0", "ttyS0", {}, {}}}, broken},
       {{"ttyS0", "ttyS0"}, {"ttyUSB0", "USB-RS485 cable"}}},
      {"fails at once", {{}, broken}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serial::FakeEnumerator e(c.answer);
    // The ports come back ordered by name, not in the order found: ttyUSB0 is listed first but
    // ttyS0 leads the map. A failure before the first port gives an empty map along with the
    // error.
    auto m = ListCOMs(e);
    EXPECT_THAT(m.Err, IsErr(broken));
    EXPECT_EQ(m.Ports, c.want);
  }
}

}  // namespace
}  // namespace serialx::driver::rs232
