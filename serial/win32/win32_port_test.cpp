/*
 * Runs the Win32 port against a far side that the test can script: send bytes, receive them, hang
 * up, or report the line settings. One host connection is shared by the whole suite, while each
 * test makes its own terminal and opens the port through the fixture. Blocking reads run on a
 * second thread, so the test body can act on the port meanwhile and bound the wait. Under Wine, a
 * test skips either entirely or from the point where the behaviour differs.
 */
#include "serial/win32/win32_port.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/port.h"
#include "serial/win32/pty_host_client.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serial::win32 {
namespace {

using namespace std::chrono_literals;
using testing::PtyHost;
using ::testing::StartsWith;
using testing::UnderWine;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;
using SteadyClock = std::chrono::steady_clock;

// Linux termios flags, as the far side reports the line.
constexpr unsigned kCSTOPB = 0100;
// Both flags are octal literals. This one is bit 31, which fits an unsigned int but not a signed
// one.
constexpr unsigned kCRTSCTS = 020000000000;

// Cases Wine 8 cannot run; real Windows behaves as the tests expect.
constexpr const char* kWineNoTimeout =
    "Wine never completes an overlapped read with the time-outs MAXDWORD/MAXDWORD/C on a silent line";
constexpr const char* kWineNoPurgeAbort = "Wine's PurgeComm does not abort a pending overlapped read";

// A view without a copy, so the text must outlive the call that uses it. The terminator is left
// out: "ping" gives 4 bytes.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A COM port backed by a pseudo-terminal whose far side the helper plays.
class ComTest : public ::testing::Test {
 protected:
  // Runs once before the first test. A failed connection leaves host_ null, and SetUp then skips
  // each test with the stored reason instead of failing it.
  static void SetUpTestSuite() {
    if (!host_) host_ = PtyHost::Connect(&why_);
  }
  void SetUp() override {
    if (!host_) GTEST_SKIP() << why_;
    ASSERT_TRUE(host_->New(kCom));
  }

  // A failure is recorded but does not stop the test, because a function that returns a value
  // cannot use ASSERT. Callers must therefore check for null before using the port.
  std::unique_ptr<Port> open(const Mode& mode = {}) {
    auto p = OpenPort(kName, mode);
    EXPECT_THAT(p, IsOk());
    return p ? std::move(*p) : nullptr;
  }
  // Polls every 2 ms for up to 3 s until at least n bytes wait. An error from InputWaiting counts
  // as "not yet", so it shows up only as the final failure.
  void awaitInput(Port& port, int n) {
    auto end = SteadyClock::now() + 3s;
    while (SteadyClock::now() < end) {
      auto w = port.InputWaiting();
      if (w && *w >= n) return;
      std::this_thread::sleep_for(2ms);
    }
    // FAIL returns from this helper only; the calling test carries on after it.
    FAIL() << "input never arrived";
  }

  static constexpr const char* kCom = "com5";
  static constexpr const char* kName = "COM5";
  static inline std::unique_ptr<PtyHost> host_;
  static inline std::string why_;
};

// With 3 bytes waiting, a 10-byte buffer and a 10 s time-out, a read that tried to fill the buffer
// would take the full 10 s and miss the 5 s limit.
TEST_F(ComTest, ReadReturnsWhatIsWaitingAtOnce) {
  if (UnderWine())
    GTEST_SKIP() << "Wine keeps an overlapped read with a buffer larger than the waiting bytes pending "
                    "instead of completing it at once with those bytes";
  auto port = open();
  ASSERT_TRUE(port);
  ASSERT_THAT(port->SetReadTimeout(10s), IsOk());
  ASSERT_TRUE(host_->Send(kCom, "abc"));
  awaitInput(*port, 3);
  std::byte buf[10];
  auto start = SteadyClock::now();
  IoResult r = port->Read(buf);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), r.Count), "abc");
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

// An expired time-out is not an error: the read gives no error and a count of 0. The elapsed time
// is checked too, so for 20 ms an answer before 19 ms fails.
TEST_F(ComTest, ReadOnASilentLineEndsWithNothingAfterTheTimeout) {
  if (UnderWine()) GTEST_SKIP() << kWineNoTimeout;
  auto port = open();
  ASSERT_TRUE(port);
  const Duration timeouts[] = {20ms, utilx::Settings{}.ReadTimeout};
  for (Duration t : timeouts) {
    ASSERT_THAT(port->SetReadTimeout(t), IsOk());
    std::byte buf[10];
    auto start = SteadyClock::now();
    IoResult r = port->Read(buf);
    EXPECT_FALSE(r.Err) << r.Err.Text();
    EXPECT_EQ(r.Count, 0u);
    EXPECT_GE(SteadyClock::now() - start, t - 1ms);  // the system's timer may round a little
  }
}

