#pragma once
// A bus driver that answers every read with the next reply the fuzz input
// holds, and records what was written. Its kinds are the framings the
// adapter tells apart: a serial line (10-byte frames), an RS485 line, a
// classic CAN link (8-byte frames) and a CAN FD link.

#include <deque>
#include <memory>
#include <vector>

#include "serialx/driver/driver.h"
#include "utilx/clock.h"

namespace fuzz {

using serialx::driver::Bytes;
using serialx::driver::DriverRule;
using serialx::driver::Duration;

class ReplyDriver : public serialx::driver::DriverProto {
 public:
  explicit ReplyDriver(DriverRule rule) : rule_(rule) {}
  // An empty reply is a read that timed out.
  void Add(Bytes reply) { replies_.push_back(std::move(reply)); }
  const std::vector<Bytes>& Written() const { return written_; }

  utilx::Status Close() override { return utilx::Ok(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return baud_; }
  DriverRule GetRule() override { return rule_; }
  Duration PostFrameGap() override { return Duration::zero(); }
  utilx::Result<Bytes> Receive(int) override {
    if (replies_.empty()) return Bytes{};
    Bytes r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  utilx::Status SetBaud(int baud) override {
    baud_ = baud;
    return utilx::Ok();
  }
  utilx::Status SetReadTimeout(Duration) override { return utilx::Ok(); }
  utilx::Result<int> Write(int, std::span<const uint8_t> frame) override {
    written_.emplace_back(frame.begin(), frame.end());
    return static_cast<int>(frame.size());
  }

 private:
  DriverRule rule_;
  int baud_ = 115200;
  std::deque<Bytes> replies_;
  std::vector<Bytes> written_;
};

class RS485ReplyDriver : public ReplyDriver, public serialx::driver::IsRS485Proto {
 public:
  RS485ReplyDriver() : ReplyDriver({true, true}) {}
  bool IsRS485() override { return true; }
};

class CANReplyDriver : public ReplyDriver, public serialx::driver::GetReallyNoProto {
 public:
  CANReplyDriver() : ReplyDriver({false, false}) {}
  utilx::Result<int> GetReallyNo(const utilx::Context&) override { return 1; }
};

class FDReplyDriver : public serialx::driver::FdDriverProto {
 public:
  explicit FDReplyDriver(int client) : inner_({false, false}), client_(client) {}
  void Add(Bytes reply) { inner_.Add(std::move(reply)); }

  utilx::Status Close() override { return inner_.Close(); }
  utilx::Status Drain() override { return inner_.Drain(); }
  utilx::Result<int> GetBaud() override { return inner_.GetBaud(); }
  DriverRule GetRule() override { return inner_.GetRule(); }
  Duration PostFrameGap() override { return inner_.PostFrameGap(); }
  utilx::Result<Bytes> Receive(int s) override { return inner_.Receive(s); }
  utilx::Status SetBaud(int b) override { return inner_.SetBaud(b); }
  utilx::Status SetReadTimeout(Duration d) override { return inner_.SetReadTimeout(d); }
  utilx::Result<int> Write(int s, std::span<const uint8_t> f) override { return inner_.Write(s, f); }
  utilx::Result<int> GetReallyNo(const utilx::Context&) override { return 1; }
  int GetClientID() override { return client_; }
  bool IsFD() override { return true; }
  void PauseBusLoad() override {}
  void ResumeBusLoad() override {}
  utilx::Result<int> WriteRaw(uint32_t, uint32_t, std::span<const uint8_t> d) override {
    return static_cast<int>(d.size());
  }

 private:
  ReplyDriver inner_;
  int client_;
};

// A clock whose sleeps pass at once: the download procedures pause between
// steps, which would leave a fuzzer waiting instead of decoding.
inline void InstantClock() {
  static utilx::ManualClock clock;
  static const bool once = [] {
    utilx::Clock::SetDefault(&clock);
    return true;
  }();
  (void)once;
}

}  // namespace fuzz
