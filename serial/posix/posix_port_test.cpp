/*
 * Drives a real PosixPort over a pseudo-terminal: the port opens the slave by its path, while the
 * test writes, reads and hangs up on the master. Calls expected to block run in std::async, and
 * the main thread then ends them with data, a purge, Close or a hang-up. Short sleeps give those
 * threads time to start waiting. Two tests do without the fixture: one compares the character
 * flags with a table, the other passes OpenPort names and files that are no serial port.
 */
#include "serial/posix/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/port.h"
#include "serial/posix/termios_line.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serial::posix {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;
using SteadyClock = std::chrono::steady_clock;

// Views the characters without copying them, so the string has to outlive the write, including one
// that runs in another thread.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A pseudo-terminal whose far side (the master) the test plays.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    char name[128];
    // openpty opens both ends, but only the slave's name is needed. The test closes that end and
    // the port opens it again by path, as it would a real device.
    ASSERT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    path_ = name;
  }
  void TearDown() override { closeMaster(); }

  // Returns null after a failed open, since an ASSERT cannot be used in a function that returns a
  // value; callers therefore test the pointer before using it.
  std::unique_ptr<Port> open(const Mode& mode = {}) {
    auto p = serial::Open(path_, mode);  // the factory picks this implementation
    EXPECT_THAT(p, IsOk());
    return p ? std::move(*p) : nullptr;
  }
  void send(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // What the port wrote, gathered for at most 2 s.
  std::string receive(size_t n) {
    std::string got;
    auto end = SteadyClock::now() + 2s;
    // May return more than n bytes if they arrive together, or fewer once the 2 s are over; the
    // caller's comparison then fails instead of the test hanging.
    while (got.size() < n && SteadyClock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        char buf[256];
        ssize_t k = ::read(master_, buf, sizeof buf);
        if (k > 0) got.append(buf, static_cast<size_t>(k));
      }
    }
    return got;
  }
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    // Keeps TearDown from closing the number a second time after a test has hung up the line
    // itself.
    master_ = -1;
  }
  // Waits (bounded) until the port sees n bytes waiting.
  void awaitInput(Port& port, int n) {
    // Bytes written to the master may reach the slave's queue a little later, so the count is
    // polled instead of being checked once.
    auto end = SteadyClock::now() + 2s;
    while (SteadyClock::now() < end) {
      auto w = port.InputWaiting();
      if (w && *w >= n) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "input never arrived";
  }

  int master_ = -1;
  std::string path_;
};

TEST_F(PtyTest, ReadReturnsWhatIsWaitingAtOnce) {
  auto port = open();
  ASSERT_TRUE(port);
  // The 10 s time-out is twice the bound checked at the end, so a Read that waited for a full
  // buffer would fail the test.
  ASSERT_THAT(port->SetReadTimeout(10s), IsOk());
  send("abc");
  awaitInput(*port, 3);
  std::byte buf[10];
  auto start = SteadyClock::now();
  IoResult r = port->Read(buf);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), r.Count), "abc");
  // It must not have waited for the buffer to fill or the time-out to pass.
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

TEST_F(PtyTest, ReadOnASilentLineEndsWithNothingAfterTheTimeout) {
  utilx::ScopedSettings s(utilx::Settings{});  // the driver's real 300 ms
  auto port = open();
  ASSERT_TRUE(port);
  const Duration timeouts[] = {20ms, utilx::GetSettings().ReadTimeout};
  for (Duration t : timeouts) {
    ASSERT_THAT(port->SetReadTimeout(t), IsOk());
    std::byte buf[10];
    auto start = SteadyClock::now();
    IoResult r = port->Read(buf);
    EXPECT_FALSE(r.Err) << r.Err.Text();
    EXPECT_EQ(r.Count, 0u);
    // A lower bound is exact here: start is taken before Read computes its deadline, and Read
    // returns empty-handed only once that deadline has passed.
    EXPECT_GE(SteadyClock::now() - start, t);
  }
}

TEST_F(PtyTest, ReadWithoutTimeoutWaitsForTheFirstByte) {
  auto port = open();
  ASSERT_TRUE(port);
  std::atomic<bool> done{false};
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[10];
    IoResult r = port->Read(buf);
    done = true;
    return r;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load()) << "a read without time-out returned on a silent line";
  // The byte ends the read, so the get below returns; without it a port with no time-out would
  // wait for good.
  send("x");
  IoResult r = reader.get();
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count, 1u);
}

