/*
 * Simulates CAN traffic inside the process. The exported functions that touch state go through one
 * Bus, created at first use, whose mutex guards its channels, its drive list and the frames in
 * flight. Send puts a frame on a wire ordered by due time; the bus thread takes it off when due,
 * feeds it to the drives at the same rates and puts their answers back on the wire. Those land
 * later in the channel queues that Receive empties.
 */
#include "tools/fakecan/bus.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "tools/drivesim/dictionary.h"
#include "tools/drivesim/drive.h"

namespace fakecan {

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// State of one channel key. An entry appears at the first access and outlives Detach, so latency,
// the sent log and a pending refusal can be set before an attach and last until Reset.
struct Channel {
  bool attached = false;
  int rate = 0;
  std::deque<Frame> rx;
  int busErrors = 0;
  uint16_t viewer = 0;
  int attaches = 0;
  bool refuse = false;
  std::deque<Frame> sent;
  int dataRate = 0;  // 0: classic CAN
  bool echo = false;
  int notify = -1;
  int latencyUs = -1;
};

// The drive is shared, so a caller that holds one can still use it after Reset has dropped it from
// the bus.
struct BusDrive {
  std::shared_ptr<drivesim::Drive> drive;
  int rate = 0;
  int dataRate = 0;
  int answerUs = 0;
};

// What travels on the wire: a request toward the drives, or a drive's
// frame toward one channel (empty: every channel at the rate).
struct InFlight {
  bool toDrives = false;
  std::string channel;
  int rate = 0;
  Frame f;
  int dataRate = 0;
};

constexpr size_t kQueueMax = 4096;
constexpr size_t kSentMax = 10000;

// Cuts the payload to 64 or 8 bytes, then rounds a CAN FD length up. 13 bytes become length 16,
// and the three added bytes are zero because Frame starts zeroed.
Frame toFrame(uint32_t id, const std::vector<uint8_t>& bytes, bool fd) {
  Frame f;
  f.id = id;
  const size_t n = std::min<size_t>(bytes.size(), fd ? 64 : 8);
  std::copy_n(bytes.begin(), n, f.data);
  f.len = static_cast<uint8_t>(fd ? PaddedLengthFD(static_cast<int>(n)) : static_cast<int>(n));
  f.fd = fd;
  f.brs = fd;
  return f;
}

// Adds 1 to the eventfd's counter, which takes an 8-byte integer. The result is ignored: the frame
// is already queued.
void notifyLocked(const Channel& c) {
  if (c.notify < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(c.notify, &one, sizeof one);
}

// The frame's kind picks the formula, not the channel's, so an FD frame on a classic channel (data
// rate 0) takes 0 ns.
int64_t wireOf(const Channel& c, const Frame& f) {
  if (c.latencyUs >= 0) return 0;
  return f.fd ? WireNanosFD(c.rate, c.dataRate, f.len) : WireNanos(c.rate, f.len);
}

class Bus {
 public:
  Bus() {
    // AddDrive takes the mutex itself, so this must run without holding it.
    if (const char* env = std::getenv("TUNIVO_FAKECAN_DRIVES")) addFromText(env);
    thread_ = std::thread([this] { run(); });
  }
  ~Bus() {
    {
      // Set under the mutex, so the bus thread cannot miss it between testing stop_ and starting
      // to wait. The lock is released before the join, since the thread needs it to finish.
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Drives from the environment are not added again: only the constructor reads it.
  void Reset() {
    std::lock_guard lk(mu_);
    channels_.clear();
    drives_.clear();
    wire_.clear();
  }

  void AddDrive(const DriveSpec& s) {
    drivesim::DriveOptions o;
    o.station = static_cast<uint8_t>(s.station);
    o.bootTime = std::chrono::milliseconds(s.bootMs);
    if (s.stationAfterRestart) o.stationAfterRestart = static_cast<uint8_t>(*s.stationAfterRestart);
    auto d = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
    if (s.bootLoader) d->SetBootLoader(true);
    std::lock_guard lk(mu_);
    drives_.push_back({std::move(d), s.bitrate, s.dataBitrate, s.answerUs});
  }

  // Asks each drive for its present station number instead of keeping a copy. With two drives at
  // one station, the one added first wins.
  std::shared_ptr<drivesim::Drive> drive(int station) {
    std::lock_guard lk(mu_);
    for (auto& d : drives_)
      if (d.drive->Station() == station) return d.drive;
    return nullptr;
  }

  bool Attach(const std::string& ch, int rate, int dataRate = 0) {
    std::lock_guard lk(mu_);
    auto& c = channels_[ch];
    if (c.attached) return false;
    // A refusal counts for one attach and is used up here. An attach that fails because the
    // channel is already attached leaves it pending.
    if (c.refuse) {
      c.refuse = false;
      return false;
    }
    c.attached = true;
    c.rate = rate;
    c.dataRate = dataRate;
    c.echo = false;
    c.rx.clear();
    ++c.attaches;
    return true;
  }

  bool Detach(const std::string& ch) {
    {
      std::lock_guard lk(mu_);
      auto it = channels_.find(ch);
      if (it == channels_.end() || !it->second.attached) return false;
      it->second.attached = false;
      it->second.rx.clear();
      // Forgotten here because the caller owns the descriptor and may close it, after which its
      // number could belong to another file.
      it->second.notify = -1;
    }
    // Wakes waiting receivers so that they return Closed at once rather than at their deadline.
    arrived_.notify_all();
    return true;
  }

  // Runs f under the mutex, creating the channel if needed. f must not call back into the bus,
  // since the mutex is not recursive. The plain auto return gives a copy, so no reference escapes
  // the lock.
  template <class F>
  auto withChannel(const std::string& ch, F f) {
    std::lock_guard lk(mu_);
    return f(channels_[ch]);
  }

  bool Send(const std::string& ch, const Frame& f) {
    {
      std::lock_guard lk(mu_);
      auto& c = channels_[ch];
      if (!c.attached) return false;
      c.sent.push_back(f);
      if (c.sent.size() > kSentMax) c.sent.pop_front();
      // A latency of 250 gives 250000 ns; a negative one falls back to the wire time.
      const auto at = Clock::now() + std::chrono::nanoseconds(c.latencyUs >= 0 ? c.latencyUs * 1000LL : wireOf(c, f));
      wire_.emplace(at, InFlight{true, ch, c.rate, f, c.dataRate});
      if (c.echo) {
        Frame e = f;
        e.echo = true;
        // A multimap keeps equal times in insertion order, so the echo lands before any reply to
        // this frame, even an instant one.
        wire_.emplace(at, InFlight{false, ch, c.rate, e, c.dataRate});
      }
    }
    wake_.notify_all();
    return true;
  }

  Recv Receive(const std::string& ch, Frame* out, int waitMs) {
    std::unique_lock lk(mu_);
    auto until = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
      // Looked up anew each round: the wait releases the lock, and a Reset meanwhile frees the
      // entry.
      auto& c = channels_[ch];
      if (!c.attached) return Recv::Closed;
      // Errors go ahead of queued frames, which stay for later calls.
      if (c.busErrors > 0) {
        --c.busErrors;
        return Recv::BusError;
      }
      if (!c.rx.empty()) {
        *out = c.rx.front();
        c.rx.pop_front();
        return Recv::Frame;
      }
      // Tested after the queue, so a wait of 0 still returns a frame that is ready.
      if (Clock::now() >= until) return Recv::Empty;
      arrived_.wait_until(lk, until);
    }
  }

 private:
  void addFromText(const std::string& text) {
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
      auto at = item.find('@');
      if (at == std::string::npos) continue;
      DriveSpec s;
      s.station = std::atoi(item.substr(0, at).c_str());
      // atoi stops at the slash, so "9@1000000/5000000" gives 1000000 here and 5000000 below.
      s.bitrate = std::atoi(item.substr(at + 1).c_str());
      // "station@nominal/data": a CAN FD drive.
      if (auto slash = item.find('/', at); slash != std::string::npos)
        s.dataBitrate = std::atoi(item.substr(slash + 1).c_str());
      // Text that is no number reads as 0 and is skipped here too.
      if (s.station < 1 || s.station > 126 || s.bitrate <= 0) continue;
      AddDrive(s);
    }
  }

  // Rates are compared on arrival, so a channel detached or reattached at another rate while the
  // frame travelled does not get it. A full queue loses its oldest frame.
  void deliverLocked(const InFlight& x) {
    auto push = [&](Channel& c) {
      if (!c.attached || c.rate != x.rate || c.dataRate != x.dataRate) return;
      if (c.rx.size() >= kQueueMax) c.rx.pop_front();
      c.rx.push_back(x.f);
      notifyLocked(c);
    };
    if (!x.channel.empty()) {
      auto it = channels_.find(x.channel);
      if (it != channels_.end()) push(it->second);
    } else {
      for (auto& [_, c] : channels_) push(c);
    }
  }

  // Holds the mutex except while waiting, and starts over after each wait, since an earlier frame,
  // a Reset or a stop may have come in.
  void run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      if (wire_.empty()) {
        wake_.wait(lk);
        continue;
      }
      auto first = wire_.begin();
      // A copy: the wait takes its deadline by reference, and a Reset while
      // it waits frees the entry.
      if (const Time next = first->first; next > Clock::now()) {
        wake_.wait_until(lk, next);
        continue;
      }
      // Drives get the scheduled time, not the current one, so a late wake-up of this thread does
      // not add to the reply times.
      const Time due = first->first;
      InFlight x = std::move(first->second);
      wire_.erase(first);
      if (!x.toDrives) {
        deliverLocked(x);
        arrived_.notify_all();
        continue;
      }
      const auto from = channels_.find(x.channel);
      const bool instant = from != channels_.end() && from->second.latencyUs >= 0;
      for (auto& d : drives_) {
        // Rate 0 marks a channel with an unknown timing and must not match a drive whose rate is
        // also 0. A classic channel has data rate 0, so an FD drive does not hear it.
        if (d.rate != x.rate || x.rate == 0 || d.dataRate != x.dataRate) continue;
        const std::span<const uint8_t> data(x.f.data, x.f.len);
        auto outs = x.f.fd ? d.drive->FeedCanFd(x.f.id, data, due) : d.drive->FeedCan(x.f.id, data, due);
        for (auto& o : outs) {
          // A start-up frame goes out as a classic frame, even on an FD bus, and with an empty
          // channel name so that every channel at the drive's rates gets it.
          const bool bootUp = o.canId >= drivesim::kCanBootUpBase;
          Frame f = toFrame(o.canId, o.bytes, x.f.fd && !bootUp);
          const int64_t wire = instant ? 0
                               : f.fd  ? WireNanosFD(d.rate, d.dataRate, f.len) + d.answerUs * 1000LL
                                       : WireNanos(d.rate, f.len);
          // A reply cannot leave before its request arrived, even if the drive gives an earlier
          // time.
          const Time at = std::max(o.due, due) + std::chrono::nanoseconds(wire);
          wire_.emplace(at, InFlight{false, bootUp ? std::string() : x.channel, d.rate, f, d.dataRate});
        }
      }
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;     // the bus thread
  std::condition_variable arrived_;  // receivers
  bool stop_ = false;
  std::map<std::string, Channel> channels_;
  std::vector<BusDrive> drives_;
  // A multimap, since several frames can be due at the same instant.
  std::multimap<Time, InFlight> wire_;
  std::thread thread_;
};

Bus& bus() {
  static Bus b;
  return b;
}

}  // namespace

int64_t WireNanos(int bitrate, int len) {
  if (bitrate <= 0) return 0;
  // An 11-bit data frame: 47 bits of framing, the data, and about one
  // stuff bit in ten.
  const int64_t bits = (47 + 8 * static_cast<int64_t>(len)) * 11 / 10;
  return bits * 1000000000LL / bitrate;
}

int64_t WireNanosFD(int nominal, int data, int len) {
  if (nominal <= 0 || data <= 0) return 0;
  // Arbitration at the nominal rate, the rest (with its stuff bits) at the
  // data rate.
  const double arb = 33.4 / nominal;
  // 8 bytes at 1000000 and 5000000 bit/s: about 33.4 us of arbitration plus 110.8 bits in 22.2 us,
  // together some 55.6 us.
  const double rest = ((len <= 16 ? 28.0 : 33.0) + 1.2 * (5.0 + 8.0 * len)) / data;
  return static_cast<int64_t>((arb + rest) * 1e9);
}

// 9 becomes 12 and 33 becomes 48. Anything above 64 gives 64, so the caller has to cut the payload
// itself.
int PaddedLengthFD(int n) {
  static constexpr int kLengths[] = {12, 16, 20, 24, 32, 48, 64};
  if (n <= 8) return n;
  for (int l : kLengths)
    if (n <= l) return l;
  return 64;
}

// Matches the whole register pair and computes nothing: 0x00 and 0x1C form 0x001C, which gives
// 500000.
int RateOfTiming(uint16_t timing) {
  struct Row {
    uint16_t timing;
    int rate;
  };
  static constexpr Row kRows[] = {
      {0x0014, 1000000}, {0x0016, 800000}, {0x80B6, 666000}, {0x001C, 500000}, {0x80FA, 400000}, {0x011C, 250000},
      {0x81FA, 200000},  {0x031C, 125000}, {0x041C, 100000}, {0x036F, 83000},  {0x83FF, 80000},  {0x046F, 66000},
      {0x091C, 50000},   {0x87FF, 40000},  {0x096F, 33000},  {0x181C, 20000},  {0x311C, 10000},
  };
  for (const auto& r : kRows)
    if (r.timing == timing) return r.rate;
  return 0;
}

void Reset() { bus().Reset(); }
void AddDrive(const DriveSpec& spec) { bus().AddDrive(spec); }

// False for an unknown station as well as for a value the drive does not accept. The bus mutex is
// already released when the drive is called, here and in the functions below.
bool SetObject(int station, uint32_t key, int64_t value) {
  auto d = bus().drive(station);
  return d && d->SetInt(key, value).has_value();
}

std::optional<int64_t> GetObject(int station, uint32_t key) {
  auto d = bus().drive(station);
  if (!d) return std::nullopt;
  auto v = d->GetInt(key);
  if (!v) return std::nullopt;
  return *v;
}

bool DelayReplies(int station, int ms) {
  auto d = bus().drive(station);
  if (!d) return false;
  drivesim::Fault f;
  f.kind = drivesim::FaultKind::Delay;
  f.count = drivesim::Fault::kAlways;
  f.delay = std::chrono::milliseconds(ms);
  d->InjectFault(f);
  return true;
}

bool SetSilent(int station, bool silent) {
  auto d = bus().drive(station);
  if (!d) return false;
  d->SetSilent(silent);
  return true;
}

bool RefuseSegment(int station, int segment) {
  auto d = bus().drive(station);
  if (!d) return false;
  d->WithProgramDownload([segment](drivesim::ProgramDownload& p) { p.refuseSegment = segment; });
  return true;
}

bool RefuseBlock(int station, int block) {
  auto d = bus().drive(station);
  if (!d) return false;
  d->WithProgramDownload([block](drivesim::ProgramDownload& p) { p.refuseBlock = block; });
  return true;
}

bool WrongCRC(int station, bool on) {
  auto d = bus().drive(station);
  if (!d) return false;
  d->WithProgramDownload([on](drivesim::ProgramDownload& p) { p.wrongCRC = on; });
  return true;
}

std::optional<bool> InBootLoader(int station) {
  auto d = bus().drive(station);
  if (!d) return std::nullopt;
  return d->InBootLoader();
}

std::optional<size_t> ProgramReceived(int station) {
  auto d = bus().drive(station);
  if (!d) return std::nullopt;
  std::optional<size_t> n;
  d->WithProgramDownload([&n](drivesim::ProgramDownload& p) { n = p.Received(); });
  return n;
}

bool Attach(const std::string& channel, int bitrate) { return bus().Attach(channel, bitrate); }
bool AttachFD(const std::string& channel, int nominal, int data) { return bus().Attach(channel, nominal, data); }
int DataBitrate(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return c.attached ? c.dataRate : -1; });
}
// Call it after attaching, because Attach turns the echo off.
void SetEcho(const std::string& channel, bool on) {
  bus().withChannel(channel, [on](Channel& c) { c.echo = on; });
}
// Frames already queued cause no write, so a caller that sets this late has to look at the queue
// first.
void SetNotify(const std::string& channel, int fd) {
  bus().withChannel(channel, [fd](Channel& c) { c.notify = fd; });
}
void SetLatency(const std::string& channel, int micros) {
  bus().withChannel(channel, [micros](Channel& c) { c.latencyUs = micros; });
}
bool Detach(const std::string& channel) { return bus().Detach(channel); }
bool Attached(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return c.attached; });
}
int Bitrate(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return c.attached ? c.rate : -1; });
}
bool Send(const std::string& channel, const Frame& f) { return bus().Send(channel, f); }
Recv Receive(const std::string& channel, Frame* out, int waitMs) { return bus().Receive(channel, out, waitMs); }
// Frames still on the wire are not affected and arrive afterwards.
void ClearQueue(const std::string& channel) {
  bus().withChannel(channel, [](Channel& c) { c.rx.clear(); });
}
size_t QueueLength(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return c.rx.size(); });
}
// Replaces the count that is left instead of adding to it.
void InjectBusErrors(const std::string& channel, int n) {
  bus().withChannel(channel, [n](Channel& c) { c.busErrors = n; });
}
// Only stored for Viewer to read; the bus does not let it affect attaching or traffic.
void SetViewer(const std::string& channel, uint16_t timing) {
  bus().withChannel(channel, [timing](Channel& c) { c.viewer = timing; });
}
uint16_t Viewer(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return c.viewer; });
}
void RefuseAttach(const std::string& channel) {
  bus().withChannel(channel, [](Channel& c) { c.refuse = true; });
}
// Goes straight into the queue, past the wire and the rate check. Attach empties the queue, so
// inject after attaching.
void Inject(const std::string& channel, const Frame& f) {
  bus().withChannel(channel, [&f](Channel& c) {
    c.rx.push_back(f);
    notifyLocked(c);
  });
}
int AttachCount(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return c.attaches; });
}
// A copy taken under the lock, oldest first and at most the last 10000 frames. Attaching again
// does not clear the log.
std::vector<Frame> Sent(const std::string& channel) {
  return bus().withChannel(channel, [](Channel& c) { return std::vector<Frame>(c.sent.begin(), c.sent.end()); });
}

}  // namespace fakecan
