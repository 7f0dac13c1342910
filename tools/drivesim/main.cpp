// tunivo-drivesim: serves simulated drives on a pseudo-terminal (or a given
// serial device) and takes JSON control commands on standard input.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/drivesim/boot_control.h"
#include "tools/drivesim/commissioning.h"
#include "tools/drivesim/control.h"
#include "tools/drivesim/drive.h"
#include "tools/drivesim/motor_config.h"
#include "tools/drivesim/scope_capture.h"
#include "tools/drivesim/stream.h"
#include "tools/drivesim/stream_control.h"
#include "tools/drivesim/motion_control.h"

namespace {

using drivesim::Time;
using SteadyClock = std::chrono::steady_clock;

// Printed to standard output for --help and to standard error after a bad argument. The defaults
// named here are typed by hand, so a change to the initialisers in Args needs the same change in
// this text.
constexpr const char* kUsage = R"(usage: tunivo-drivesim [options]

Serves simulated drives on a new pseudo-terminal, or on --device. The first
line of standard output is the path a client opens.

options:
  --station N         station number of the drive (default 1)
  --baud B            the drive's baud rate (default 115200); bytes sent at
                      another rate go unheard
  --rs485             several drives on one line, with --stations
  --stations 1,2,5    their station numbers
  --dict FILE         object dictionary (default: the built-in one)
  --boot-ms MS        silence after a restart (default 1000)
  --bootloader        start in the boot loader (RS232: the text dialogue)
  --boot-baud B       the boot loader's own baud rate (default: --baud)
  --password N        the service password that opens the serial-number
                      objects (default 123456)
  --device PATH       serve on this serial device instead of a pseudo-terminal
  --help              this text

control: one JSON object a line on standard input, each answered by one
JSON line on standard output. "station" picks a drive on a shared line.
  {"cmd":"get","od":"6041:00"}                 value, text or hex
  {"cmd":"set","od":"6041:00","value":1}       or "text":"..." / "hex":"00ff"
  {"cmd":"fault","kind":K,"count":1,"od":"6041:00"}
        K: no_reply delay split wrong_length bad_checksum other_station
           other_index other_subindex abort; options count (-1 always),
           od, delay_ms, split_at, length_delta, abort_code,
           value (the wrong checksum, station, index or subindex)
  {"cmd":"delay","ms":200,"count":1}           a late reply
  {"cmd":"clear_faults"}
  {"cmd":"log"} / {"cmd":"clear_log"}          the requests taken
  {"cmd":"silent","on":true}                   go silent (false: answer again)
  {"cmd":"restart","boot_ms":500,"new_station":9}   restart now
  {"cmd":"on_restart","boot_ms":500,"new_station":9}
                                               what a restart (also one written
                                               to 0x2FFF:00) does
  {"cmd":"bootloader","on":true}               boot-loader mode
  {"cmd":"boot_loader","firmware_id":"TNV-S1","new_version":"1.12.0.3",
   "refuse_block":-1,"answer_go":false,"mute_at":"","block_ms":0}
                                               the RS232 text boot loader's knobs
                                               (mute_at: hi match erase mode block go;
                                               RS485: new_version, refuse_segment)
  {"cmd":"boot_loader_status"}                 bootloader, blocks, erased
  {"cmd":"status"}
  {"cmd":"pull"} / {"cmd":"plug"}              pull the cable out (bytes either
                                               way are lost) and put it back
  {"cmd":"motion_state"}                       state, position, velocity, target
  {"cmd":"motion_fault","code":8976,"status1":0,"status2":0,"minutes":5,
   "warning":false}                            put in a fault (or a warning)
                                               with its history record
  {"cmd":"motion_set","tune_ms":1500,"tune_fails":false,"self_test_ms":300,
   "restore":"done","store":"done"}            the tuning run, the self-test,
                                               and whether the restore and
                                               store signatures finish
                                               ("never": they do not)

stream: with 2300:1A (continuous mode) and 2300:07 (scope control) both 1
the drive streams 136-byte frames (CRC-32, sequence numbers) of a sine, a
ramp, a position step response and its set point, paced by 2300:08 (sample
period, 62.5 us units), 2300:12 (bytes per sample) and the baud rate;
2300:1B is the status (1 running, 2 fault), 2300:1C the fault code, 2300:1D
the minimum sample period. The host's ack is FE 03 81 00 00 00 + CRC-32.
one-shot scope: a write of 1 to 2300:07 with continuous mode off fills the
buffer 2300:10 with 2300:0A samples of the sources in 2300:01..06, 14..19
and the control reads 0 again.
  {"cmd":"stream_fault","kind":K}              K: crc ("count", "seq": only
                                               that frame, e.g. 255 right after
                                               the early ack), gap ("skip"),
                                               stray ("hex"), flood ("frames"),
                                               unsolicited ("count"), partial
                                               ("bytes", then silence),
                                               drive_fault ("code")
  {"cmd":"stream_flow","on":true}              wait for the ack after frame 255
  {"cmd":"stream_clear"}                       drop the stream faults
  {"cmd":"stream_stats"}                       frames sent, crc_injected, acks...
)";