// No time-out is set here, so this pins the state of a freshly opened port. The future is declared
// after the port and so is destroyed first, joining the reading thread while the port still
// exists.
TEST_F(ComTest, ReadWithoutTimeoutWaitsForTheFirstByte) {
  auto port = open();
  ASSERT_TRUE(port);
  std::atomic<bool> done{false};
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[1];
    IoResult r = port->Read(buf);
    done = true;
    return r;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load()) << "a read without time-out returned on a silent line";
  ASSERT_TRUE(host_->Send(kCom, "x"));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  IoResult r = reader.get();
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Count, 1u);
}

// Sixty days is 5,184,000,000 ms, more than a 32-bit millisecond count can hold (4,294,967,295).
// After both refusals the read must still end by itself with 0 bytes, which shows the 20 ms
// setting survived.
TEST_F(ComTest, InvalidTimeoutKeepsTheOldOne) {
  auto port = open();
  ASSERT_TRUE(port);
  ASSERT_THAT(port->SetReadTimeout(20ms), IsOk());
  EXPECT_THAT(port->SetReadTimeout(-5ms), IsErr(ErrInvalidTimeoutValue));
  EXPECT_THAT(port->SetReadTimeout(std::chrono::days(60)), IsErr(ErrInvalidTimeoutValue));
  if (UnderWine()) GTEST_SKIP() << kWineNoTimeout;
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[4];
    return port->Read(buf);
  });
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  IoResult r = reader.get();
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count, 0u);
}

// The first handle stays open so that a second open of the same name meets a held port. A missing
// COM port and a path that is no serial port give different errors. Once the first handle is
// closed, the long device form of the name must open as well as the short one.
TEST_F(ComTest, OpenFailures) {
  auto first = open();
  ASSERT_TRUE(first);
  EXPECT_THAT(OpenPort("COM77", {}), IsErr(ErrPortNotFound));
  EXPECT_THAT(OpenPort("C:\\windows\\win.ini", {}), IsErr(ErrInvalidSerialPort));
  EXPECT_THAT(OpenPort("\\\\.\\PhysicalDrive0", {}), IsErr(ErrInvalidSerialPort));
  if (UnderWine()) {
    ASSERT_THAT(first->Close(), IsOk());
    GTEST_SKIP() << "Wine lets a second handle open a COM port that another handle holds without sharing";
  }
  EXPECT_THAT(OpenPort(kName, {}), IsErr(ErrPortBusy));
  ASSERT_THAT(first->Close(), IsOk());
  auto again = OpenPort(std::string("\\\\.\\") + kName, {});
  EXPECT_THAT(again, IsOk());
}

// The read has no time-out and the line is silent, so only Close can end it. It must report the
// closed port, not a count of 0 that would look like a time-out.
TEST_F(ComTest, CloseEndsABlockedRead) {
  if (UnderWine()) GTEST_SKIP() << kWineNoPurgeAbort;
  auto port = open();
  ASSERT_TRUE(port);
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[10];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_THAT(port->Close(), IsOk());
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_THAT(reader.get().Err, IsErr(ErrPortClosed));
}

TEST_F(ComTest, AClosedPortAnswersClosed) {
  auto port = open();
  ASSERT_TRUE(port);
  ASSERT_THAT(port->Close(), IsOk());
  // Closing twice must succeed, so cleanup code need not track whether the port is already closed.
  EXPECT_THAT(port->Close(), IsOk());
  std::byte buf[4];
  EXPECT_THAT(port->Read(buf).Err, IsErr(ErrPortClosed));
  EXPECT_THAT(port->Write(bytes("x")).Err, IsErr(ErrPortClosed));
  EXPECT_THAT(port->InputWaiting(), IsErr(ErrPortClosed));
  EXPECT_THAT(port->SetReadTimeout(10ms), IsErr(ErrInvalidTimeoutValue));
  EXPECT_THAT(port->SetMode({}), IsErr(ErrInvalidSerialPort));
  EXPECT_THAT(port->SetDTR(true), IsErr(ErrPortBusy));
}

