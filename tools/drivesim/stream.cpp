/*
 * Produces the continuous scope stream and the faults a test wants in it, without touching a line
 * itself. The caller runs Step with the current time and sends what it returns, NextDue tells when
 * the next frame is due, and OnAck releases a stream that waits under flow control. Step takes its
 * on and off switches from the dictionary and reports its status there. HostAckFilter works on the
 * other direction and separates stream acks from the requests in the host's bytes. One mutex
 * guards the Streamer's running state and fault queue.
 */
#include "tools/drivesim/stream.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace drivesim {

namespace {

constexpr double kPeriodUnitSeconds = 62.5e-6;
constexpr uint8_t kHeader = 0xFE;
constexpr uint8_t kTag = 0x81;
// With 4 bytes of header and 4 of CRC a frame is 136 bytes, the number used for the line time
// below.
constexpr size_t kPayload = 128;
constexpr int kSignalAmplitude = 10000;

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kTable = makeTable();

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

int64_t intOr(const Drive& d, uint32_t key, int64_t dflt) {
  auto v = d.GetInt(key);
  return v ? *v : dflt;
}

}  // namespace

// The common CRC-32, starting from all ones and inverted at the end: the text 123456789 gives
// 0xCBF43926.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> StreamAckFrame() {
  std::vector<uint8_t> b{kHeader, 0x03, kTag, 0, 0, 0};
  put32(b, Crc32(b));
  return b;
}

void AddStreamObjects(Dictionary& dict) {
  struct Def {
    uint32_t key;
    DataType type;
    Access access;
    int64_t value;
    const char* name;
  };
  const Def defs[] = {
      {stream_od::kControl, DataType::Unsigned8, Access::ReadWrite, 0, "Scope control"},
      {stream_od::kPeriod, DataType::Unsigned16, Access::ReadWrite, 16, "Scope sample period"},
      {stream_od::kScopeByte, DataType::Unsigned16, Access::ReadWrite, 8, "Scope bytes per sample"},
      {stream_od::kMode, DataType::Unsigned8, Access::ReadWrite, 0, "Scope continuous mode"},
      {stream_od::kStatus, DataType::Unsigned8, Access::ReadOnly, 0, "Scope capture status"},
      {stream_od::kFault, DataType::Unsigned8, Access::ReadOnly, 0, "Scope capture fault"},
      {stream_od::kMinPeriod, DataType::Unsigned16, Access::ReadOnly, 2, "Scope minimum sample period"},
  };
  for (const auto& d : defs) {
    // Objects from a loaded dictionary keep their values and access.
    if (dict.Find(d.key)) continue;
    Object o;
    o.index = uint16_t(d.key >> 8);
    o.sub = uint8_t(d.key & 0xFF);
    o.kind = ObjectKind::Integer;
    o.type = d.type;
    o.access = d.access;
    o.value = d.value;
    o.min = DataTypeMin(d.type);
    o.max = DataTypeMax(d.type);
    o.name = d.name;
    (void)dict.Add(std::move(o));
  }
}

Streamer::Streamer(std::shared_ptr<Drive> drive, unsigned baud)
    : drive_(std::move(drive)), baud_(baud ? baud : 115200) {
  drive_->WithDictionary([](Dictionary& d) { AddStreamObjects(d); });
}

// The time between frames is the longer of the sampling time and the line time at 10 bits per
// byte. Period 16 and 8 bytes per sample give 16 samples of 1 ms, so 16 ms, against 11.8 ms on the
// line at 115200. With period 2 sampling takes just 2 ms and the line sets the pace.
Duration Streamer::interval() const {
  const double byPeriod =
      kPayload * double(std::max(period_, 1)) * kPeriodUnitSeconds / double(std::max(scopeByte_, 1));
  const double byLine = 136.0 * 10.0 / double(baud_);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(byPeriod, byLine)));
}