// The handler does nothing but set this flag, which is all that is allowed to be shared this
// simply with a signal. Run tests it on each pass, and a signal that interrupts poll leads
// straight back to that test.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The initialisers are the values used when an option is absent. A bootBaud of 0 stands for "same
// as baud" and is replaced in main, so the server receives a real rate.
struct Args {
  std::vector<uint8_t> stations{1};
  unsigned baud = 115200;
  std::string dict;
  std::string device;
  int bootMs = 1000;
  unsigned password = 123456;
  bool rs485 = false;
  bool bootLoader = false;
  unsigned bootBaud = 0;
};

// The whole text has to be a number. "12x" stops the parse at the x and is refused by the pointer
// check; an empty string, a sign or a value too large for unsigned is refused by the error code.
bool ParseUnsigned(std::string_view s, unsigned& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Returns an error text, or "" when the arguments are good; "help" for --help.
std::string ParseArgs(int argc, char** argv, Args& a) {
  // These flags are judged only after the loop, so the options may come in any order, such as
  // --stations ahead of --rs485.
  bool rs485 = false, haveStations = false, haveStation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Advancing i consumes the value, so the loop does not take it for an option. It returns false
    // when the option is the last argument.
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    unsigned n = 0;
    if (arg == "--help" || arg == "-h") return "help";
    if (arg == "--rs485") {
      rs485 = true;
    } else if (arg == "--station") {
      if (!next(v) || !ParseUnsigned(v, n) || n < 1 || n > 127) return "--station wants 1..127";
      a.stations = {uint8_t(n)};
      haveStation = true;
    } else if (arg == "--stations") {
      if (!next(v)) return "--stations wants a list such as 1,2,5";
      a.stations.clear();
      std::string_view rest = v;
      // Takes one number off the front each time: "1,2,5" gives 1 and leaves "2,5", then 2 and
      // "5". With no comma left, substr takes the remainder and rest becomes empty, which ends the
      // loop. A gap as in "1,,2" yields an empty piece, which ParseUnsigned refuses.
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (!ParseUnsigned(rest.substr(0, comma), n) || n < 1 || n > 127) return "--stations wants 1..127 each";
        a.stations.push_back(uint8_t(n));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      if (a.stations.empty()) return "--stations wants a list such as 1,2,5";
      haveStations = true;
    } else if (arg == "--baud") {
      if (!next(v) || !ParseUnsigned(v, n) || n == 0) return "--baud wants a rate such as 115200";
      a.baud = n;
    } else if (arg == "--dict") {
      if (!next(v)) return "--dict wants a file";
      a.dict = v;
    } else if (arg == "--device") {
      if (!next(v)) return "--device wants a path";
      a.device = v;
    } else if (arg == "--boot-ms") {
      // The limit of 600000 ms is ten minutes and keeps the value well inside int for the cast
      // below.
      if (!next(v) || !ParseUnsigned(v, n) || n > 600000) return "--boot-ms wants milliseconds";
      a.bootMs = int(n);
    } else if (arg == "--bootloader") {
      a.bootLoader = true;
    } else if (arg == "--boot-baud") {
      if (!next(v) || !ParseUnsigned(v, n) || n == 0) return "--boot-baud wants a rate such as 9600";
      a.bootBaud = n;
    } else if (arg == "--password") {
      if (!next(v) || !ParseUnsigned(v, n)) return "--password wants a number";
      a.password = n;
    } else {
      return fmt::format("unknown option {}", arg);
    }
  }
  a.rs485 = rs485;
  if (haveStations && !rs485) return "--stations needs --rs485";
  if (haveStations && haveStation) return "give --station or --stations, not both";
  return "";
}