TEST_F(PtyTest, InvalidTimeoutKeepsTheOldOne) {
  auto port = open();
  ASSERT_TRUE(port);
  ASSERT_THAT(port->SetReadTimeout(20ms), IsOk());
  EXPECT_THAT(port->SetReadTimeout(-5ms), IsErr(ErrInvalidTimeoutValue));
  // 60 days are 5,184,000,000 ms, more than the 4,294,967,295 that the port's uint32_t field can
  // hold.
  EXPECT_THAT(port->SetReadTimeout(std::chrono::days(60)), IsErr(ErrInvalidTimeoutValue));
  // Still 20 ms: a silent read ends instead of waiting forever.
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[4];
    return port->Read(buf);
  });
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  IoResult r = reader.get();
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count, 0u);
}

TEST_F(PtyTest, SecondOpenIsBusyUntilTheFirstCloses) {
  auto first = open();
  ASSERT_TRUE(first);
  // Both opens happen in one process, and the second is still refused because flock tells separate
  // opens of a file apart.
  EXPECT_THAT(OpenPort(path_, {}), IsErr(ErrPortBusy));
  ASSERT_THAT(first->Close(), IsOk());
  EXPECT_THAT(OpenPort(path_, {}), IsOk());
}

TEST_F(PtyTest, CloseEndsABlockedReadAndAPendingWrite) {
  auto port = open();
  ASSERT_TRUE(port);
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[10];
    return port->Read(buf);
  });
  // Fill the far side's input until the port's write blocks.
  std::string big(1 << 20, 'w');
  // One mebibyte is far more than a pseudo-terminal queues, and nobody reads the master, so the
  // write gets stuck part of the way.
  auto writer = std::async(std::launch::async, [&] { return port->Write(bytes(big)); });
  std::this_thread::sleep_for(50ms);
  // Close returns only after both calls have let go of their locks. A thread that started late
  // would also get ErrPortClosed, from the check at the start of Read or Write.
  ASSERT_THAT(port->Close(), IsOk());
  IoResult r = reader.get();
  EXPECT_THAT(r.Err, IsErr(ErrPortClosed));
  IoResult w = writer.get();
  EXPECT_THAT(w.Err, IsErr(ErrPortClosed));
  EXPECT_LT(w.Count, big.size());

  // A closed port: the closed answers, and a second Close is fine.
  EXPECT_THAT(port->Close(), IsOk());
  std::byte buf[4];
  EXPECT_THAT(port->Read(buf).Err, IsErr(ErrPortClosed));
  EXPECT_THAT(port->Write(bytes("x")).Err, IsErr(ErrPortClosed));
  EXPECT_THAT(port->InputWaiting(), IsErr(ErrPortClosed));
  // These calls wrap EBADF in a code of their own instead of returning the closed sentinel: the
  // time-out, the mode and the modem line each report a different one.
  EXPECT_THAT(port->SetReadTimeout(10ms), IsErr(ErrInvalidTimeoutValue));
  EXPECT_THAT(port->SetMode({}), IsErr(ErrInvalidSerialPort));
  EXPECT_THAT(port->SetDTR(true), IsErr(ErrPortBusy));
}

// WriteNow takes what the line has room for and returns at once: all of a
// frame on an idle line, part of a large block once the far side stops
// reading, nothing while a Write waits for room, and the closed answer on a
// closed port.
TEST_F(PtyTest, WriteNowTakesWhatFitsWithoutWaiting) {
  auto port = open();
  ASSERT_TRUE(port);
  IoResult frame = port->WriteNow(bytes("0123456789"));
  EXPECT_FALSE(frame.Err);
  EXPECT_EQ(frame.Count, 10u);
  // Reading the frame back empties the line, so the large block below starts with the whole queue
  // free.
  EXPECT_EQ(receive(10), "0123456789");

  std::string big(1 << 20, 'w');
  // Nothing reads the master from here on, so the queue fills and the call stops at EAGAIN with a
  // partial count.
  IoResult part = port->WriteNow(bytes(big));
  EXPECT_FALSE(part.Err);
  EXPECT_GT(part.Count, 0u);
  EXPECT_LT(part.Count, big.size());

  auto writer = std::async(std::launch::async, [&] { return port->Write(bytes(big)); });
  std::this_thread::sleep_for(50ms);  // the writer now waits for room
  // The waiting Write holds the write mutex, so the try-lock fails and nothing is sent. That is
  // reported as zero bytes without an error.
  IoResult behind = port->WriteNow(bytes("x"));
  EXPECT_FALSE(behind.Err);
  EXPECT_EQ(behind.Count, 0u);
  ASSERT_THAT(port->Close(), IsOk());
  EXPECT_THAT(writer.get().Err, IsErr(ErrPortClosed));
  EXPECT_THAT(port->WriteNow(bytes("x")).Err, IsErr(ErrPortClosed));
}