// Fills the payload byte by byte. The offset within the sample survives between calls, so a sample
// may begin in one frame and end in the next.
std::vector<uint8_t> Streamer::nextFrame(uint8_t seq) {
  std::vector<uint8_t> f{kHeader, kTag, 1, seq};
  f.reserve(136);
  while (f.size() < 4 + kPayload) {
    // One 16-bit channel value: the channel cycles with the byte offset.
    const size_t ch = (sampleOffset_ / 2) % 4;
    const double k = double(sample_);
    // The set point jumps between +5000 and -5000 every 500 samples.
    const double sp = (sample_ / 500) % 2 ? -kSignalAmplitude / 2.0 : kSignalAmplitude / 2.0;
    double v = 0;
    switch (ch) {
      case 0:
        v = kSignalAmplitude * std::sin(2 * M_PI * k / 200.0);
        break;
      case 1:
        v = -kSignalAmplitude + 2.0 * kSignalAmplitude * double(sample_ % 400) / 400.0;
        break;
      case 2:
        v = pos_;
        break;
      default:
        v = sp;
        break;
    }
    const auto iv = int16_t(std::clamp(std::lround(v), long(INT16_MIN), long(INT16_MAX)));
    const uint8_t lo = uint8_t(uint16_t(iv) & 0xFF), hi = uint8_t(uint16_t(iv) >> 8);
    // The value is computed anew for each byte, but its inputs change only when a sample is
    // complete, so both halves belong together.
    f.push_back(sampleOffset_ % 2 ? hi : lo);
    if (++sampleOffset_ >= size_t(scopeByte_)) {
      sampleOffset_ = 0;
      ++sample_;
      // An underdamped position loop following the set point.
      constexpr double wn = 0.05, zeta = 0.3;
      // Four quarter steps per sample, with the velocity updated before the position, keep the
      // oscillation from growing through coarse steps.
      for (int i = 0; i < 4; ++i) {
        const double acc = wn * wn * (sp - pos_) - 2 * zeta * wn * vel_;
        vel_ += acc * 0.25;
        pos_ += vel_ * 0.25;
      }
    }
  }
  put32(f, Crc32(f));
  return f;
}

std::vector<std::vector<uint8_t>> Streamer::Step(Time now) {
  std::lock_guard lk(mu_);
  std::vector<std::vector<uint8_t>> out;
  const bool want = intOr(*drive_, stream_od::kMode, 0) == 1 && intOr(*drive_, stream_od::kControl, 0) == 1;
  const bool faulted = intOr(*drive_, stream_od::kStatus, 0) == 2;
  if (!want) {
    // Switching off also ends the silence after a partial frame, so the next switch-on starts
    // afresh.
    if (running_ || silent_) {
      running_ = silent_ = waitingAck_ = false;
      if (!faulted) (void)drive_->SetInt(stream_od::kStatus, 0);
    }
    if (!faulted) (void)drive_->SetInt(stream_od::kFault, 0);
    stats_.running = false;
    return out;
  }
  if (faulted && !running_) return out;  // stays stopped until the host switches it off
  // The period and the sample size are read here once; a change while running takes effect at the
  // next start. A stream that fell silent does not restart while it is still switched on.
  if (!running_ && !silent_) {
    running_ = true;
    waitingAck_ = false;
    seq_ = 0;
    sample_ = 0;
    sampleOffset_ = 0;
    pos_ = vel_ = 0;
    period_ = int(intOr(*drive_, stream_od::kPeriod, 16));
    scopeByte_ = int(std::max<int64_t>(1, intOr(*drive_, stream_od::kScopeByte, 8)));
    next_ = now;
    (void)drive_->SetInt(stream_od::kFault, 0);
    (void)drive_->SetInt(stream_od::kStatus, 1);
  }
  stats_.running = running_;
  if (!running_) return out;
  // A long stall (a stopped process, a full line) does not come back as a burst.
  if (now - next_ > std::chrono::milliseconds(200)) next_ = now;
  // Makes up for frames missed since the last call: 40 ms late at a 16 ms interval gives three
  // frames.
  while (next_ <= now && !(flow_ && waitingAck_)) {
    int floodFrames = 1;
    bool corrupt = false, partial = false;
    size_t partialBytes = 0;
    for (auto it = faults_.begin(); it != faults_.end();) {
      bool used = false;
      switch (it->kind) {
        case StreamFaultKind::BadCRC:
          // A fault tied to a sequence number stays queued until that number comes up. Faults act
          // in queue order, so a gap ahead of it has already moved the number.
          if (!it->seq || *it->seq == seq_) corrupt = used = true;
          break;
        case StreamFaultKind::Gap:
          // With the next number 10 and a skip of 3 the frame goes out as 13; the sum wraps at
          // 256.
          seq_ = uint8_t(seq_ + it->skip);
          ++stats_.gapsInjected;
          used = true;
          break;
        case StreamFaultKind::Stray:
          out.push_back(it->bytes);
          stats_.strayBytes += it->bytes.size();
          used = true;
          break;
        case StreamFaultKind::Flood:
          floodFrames = std::max(1, it->frames);
          // The frame count already gives the size of the burst, so the fault is used up after one
          // due time.
          it->count = 1;
          used = true;
          break;
        case StreamFaultKind::Unsolicited: {
          // A read answer of the status word, as if to a request nobody made.
          std::vector<uint8_t> r{drive_->Station(), 0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00};
          r.push_back(Checksum(r));
          out.push_back(std::move(r));
          ++stats_.unsolicited;
          used = true;
          break;
        }
        case StreamFaultKind::Partial:
          partial = used = true;
          partialBytes = it->partialBytes;
          it->count = 1;
          break;
        case StreamFaultKind::DriveFault:
          (void)drive_->SetInt(stream_od::kFault, it->code);
          (void)drive_->SetInt(stream_od::kStatus, 2);
          running_ = false;
          stats_.running = false;
          // The erase makes the iterator invalid, so the loop is left at once. Frames made earlier
          // in this call are still returned.
          faults_.erase(it);
          return out;
      }
      // A count of -1 keeps the fault for good; otherwise it goes when its uses run out. Erasing
      // yields the next entry, so no fault is passed over.
      if (used && it->count != -1 && --it->count <= 0) it = faults_.erase(it);
      else ++it;
    }
    for (int i = 0; i < floodFrames; ++i) {
      std::vector<uint8_t> f = nextFrame(seq_);
      if (corrupt && i == 0) {
        // Spoils the last CRC byte and leaves the payload intact; in a flood just the first frame
        // is hit.
        f.back() ^= 0x5A;
        ++stats_.crcInjected;
      }
      if (partial) {
        f.resize(std::min(partialBytes, f.size()));
        out.push_back(std::move(f));
        running_ = false;
        silent_ = true;  // status stays "running": the drive just fell quiet
        return out;
      }
      out.push_back(std::move(f));
      ++stats_.frames;
      // Under flow control frame 255 is the last one until the host acknowledges, which makes one
      // ack per 256 frames. The number then wraps to 0.
      if (seq_ == 255 && flow_) waitingAck_ = true;
      seq_ = uint8_t(seq_ + 1);
      if (flow_ && waitingAck_) break;
    }
    // Counting on from the due time, not from now, keeps late calls from slowing the average rate.
    next_ += interval();
  }
  stats_.waitingAck = waitingAck_;
  return out;
}

