// The drive program on a real pseudo-terminal, driven as a client would.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/drivesim/request_testing.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;
using drivesim::testing::Request;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr uint16_t kRestartValue = 0x5A5A;  // the drive's restart command

// Reads one line from fd within the bound; "" on time-out or end.
std::string ReadLine(int fd, std::string& buf, std::chrono::milliseconds bound) {
  // The deadline is fixed once, so a line that trickles in over many reads cannot stretch the
  // total wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The buffer is searched before polling because one read may bring several lines; what follows
    // the newline stays in buf for the next call.
    if (size_t nl = buf.find('\n'); nl != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return "";
    char c[512];
    const ssize_t r = read(fd, c, sizeof c);
    if (r <= 0) return "";
    buf.append(c, size_t(r));
  }
}

// The program as a child process with its control channel on pipes.
class Sim {
 public:
  // Starts the program and waits for its first output line, which is the path of its terminal. If
  // the pipes cannot be made, path stays empty and the members keep -1, which the destructor
  // skips.
  explicit Sim(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    // The child must not keep the parent's ends: holding a write end of its own input, it would
    // never see that input end.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    args.insert(args.begin(), DRIVESIM_EXE);
    // The pointers refer to the strings in args, so they are collected after the insert, which may
    // move them. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DRIVESIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends closed here, a read reports the end of output once the child is gone
    // instead of waiting out the bound.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    path = ReadLine(fromChild_, buf_, 5s);
  }
  // Stops the child and reaps it before the pipes are closed, so the signal is what ends it and
  // not a closed input. Each test that starts a Sim thereby also checks that the program exits
  // with 0.
  ~Sim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      // A clean stop; a sanitizer report would end it otherwise.
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    }
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
  }

  // Sends one command line and takes the next output line as its answer. A failed write or a
  // time-out gives a null value; text that is not JSON gives a discarded value rather than an
  // exception.
  json Control(const std::string& line) {
    const std::string l = line + "\n";
    if (write(toChild_, l.data(), l.size()) != ssize_t(l.size())) return nullptr;
    const std::string answer = ReadLine(fromChild_, buf_, 5s);
    return answer.empty() ? json(nullptr) : json::parse(answer, nullptr, false);
  }

  std::string path;

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buf_;
};