TEST_F(PtyTest, ReaderAndWriterWorkAtTheSameTime) {
  auto port = open();
  ASSERT_TRUE(port);
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[10];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  // The reader is still waiting at this point, as "pong" is sent only later. If Read shut out
  // Write, this line would never return.
  IoResult w = port->Write(bytes("ping"));
  EXPECT_THAT(port->Drain(), IsOk());
  EXPECT_FALSE(w.Err);
  EXPECT_EQ(w.Count, 4u);
  EXPECT_EQ(receive(4), "ping");
  send("pong");
  IoResult r = reader.get();
  EXPECT_FALSE(r.Err);
  // Read hands over what is there at its first wake-up, which may be only part of "pong".
  EXPECT_GE(r.Count, 1u);
}

TEST_F(PtyTest, HangUpIsAnErrorNotATimeout) {
  auto port = open();
  ASSERT_TRUE(port);
  // Longer than the 3 s wait below, so a read that ends in time was ended by the hang-up and not
  // by its time-out.
  ASSERT_THAT(port->SetReadTimeout(5s), IsOk());
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[10];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  closeMaster();
  ASSERT_EQ(reader.wait_for(3s), std::future_status::ready) << "hang-up went unnoticed";
  IoResult r = reader.get();
  EXPECT_THAT(r.Err, IsErr(ErrPortClosed));
  // Only the prefix is compared because the cause depends on how the hang-up shows: an EIO from
  // read, or a flag from poll.
  EXPECT_THAT(r.Err.Text(), StartsWith("Port has been closed: "));
  // Later reads and writes keep reporting it.
  std::byte buf[10];
  EXPECT_THAT(port->Read(buf).Err, IsErr(ErrPortClosed));
  EXPECT_THAT(port->Write(bytes("x")).Err, IsErr(ErrPortClosed));
}

TEST_F(PtyTest, InputPurgeDropsInputAndEndsAPendingRead) {
  auto port = open();
  ASSERT_TRUE(port);
  send("stale");
  awaitInput(*port, 5);
  ASSERT_THAT(port->ResetInputBuffer(), IsOk());
  EXPECT_THAT(port->InputWaiting(), HasValue(0));

  // The first purge left the counter at 1 and a signal pending. This read notes 1, drains that
  // signal and keeps waiting; the second purge makes it 2, and the mismatch ends the read.
  auto reader = std::async(std::launch::async, [&] {
    std::byte buf[10];
    return port->Read(buf);
  });
  std::this_thread::sleep_for(20ms);
  ASSERT_THAT(port->ResetInputBuffer(), IsOk());
  ASSERT_EQ(reader.wait_for(3s), std::future_status::ready) << "purge did not end the read";
  IoResult r = reader.get();
  // A purge carries the PortClosed code with ECANCELED as its cause, although the port remains
  // open.
  EXPECT_THAT(r.Err, IsErr(ErrPortClosed));

  // The port stays open, and the earlier purges abort no later read.
  send("fresh");
  awaitInput(*port, 5);
  std::byte buf[10];
  r = port->Read(buf);
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), r.Count), "fresh");
}

TEST_F(PtyTest, LineSettingsShowOnTheFarSide) {
  // A pseudo-terminal keeps the rate and the stop bits but forces 8 bits
  // without parity; the character flags have their own table below.
  struct Case {
    Mode mode;
    int baud;
    tcflag_t stop;
  };
  const Case cases[] = {
      {Mode{}, 9600, 0},
      {Mode{.BaudRate = 115200, .DataBits = 7, .Parity = Parity::Even, .StopBits = StopBits::Two}, 115200, CSTOPB},
      {Mode{.BaudRate = 19200, .Parity = Parity::Odd}, 19200, 0},
      {Mode{.BaudRate = 921600}, 921600, 0},
      {Mode{.BaudRate = 1000000}, 1000000, 0},
      {Mode{.BaudRate = 2000000}, 2000000, 0},
      {Mode{.BaudRate = 2500000}, 2500000, 0},
      {Mode{.BaudRate = 250000}, 250000, 0},  // no standard code: set by number
  };
  for (const auto& c : cases) {
    auto port = open(c.mode);
    ASSERT_TRUE(port);
    int baud = 0;
    // Both ends of a pseudo-terminal share one set of line settings, so the master shows what the
    // port applied to the slave.
    ASSERT_EQ(ReadBaud(master_, &baud), 0);
    EXPECT_EQ(baud, c.baud);
    termios t{};
    ASSERT_EQ(::tcgetattr(master_, &t), 0);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop) << c.baud;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "no flow control";
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u) << "no software flow control or translation";
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
    ASSERT_THAT(port->Close(), IsOk());
  }
}