// Gives nothing while stopped or waiting for an ack. The caller still has to run Step now and
// then, as that is where a switch-on is noticed.
std::optional<Time> Streamer::NextDue() const {
  std::lock_guard lk(mu_);
  if (!running_ || (flow_ && waitingAck_)) return std::nullopt;
  return next_;
}

void Streamer::OnAck() {
  std::lock_guard lk(mu_);
  ++stats_.acks;
  waitingAck_ = false;
}

void Streamer::SetFlowControl(bool on) {
  std::lock_guard lk(mu_);
  flow_ = on;
  // Without flow control no ack may come, so a stream already waiting is released here.
  if (!on) waitingAck_ = false;
}

void Streamer::Inject(StreamFault f) {
  std::lock_guard lk(mu_);
  faults_.push_back(std::move(f));
}

void Streamer::ClearFaults() {
  std::lock_guard lk(mu_);
  faults_.clear();
}

StreamStats Streamer::Stats() const {
  std::lock_guard lk(mu_);
  StreamStats s = stats_;
  // An ack since the last Step has changed the flag but not the copy in the statistics.
  s.waitingAck = waitingAck_;
  return s;
}

// Returns the request bytes, adds the acks found to the caller's count and keeps the beginning of
// a possible ack for the next call.
std::vector<uint8_t> HostAckFilter::Take(std::span<const uint8_t> bytes, int& acks) {
  static const std::vector<uint8_t> kAck = StreamAckFrame();
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  std::vector<uint8_t> pass;
  size_t i = 0;
  while (i < buf_.size()) {
    // Once a frame has begun as a request, its remaining bytes pass unchecked, so an 0xFE inside
    // it is not taken for the start of an ack.
    if (passing_ > 0) {
      const size_t n = std::min(passing_, buf_.size() - i);
      pass.insert(pass.end(), buf_.begin() + ptrdiff_t(i), buf_.begin() + ptrdiff_t(i + n));
      passing_ -= n;
      i += n;
      continue;
    }
    if (buf_[i] == kHeader) {
      // Only what can still become the ack waits; anything else is a request.
      const size_t n = std::min(buf_.size() - i, kAck.size());
      if (std::equal(kAck.begin(), kAck.begin() + ptrdiff_t(n), buf_.begin() + ptrdiff_t(i))) {
        // With FE 03 received, the ack is still possible and both bytes stay in the buffer.
        if (n < kAck.size()) break;  // wait for the rest
        ++acks;
        i += kAck.size();
        continue;
      }
    }
    passing_ = kSerialFrameLen;
  }
  buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(i));
  return pass;
}

// After a pause the held bytes can no longer become an ack, so they are handed back as request
// bytes. Clearing the count makes the next byte the start of a new frame, even if the last one was
// cut short.
std::vector<uint8_t> HostAckFilter::LineQuiet() {
  passing_ = 0;
  std::vector<uint8_t> out;
  out.swap(buf_);
  return out;
}

}  // namespace drivesim