// The client's side of the line, opened and set up as a serial port.
class Port {
 public:
  Port(const std::string& path, speed_t speed = B115200) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. With O_NONBLOCK a
    // read cannot hang, so waiting is left to poll and its bound.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    // Raw mode switches off echo, line editing and the translation of carriage returns, which
    // would otherwise change binary frames.
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
    // Bytes left over from before this open must not be taken for an answer.
    tcflush(fd_, TCIOFLUSH);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void SetSpeed(speed_t speed) {
    termios t{};
    tcgetattr(fd_, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }
  // A failed ASSERT returns from this function only; the test goes on and then fails on the
  // missing answer as well.
  void Write(const Bytes& b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
  // Up to n bytes, waiting at most bound for them all.
  Bytes Read(size_t n, std::chrono::milliseconds bound) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) break;
      uint8_t buf[256];
      // Never reads more than was asked for, so surplus bytes stay in the terminal for the next
      // Read.
      const ssize_t r = read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // An answer frame is 10 bytes long. A silent drive costs the whole bound and gives an empty
  // result, so tests that expect silence pass a short one.
  Bytes Exchange(const Bytes& req, std::chrono::milliseconds bound = 3s) {
    Write(req);
    return Read(10, bound);
  }

 private:
  int fd_ = -1;
};

// The first frame is written out byte by byte, so it does not depend on the Request helper. Its
// data 2C 01 is 300, and the checksum 07 brings the byte sum to 0x100, which is 0 in one byte. The
// value must still be there after the client has closed and reopened the line.
TEST(DrivesimProgram, ServesTheLineAndSurvivesAReopen) {
  Sim sim({});
  ASSERT_THAT(sim.path, HasSubstr("/dev/pts/"));
  {
    Port port(sim.path);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(port.Exchange(Bytes{0x01, 0x2B, 0x40, 0x60, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x07}),
              (Bytes{0x01, 0x60, 0x40, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}));
  }
  Port again(sim.path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.Exchange(Request(1, 0x40, 0x604000)), Request(1, 0x4B, 0x604000, 300));
  EXPECT_EQ(sim.Control(R"({"cmd":"get","od":"6040:00"})"), json::parse(R"({"ok":true,"value":300})"));
}

// The first request goes out at 9600 and must be ignored. The same port then answers at 115200,
// which shows that the rate alone caused the silence.
TEST(DrivesimProgram, StaysDeafAtAnotherRate) {
  Sim sim({"--baud", "115200"});
  Port port(sim.path, B9600);
  ASSERT_TRUE(port.ok());
  EXPECT_TRUE(port.Exchange(Request(1, 0x40, 0x604100), 300ms).empty());
  port.SetSpeed(B115200);
  EXPECT_EQ(port.Exchange(Request(1, 0x40, 0x604100)), Request(1, 0x4B, 0x604100, 0x0237));
}

TEST(DrivesimProgram, ControlChannelShapesWhatTheClientSees) {
  Sim sim({"--station", "3"});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(sim.Control(R"({"cmd":"set","od":"6041:00","value":4660})").at("ok"), true);
  EXPECT_EQ(port.Exchange(Request(3, 0x40, 0x604100)), Request(3, 0x4B, 0x604100, 4660));
  // The fault covers a single request: the read that follows gets no answer, the write after it
  // does.
  EXPECT_EQ(sim.Control(R"({"cmd":"fault","kind":"no_reply"})").at("ok"), true);
  EXPECT_TRUE(port.Exchange(Request(3, 0x40, 0x604100), 300ms).empty());
  EXPECT_EQ(port.Exchange(Request(3, 0x2B, 0x604000, 7)), Request(3, 0x60, 0x604000));
  const json log = sim.Control(R"({"cmd":"log"})");
  // The log keeps unanswered requests too: entry 0 is the first read, entry 1 the dropped one,
  // entry 2 the write of 7.
  ASSERT_EQ(log.at("log").size(), 3u);
  EXPECT_EQ(log["log"][1].at("replied"), false);
  EXPECT_EQ(log["log"][2].at("written"), 7);
}

// Object 0x100B:00 holds the drive's station number, so the data shows which drive answered.
// Station 3 is not on the line and must stay silent while its neighbours work.
TEST(DrivesimProgram, SeveralStationsOnOneLine) {
  Sim sim({"--rs485", "--stations", "1,2,5"});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(port.Exchange(Request(5, 0x40, 0x100B00)), Request(5, 0x4F, 0x100B00, 5));
  EXPECT_EQ(port.Exchange(Request(2, 0x40, 0x100B00)), Request(2, 0x4F, 0x100B00, 2));
  EXPECT_TRUE(port.Exchange(Request(3, 0x40, 0x100B00), 300ms).empty());
  EXPECT_EQ(sim.Control(R"({"cmd":"get","od":"100B:00","station":5})").at("value"), 5);
}

// A write and a read go to different stations while the cable is pulled. Both must vanish, not
// wait in a buffer: after plugging in, the control word still reads 0.
TEST(DrivesimProgram, PulledCableLosesEveryStationUntilPlugged) {
  Sim sim({"--rs485", "--stations", "1,2"});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  ASSERT_EQ(sim.Control(R"({"cmd":"pull"})").at("ok"), true);
  EXPECT_EQ(sim.Control(R"({"cmd":"status"})").at("plugged"), false);
  EXPECT_TRUE(port.Exchange(Request(1, 0x2B, 0x604000, 7), 200ms).empty());
  EXPECT_TRUE(port.Exchange(Request(2, 0x40, 0x100B00), 200ms).empty());
  EXPECT_TRUE(sim.Control(R"({"cmd":"log","station":2})").at("log").empty()) << "the drives heard nothing";
  ASSERT_EQ(sim.Control(R"({"cmd":"plug"})").at("ok"), true);
  EXPECT_EQ(port.Exchange(Request(2, 0x40, 0x100B00)), Request(2, 0x4F, 0x100B00, 2));
  EXPECT_EQ(sim.Control(R"({"cmd":"get","od":"6040:00"})").at("value"), 0) << "the write sent while pulled was lost";
}

TEST(DrivesimProgram, RestartGoesSilentAndComesBackAtItsNewStation) {
  Sim sim({"--station", "3"});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  ASSERT_EQ(sim.Control(R"({"cmd":"on_restart","boot_ms":400,"new_station":9})").at("ok"), true);
  EXPECT_EQ(port.Exchange(Request(3, 0x2B, 0x2FFF00, kRestartValue)), Request(3, 0x60, 0x2FFF00));
  EXPECT_TRUE(port.Exchange(Request(3, 0x40, 0x100B00), 100ms).empty()) << "booting";
  // Together with the 100 ms just spent listening, this puts the next request past the 400 ms boot
  // time.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(port.Exchange(Request(3, 0x40, 0x100B00), 100ms).empty()) << "no longer station 3";
  // The answer to 127 carries 127 in the frame and the new station 9 as its data.
  EXPECT_EQ(port.Exchange(Request(127, 0x40, 0x100B00)), Request(127, 0x4F, 0x100B00, 9));
  EXPECT_EQ(port.Exchange(Request(9, 0x40, 0x100B00)), Request(9, 0x4F, 0x100B00, 9));
}

TEST(DrivesimProgram, RealBootTimeIsOneSecond) {
  Sim sim({});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  // Taken before the write, so the drive cannot have started booting earlier.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Exchange(Request(1, 0x2B, 0x2FFF00, kRestartValue)), Request(1, 0x60, 0x2FFF00));
  Bytes r;
  // Asks again in 50 ms steps until the drive answers. The 5 s limit keeps a drive that never
  // returns from hanging the test.
  while (r.empty() && std::chrono::steady_clock::now() - start < 5s)
    r = port.Exchange(Request(1, 0x40, 0x604100), 50ms);
  EXPECT_EQ(r, Request(1, 0x4B, 0x604100, 0x0237));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(DrivesimProgram, BootLoaderAnswersTheTextProbe) {
  Sim sim({});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  const Bytes hi{0x0D, 'h', 'i', 0x0D};
  port.Write(hi);
  EXPECT_TRUE(port.Read(1, 300ms).empty()) << "the application stays quiet";
  ASSERT_EQ(sim.Control(R"({"cmd":"bootloader","on":true})").at("ok"), true);
  port.Write(hi);
  // The greeting is 15 characters, a carriage return and a line feed, 17 bytes in all.
  const Bytes g = port.Read(17, 3s);
  EXPECT_EQ(std::string(g.begin(), g.end()), "Bootloader V1.0\r\n");
  // Object frames are still answered while the text boot loader is on.
  EXPECT_EQ(port.Exchange(Request(1, 0x40, 0x1F5601)), Request(1, 0x43, 0x1F5601, 0));
}

TEST(DrivesimProgram, DictionaryFromAFile) {
  const std::string path = ::testing::TempDir() + "/drivesim_test.dict";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program opens it.
  std::ofstream(path) << "6041:00 Unsigned16 ro 0x1111 \"Statusword\"\n";
  Sim sim({"--dict", path});
  Port port(sim.path);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(port.Exchange(Request(1, 0x40, 0x604100)), Request(1, 0x4B, 0x604100, 0x1111));
  // The file replaces the built-in dictionary: 6040:00 is not listed in it, and reading it gives
  // the abort for an object that does not exist.
  EXPECT_EQ(port.Exchange(Request(1, 0x40, 0x604000)), Request(1, 0x80, 0x604000, 0x06020000));
  std::remove(path.c_str());
}

TEST(DrivesimProgram, HelpAndBadArguments) {
  // The child may have ended by itself before the destructor runs; it can still be signalled and
  // its status read until waitpid collects it.
  Sim help({"--help"});
  // The first line of the help text stands where the path would.
  EXPECT_THAT(help.path, HasSubstr("usage: tunivo-drivesim"));
  // Sim keeps just the first line, so the whole text is read through a second run.
  const std::string cmd = std::string(DRIVESIM_EXE) + " --help";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  EXPECT_EQ(pclose(f), 0);
  for (const char* opt : {"--station", "--baud", "--rs485", "--stations", "--dict", "--help", "\"cmd\":\"fault\"",
                          "\"cmd\":\"log\"", "\"cmd\":\"silent\"", "\"cmd\":\"restart\""})
    EXPECT_THAT(text, HasSubstr(opt));
  // Each of these must end with exit status 2: a station of 0, several stations without --rs485,
  // an unsupported rate and an unknown option.
  for (const char* bad : {" --station 0", " --stations 1,2", " --baud 12345", " --frobnicate"}) {
    const std::string c = std::string(DRIVESIM_EXE) + bad + " >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(c.c_str())), 2) << bad;
  }
}

}  // namespace