struct BaudEntry {
  unsigned rate;
  speed_t speed;
};
// The termios speed constants need not equal the rates they stand for, so both directions go
// through this table. A rate missing here cannot be chosen with --baud and is not recognised when
// a client sets it.
constexpr BaudEntry kBauds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

std::optional<speed_t> SpeedOf(unsigned rate) {
  for (const auto& b : kBauds)
    if (b.rate == rate) return b.speed;
  return std::nullopt;
}

// Zero is a usable "unknown" because the options refuse a rate of 0, so it can never equal a
// configured rate.
unsigned RateOf(speed_t s) {
  for (const auto& b : kBauds)
    if (b.speed == s) return b.rate;
  return 0;
}

// Raw mode turns off echo, line editing and newline translation, any of which would alter binary
// frames. CLOCAL ignores the modem lines and CREAD enables the receiver. On failure errno is left
// for the caller's message.
bool MakeRaw(int fd, speed_t speed) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The rate the client set on its side of the line (0 when unknown).
unsigned ClientRate(int fd) {
  // Terminal settings belong to the terminal and not to one descriptor, so reading them through
  // our own open descriptor shows what the client set on its own.
  termios t{};
  if (tcgetattr(fd, &t) != 0) return 0;
  return RateOf(cfgetospeed(&t));
}

// Runs everything on one thread around a single poll. Bytes from the line pass the ack filter and
// go to the drives; each reply waits in pending_ until its due time, moves to out_, and is written
// when the line accepts it. Stream frames skip pending_ and join out_ directly. Control lines act
// on the same drives, streamers and cable, so no locking is needed.
class Server {
 public:
  Server(std::vector<std::shared_ptr<drivesim::Drive>> drives, unsigned baud, unsigned bootBaud)
      : drives_(std::move(drives)),
        control_(drives_, cable_),
        baud_(baud),
        streamControl_(makeStreamers(), stations()),
        bootControl_(drives_),
        bootBaud_(bootBaud) {}

  // Must be called before Run if the motion commands are to be answered; without it those lines
  // pass on to the next handlers.
  void SetMotionControl(drivesim::MotionControl c) { motionControl_.emplace(std::move(c)); }