// The read stays pending while Write and Drain run, so a lock or event shared by both directions
// would stall here. The reader must then still receive its own byte.
TEST_F(ComTest, ReaderAndWriterWorkAtTheSameTime) {
  auto port = open();
  ASSERT_TRUE(port);
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[1];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  IoResult w = port->Write(bytes("ping"));
  EXPECT_THAT(port->Drain(), IsOk());
  EXPECT_FALSE(w.Err) << w.Err.Text();
  EXPECT_EQ(w.Count, 4u);
  EXPECT_EQ(host_->Receive(kCom, 4, 2000), "ping");
  ASSERT_TRUE(host_->Send(kCom, "p"));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  IoResult r = reader.get();
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Count, 1u);
}

// The 5 s wait outlasts the 3 s time-out, so a read that merely timed out would also be ready by
// then. The error tells the two apart, and its text goes on with the cause after the prefix.
TEST_F(ComTest, HangUpIsAnErrorNotATimeout) {
  auto port = open();
  ASSERT_TRUE(port);
  ASSERT_THAT(port->SetReadTimeout(3s), IsOk());
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[1];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(host_->HangUp(kCom));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  IoResult r = reader.get();
  EXPECT_THAT(r.Err, IsErr(ErrPortClosed));
  EXPECT_THAT(r.Err.Text(), StartsWith("Port has been closed: "));
}

// The first half drops 5 bytes already received and runs under Wine too, which is why the skip
// comes only after it.
TEST_F(ComTest, InputPurgeDropsInputAndEndsAPendingRead) {
  auto port = open();
  ASSERT_TRUE(port);
  ASSERT_TRUE(host_->Send(kCom, "stale"));
  awaitInput(*port, 5);
  ASSERT_THAT(port->ResetInputBuffer(), IsOk());
  EXPECT_THAT(port->InputWaiting(), HasValue(0));

  if (UnderWine()) GTEST_SKIP() << kWineNoPurgeAbort;
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[1];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(50ms);
  // The purge ends the pending read with ErrPortClosed although the port remains usable, as the
  // read further down proves. That error from a read is therefore no proof that the handle is
  // gone.
  ASSERT_THAT(port->ResetInputBuffer(), IsOk());
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready) << "purge did not end the read";
  IoResult r = reader.get();
  EXPECT_THAT(r.Err, IsErr(ErrPortClosed));
  EXPECT_THAT(r.Err.Text(), StartsWith("Port has been closed: "));

  // The port stays open.
  ASSERT_TRUE(host_->Send(kCom, "f"));
  awaitInput(*port, 1);
  std::byte buf[1];
  r = port->Read(buf);
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Count, 1u);
}

TEST_F(ComTest, LineSettingsShowOnTheFarSide) {
  struct Case {
    Mode mode;
    int baud;
    unsigned stop;
  };
  // The cases cover the defaults, two stop bits, a parity value other than the named ones and a
  // high rate. Parity is only shown to be accepted; the checks compare baud rate, stop bits and
  // flow control.
  const Case cases[] = {
      {Mode{}, 9600, 0},
      {Mode{.BaudRate = 115200, .StopBits = StopBits::Two}, 115200, kCSTOPB},
      {Mode{.BaudRate = 921600, .Parity = static_cast<Parity>(7)}, 921600, 0},
      {Mode{.BaudRate = 2500000}, 2500000, 0},
  };
  for (const auto& c : cases) {
    auto port = open(c.mode);
    ASSERT_TRUE(port);
    int baud = 0;
    unsigned cflag = 0;
    ASSERT_TRUE(host_->Line(kCom, &baud, &cflag));
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(cflag & kCSTOPB, c.stop) << c.baud;
    EXPECT_EQ(cflag & kCRTSCTS, 0u) << "no flow control";
    // Changes the rate on the open port, so the far side must see 19200 without a reopen.
    ASSERT_THAT(port->SetMode(Mode{.BaudRate = 19200}), IsOk());
    ASSERT_TRUE(host_->Line(kCom, &baud, &cflag));
    EXPECT_EQ(baud, 19200);
    // The next pass opens the same name, which is held exclusively, so this one must release it
    // first.
    ASSERT_THAT(port->Close(), IsOk());
  }
}

// Nine data bits are refused, and the refusal costs the caller the port: reads answer closed. The
// new open succeeds while the old object still exists, so its handle must already have been
// released.
TEST_F(ComTest, AFailedSetModeClosesThePort) {
  auto port = open();
  ASSERT_TRUE(port);
  EXPECT_THAT(port->SetMode(Mode{.BaudRate = 9600, .DataBits = 9}), IsErr(ErrInvalidSerialPort));
  std::byte buf[4];
  EXPECT_THAT(port->Read(buf).Err, IsErr(ErrPortClosed));
  EXPECT_THAT(OpenPort(kName, {}), IsOk());
}

}  // namespace
}  // namespace serial::win32