TEST(CharacterFlagsTest, SizeParityAndStopBits) {
  // Mark and Space both set CMSPAR and differ in PARODD. One and a half stop bits are accepted
  // with 5 data bits, where they share CSTOPB with two, and refused with 8.
  struct Case {
    int bits;
    Parity parity;
    StopBits stop;
    int err;
    tcflag_t want;
  };
  const Case cases[] = {
      {8, Parity::None, StopBits::One, 0, CS8},
      {7, Parity::Even, StopBits::Two, 0, CS7 | PARENB | CSTOPB},
      {8, Parity::Odd, StopBits::One, 0, CS8 | PARENB | PARODD},
      {8, Parity::Mark, StopBits::One, 0, CS8 | PARENB | PARODD | CMSPAR},
      {6, Parity::Space, StopBits::One, 0, CS6 | PARENB | CMSPAR},
      {5, Parity::None, StopBits::OnePointFive, 0, CS5 | CSTOPB},
      {8, Parity::None, StopBits::OnePointFive, EINVAL, 0},
      {9, Parity::None, StopBits::One, EINVAL, 0},
      {4, Parity::None, StopBits::One, EINVAL, 0},
  };
  for (const auto& c : cases) {
    LineSettings s;
    s.DataBits = c.bits;
    s.Parity = c.parity;
    s.StopBits = c.stop;
    unsigned flags = 0;
    EXPECT_EQ(CharacterFlags(s, &flags), c.err) << c.bits;
    // The flags are compared only on success; for a refused combination the error number is all
    // that is checked.
    if (c.err == 0) {
      EXPECT_EQ(flags, c.want) << c.bits;
    }
  }
}

TEST_F(PtyTest, SetModeChangesTheRateAndAFailureClosesThePort) {
  auto port = open(Mode{.BaudRate = 9600});
  ASSERT_TRUE(port);
  ASSERT_THAT(port->SetMode(Mode{.BaudRate = 2500000}), IsOk());
  int baud = 0;
  ASSERT_EQ(ReadBaud(master_, &baud), 0);
  EXPECT_EQ(baud, 2500000);

  // Nine data bits are refused with EINVAL, as in the flags table, and SetMode answers a failure
  // by closing the port.
  EXPECT_THAT(port->SetMode(Mode{.BaudRate = 9600, .DataBits = 9}), IsErr(ErrInvalidSerialPort));
  std::byte buf[4];
  EXPECT_THAT(port->Read(buf).Err, IsErr(ErrPortClosed));
  // Closed means released: it opens again.
  EXPECT_THAT(OpenPort(path_, {}), IsOk());
}

TEST_F(PtyTest, ModemLinesAPseudoTerminalLacksAreReportedByTheCalls) {
  // The open itself succeeded although DTR and RTS could not be raised.
  auto port = open(Mode{.InitialStatusBits = ModemOutputBits{.RTS = false, .DTR = false}});
  ASSERT_TRUE(port);
  // Raising and lowering fail alike, because the pseudo-terminal does not support the modem ioctls
  // at all; the port reports that as PortBusy.
  EXPECT_THAT(port->SetDTR(true), IsErr(ErrPortBusy));
  EXPECT_THAT(port->SetRTS(false), IsErr(ErrPortBusy));
  EXPECT_THAT(port->GetModemStatusBits(), IsErr(ErrPortBusy));
}

TEST(PosixOpenTest, NamesAndFilesThatAreNoSerialPort) {
  char tmpl[] = "/dev/shm/tunivo-serial-XXXXXX";
  // mkstemp writes the final name into tmpl, which is why the array is writable and serves below
  // as a table entry and for unlink.
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    std::string name;
    const utilx::Error& want;
  };
  const Case cases[] = {
      {"/dev/../etc/passwd", ErrInvalidSerialPort},
      {"/etc/passwd", ErrInvalidSerialPort},
      {tmpl, ErrInvalidSerialPort},         // a regular file under /dev
      {"/dev/null", ErrInvalidSerialPort},  // a character device, but no terminal
      {"/dev/shm", ErrInvalidSerialPort},   // a folder
      {"ttyTunivoMissing0", ErrPortNotFound},
      {"/dev/ttyTunivoMissing0", ErrPortNotFound},
  };
  // The table covers successive checks in OpenPort: the first two names fail on their text, the
  // regular file and the folder at stat, /dev/null at isatty, and the missing devices with ENOENT.
  for (const auto& c : cases) EXPECT_THAT(OpenPort(c.name, {}), IsErr(c.want)) << c.name;
  ::unlink(tmpl);
}

}  // namespace
}  // namespace serial::posix