  // lineFd: where bytes are read and written (master or device); attrFd:
  // where the client's settings are read (the slave we keep open).
  int Run(int lineFd, int attrFd) {
    // Holds an unfinished control line from one read to the next.
    std::string ctlIn;
    bool stdinOpen = true;
    while (!gStop) {
      const Time now = SteadyClock::now();
      MoveDue(now);
      StepStreams(now);
      int timeoutMs = 1000;
      if (!pending_.empty()) {
        // Rounding up matters: with 0.3 ms left, rounding down would give a timeout of 0 and the
        // loop would spin until the reply was due. The clamp turns an overdue time into 0 and
        // bounds a distant one before the cast to int.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending_.begin()->first - now).count();
        timeoutMs = int(std::clamp<int64_t>(wait, 0, 1000));
      }
      for (const auto& st : streamers_)
        if (auto due = st->NextDue()) {
          auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
          timeoutMs = std::min(timeoutMs, int(std::clamp<int64_t>(wait, 0, 1000)));
        }
      // After a pause of the host the filter starts its grid again; held
      // bytes wait only while more may follow.
      if (!lineQuiet_) timeoutMs = std::min(timeoutMs, kQuietMs);
      // POLLOUT is asked for only with bytes waiting, since an idle line is writable and would
      // wake poll at once. A negative descriptor makes poll skip the entry, which is how a closed
      // standard input is left out.
      pollfd fds[2] = {{lineFd, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                       {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
      if (hangup_) {
        // Nobody has the line open: wait without spinning on POLLHUP.
        fds[0].events = 0;
        timeoutMs = std::min(timeoutMs, 50);
      }
      const int n = poll(fds, 2, timeoutMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("poll");
        return 1;
      }
      hangup_ = false;
      if (fds[0].revents & POLLIN) ReadLine(lineFd, attrFd);
      else if (!lineQuiet_ && SteadyClock::now() - lastRead_ >= std::chrono::milliseconds(kQuietMs)) {
        // The pause shows that bytes the filter was holding are no ack, so they go to the drives
        // as ordinary input. The flag stays set until the next accepted read, so this happens once
        // per pause.
        lineQuiet_ = true;
        FeedDrives(ackFilter_.LineQuiet());
      } else if (fds[0].revents & (POLLHUP | POLLERR)) hangup_ = true;
      if (fds[0].revents & POLLOUT) Flush(lineFd);
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        const ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
        if (r <= 0) {
          stdinOpen = false;  // keep serving the line without a control channel
        } else {
          ctlIn.append(buf, size_t(r));
          // One read may carry several commands or only part of one. Complete lines are answered
          // in order, and the tail stays in ctlIn.
          for (size_t nl; (nl = ctlIn.find('\n')) != std::string::npos;) {
            std::string line = ctlIn.substr(0, nl);
            ctlIn.erase(0, nl + 1);
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // The handlers are tried in turn and the first to return an answer ends the search.
            // The general control comes last because it returns an answer for whatever reaches it,
            // so each non-blank line gets exactly one reply line.
            auto streamAnswer = streamControl_.Handle(line);
            if (!streamAnswer && motionControl_) streamAnswer = motionControl_->Handle(line, SteadyClock::now());
            if (!streamAnswer) streamAnswer = bootControl_.Handle(line);
            std::string answer = streamAnswer ? *streamAnswer : control_.Handle(line, SteadyClock::now());
            std::fputs((answer + "\n").c_str(), stdout);
            // Standard output is fully buffered when it is a pipe, so without the flush a
            // controlling program would wait for an answer still in our buffer.
            std::fflush(stdout);
          }
          if (ctlIn.size() > (1 << 20)) ctlIn.clear();  // no line end in sight
        }
      }
      if (!out_.empty()) Flush(lineFd);
    }
    return 0;
  }

 private:
  void ReadLine(int lineFd, int attrFd) {
    uint8_t buf[4096];
    const ssize_t r = read(lineFd, buf, sizeof buf);
    if (r <= 0) {
      // EAGAIN and EINTR only mean that there is nothing to read just now. End of file or another
      // error marks the line as hung up.
      if (r == 0 || (errno != EAGAIN && errno != EINTR)) hangup_ = true;
      return;
    }
    // Bytes sent at another rate are noise to a real drive; without the
    // cable nothing arrives at all.
    if (!cable_->Plugged()) return;
    const Time now = SteadyClock::now();
    for (const auto& d : drives_) (void)d->FeedSerial({}, now);  // a boot that is over ends first
    // The first drive's mode decides for the whole line. With --baud 115200 --boot-baud 9600, a
    // client at 115200 is heard in normal operation and ignored while that drive is in its boot
    // loader.
    const unsigned rate = drives_.front()->InBootLoader() ? bootBaud_ : baud_;
    // A real device has no attrFd and skips this test. On a pseudo-terminal, an unreadable or
    // unlisted rate comes back as 0, matches nothing, and the bytes are dropped.
    if (attrFd >= 0 && ClientRate(attrFd) != rate) return;
    int acks = 0;
    // Acks are taken out here and only counted, so the drives see request bytes alone. Each ack is
    // then reported to every streamer.
    const std::vector<uint8_t> requests = ackFilter_.Take(std::span<const uint8_t>(buf, size_t(r)), acks);
    for (int i = 0; i < acks; ++i)
      for (const auto& st : streamers_) st->OnAck();
    FeedDrives(requests, now);
    // Only bytes that passed the cable and rate checks restart the quiet timer.
    lastRead_ = now;
    lineQuiet_ = false;
  }

  // Every drive hears all bytes, as on a shared line. Replies are keyed by due time, and a
  // multimap keeps entries with equal keys in the order they were added, so chunks due at the same
  // moment stay in sequence.
  void FeedDrives(const std::vector<uint8_t>& bytes, Time now = SteadyClock::now()) {
    for (const auto& d : drives_)
      for (auto& o : d->FeedSerial(bytes, now)) pending_.emplace(o.due, std::move(o.bytes));
  }

  // Runs from the constructor's initialiser list and fills streamers_ as well as returning it. The
  // returned vector holds the same shared pointers, so stream commands and the main loop work on
  // the same streamers.
  std::vector<std::shared_ptr<drivesim::Streamer>> makeStreamers() {
    for (const auto& d : drives_) streamers_.push_back(std::make_shared<drivesim::Streamer>(d, baud_));
    return streamers_;
  }
  // Lists the stations in the order of drives_, which is also the order of the streamers.
  std::vector<uint8_t> stations() const {
    std::vector<uint8_t> out;
    for (const auto& d : drives_) out.push_back(d->Station());
    return out;
  }

  // Stream output goes out whole, after the replies already due, so a reply
  // never lands inside a frame.
  void StepStreams(Time now) {
    MoveDue(now);
    for (const auto& st : streamers_)
      for (auto& b : st->Step(now)) {
        // Streamers are stepped even while their output is thrown away, so the stream moves on as
        // it would with the cable out. Frames are dropped whole, never cut. The size is tested
        // before adding, so the queue can pass the limit by one block.
        if (!cable_->Plugged() || out_.size() > kMaxQueuedOutput) continue;  // lost on the line
        out_.insert(out_.end(), b.begin(), b.end());
      }
  }

  void MoveDue(Time now) {
    if (!cable_->Plugged()) {
      // Replies under way when the cable came out are lost.
      pending_.clear();
      out_.clear();
      return;
    }
    // The map is sorted by due time, so the first entry that is not yet due ends the search.
    while (!pending_.empty() && pending_.begin()->first <= now) {
      auto& b = pending_.begin()->second;
      out_.insert(out_.end(), b.begin(), b.end());
      pending_.erase(pending_.begin());
    }
  }

  void Flush(int fd) {
    // Picks up replies that came due since the pass began, and empties the queue if a control
    // command has just pulled the cable.
    MoveDue(SteadyClock::now());
    while (!out_.empty()) {
      const ssize_t w = write(fd, out_.data(), out_.size());
      if (w <= 0) {
        // An interrupted write is tried again. On EAGAIN the rest stays queued, and its presence
        // makes the next poll ask for POLLOUT.
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) out_.clear();  // the line is gone; the reply with it
        return;
      }
      // A write may take only part: if 4096 of 5000 bytes go out, the remaining 904 stay at the
      // front.
      out_.erase(out_.begin(), out_.begin() + w);
    }
  }

  // 1048576 bytes, or about 7710 stream frames of 136 bytes, for a client that does not read.
  static constexpr size_t kMaxQueuedOutput = 1 << 20;
  // A pause of the host this long ends a frame.
  static constexpr int kQuietMs = 2;
  Time lastRead_{};
  // Starts true so that no quiet period is reported before the first bytes arrive.
  bool lineQuiet_ = true;

  // The order of these members matters, because they are initialised in this order whatever the
  // constructor's list says. control_ needs drives_ and cable_; makeStreamers needs drives_, baud_
  // and an already constructed streamers_, and its result feeds streamControl_.
  std::vector<std::shared_ptr<drivesim::Drive>> drives_;
  std::shared_ptr<drivesim::Cable> cable_ = std::make_shared<drivesim::Cable>();
  drivesim::Control control_;
  unsigned baud_;
  std::vector<std::shared_ptr<drivesim::Streamer>> streamers_;
  std::optional<drivesim::MotionControl> motionControl_;
  drivesim::HostAckFilter ackFilter_;
  drivesim::StreamControl streamControl_;
  drivesim::BootControl bootControl_;
  unsigned bootBaud_;
  std::multimap<Time, std::vector<uint8_t>> pending_;
  std::vector<uint8_t> out_;
  bool hangup_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  // Exit status 2 means bad arguments, and 1 means that a file, device or terminal failed.
  if (std::string err = ParseArgs(argc, argv, args); !err.empty()) {
    if (err == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "tunivo-drivesim: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  const auto speed = SpeedOf(args.baud);
  if (!speed) {
    std::fprintf(stderr, "tunivo-drivesim: unsupported baud rate %u\n", args.baud);
    return 2;
  }

  drivesim::Dictionary dict = drivesim::DefaultDictionary();
  if (!args.dict.empty()) {
    auto d = drivesim::LoadDictionaryFile(args.dict);
    if (!d) {
      std::fprintf(stderr, "tunivo-drivesim: %s\n", d.error().Text().c_str());
      return 1;
    }
    dict = std::move(*d);
  }
  std::vector<std::shared_ptr<drivesim::Drive>> drives;
  std::vector<std::shared_ptr<drivesim::Motion>> motions;
  for (uint8_t st : args.stations) {
    drivesim::DriveOptions opts;
    opts.station = st;
    opts.bootTime = std::chrono::milliseconds(args.bootMs);
    opts.textBootLoader = !args.rs485;
    drives.push_back(std::make_shared<drivesim::Drive>(dict, opts));
    drivesim::AddCommissioning(*drives.back(), {.password = args.password});
    drivesim::AddMotorConfig(*drives.back());
    // Filled in step with drives, so motions[i] belongs to drives[i] when both go to
    // MotionControl. The one --password value serves here and in the commissioning objects.
    motions.push_back(drivesim::AddMotion(*drives.back(), {.factoryPassword = args.password}));
    drivesim::AddScopeCapture(*drives.back());
    if (args.bootLoader) drives.back()->SetBootLoader(true);
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Otherwise a write to a closed standard output would end the process. Ignored, the write just
  // fails and the line is still served.
  signal(SIGPIPE, SIG_IGN);

  int lineFd = -1, attrFd = -1;
  std::string path;
  if (!args.device.empty()) {
    // O_NOCTTY keeps the device from becoming our controlling terminal, where its input could
    // raise signals. O_NONBLOCK avoids waiting for a carrier in open, and ReadLine and Flush
    // depend on it to return instead of stalling the loop.
    lineFd = open(args.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (lineFd < 0 || !MakeRaw(lineFd, *speed)) {
      std::fprintf(stderr, "tunivo-drivesim: %s: %s\n", args.device.c_str(), std::strerror(errno));
      return 1;
    }
    path = args.device;
  } else {
    lineFd = posix_openpt(O_RDWR | O_NOCTTY);
    // The client's side can be opened only after grantpt and unlockpt, so both come before the
    // open further down.
    if (lineFd < 0 || grantpt(lineFd) != 0 || unlockpt(lineFd) != 0) {
      std::perror("tunivo-drivesim: pseudo-terminal");
      return 1;
    }
    const char* name = ptsname(lineFd);
    if (!name) {
      std::perror("tunivo-drivesim: ptsname");
      return 1;
    }
    path = name;
    // Keeping the client's side open as well lets the client close and
    // reopen the port, and shows us the rate it set.
    attrFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Done before the path is announced: with echo still on, the terminal would send the drives'
    // own replies back to us as input.
    if (attrFd < 0 || !MakeRaw(attrFd, *speed)) {
      std::perror("tunivo-drivesim: pseudo-terminal");
      return 1;
    }
    fcntl(lineFd, F_SETFL, fcntl(lineFd, F_GETFL) | O_NONBLOCK);
  }
  // Must be the first line on standard output, ahead of the control answers, and is flushed
  // because the client waits for it to know what to open.
  std::fputs((path + "\n").c_str(), stdout);
  std::fflush(stdout);

  if (args.bootBaud != 0 && !SpeedOf(args.bootBaud)) {
    std::fprintf(stderr, "tunivo-drivesim: unsupported baud rate %u\n", args.bootBaud);
    return 2;
  }
  // Built before the server because the next line moves drives away and leaves the vector unusable
  // here.
  drivesim::MotionControl motionControl(drives, motions);
  Server server(std::move(drives), args.baud, args.bootBaud ? args.bootBaud : args.baud);
  server.SetMotionControl(std::move(motionControl));
  const int rc = server.Run(lineFd, attrFd);
  if (attrFd >= 0) close(attrFd);
  close(lineFd);
  return rc;
}
