#pragma once
// Drive commands: what waits on the session's level queues until the runner
// carries it out.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/ackx/ack.h"
#include "serialx/handler/stream.h"
#include "utilx/chan.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::uart {

using ackx::ACK;
using Json = nlohmann::ordered_json;
// A command's reply queue; nil when the command has none.
using AckChan = utilx::Chan<ACK>;

// 0 drive restart, 1 writes, 2 reads and waveforms, 3 watch lists.
using CMDLevel = int;
inline constexpr CMDLevel kLevels[] = {0, 1, 2, 3};
inline constexpr size_t kLevelCapacity[] = {1200, 1200, 1200, 1};

// "%02x%06x" of a device id and an OD key, nothing cut.
std::string MakeIdent(int64_t mcID, int64_t od);

// What a command is, as the runner and the retry policy tell them apart.
enum class CmdKind { Read, Write, Wave, Waveing, Other };

class CMD {
 public:
  virtual ~CMD() = default;
  virtual CmdKind Kind() const { return CmdKind::Other; }
  virtual void Abort() = 0;
  virtual AckChan GetAck() const = 0;
  virtual std::string GetIdent() const = 0;
  virtual int GetMcID() const = 0;
  virtual bool IsAbort() const = 0;
  virtual uint32_t Od() const = 0;
};
using CMDPtr = std::shared_ptr<CMD>;

// The part every command kind shares.
struct Cmd : CMD {
  int McID = 0;
  uint32_t OD = 0;
  std::atomic<bool> Dead{false};  // set by another task than the runner's
  int Retry = 0;                  // touched by the runner only
  AckChan Ack;

  Cmd() = default;
  Cmd(int mcID, uint32_t od, AckChan ack = {}) : McID(mcID), OD(od), Ack(std::move(ack)) {}

  void Abort() override { Dead.store(true, std::memory_order_release); }
  AckChan GetAck() const override { return Ack; }
  std::string GetIdent() const override { return MakeIdent(McID, OD); }
  int GetMcID() const override { return McID; }
  bool IsAbort() const override { return Dead.load(std::memory_order_acquire); }
  uint32_t Od() const override { return OD; }
};

struct RCmd : Cmd {
  bool Watching = false;
  RCmd() = default;
  RCmd(int mcID, uint32_t od, AckChan ack = {}, bool watching = false)
      : Cmd(mcID, od, std::move(ack)), Watching(watching) {}
  CmdKind Kind() const override { return CmdKind::Read; }
};

struct WCmd : Cmd {
  Json DATA;  // a number or a text
  bool ForbidReload = false;
  WCmd() = default;
  WCmd(int mcID, uint32_t od, Json data, AckChan ack = {}, bool forbidReload = false)
      : Cmd(mcID, od, std::move(ack)), DATA(std::move(data)), ForbidReload(forbidReload) {}
  CmdKind Kind() const override { return CmdKind::Write; }
};

// The waveform command kinds. Each capture carries its own context, a child
// of the session's, cancelled when the capture ends, so that nothing of an
// ended capture keeps talking to the drive.
struct WaveCmd : Cmd {
  int Status = 0;
  int64_t Size = -1;
  int MaxCount = 0;
  int CurrentCount = 0;
  std::atomic<int> SamplingCount{-1};  // changed by SetTakeWave while the runner uses it
  std::string Ident;
  std::vector<uint8_t> Data;
  utilx::Context Ctx;
  utilx::CancelFunc EndCapture = [] {};

  WaveCmd() = default;
  WaveCmd(int mcID, uint32_t od, int samplingCount) : Cmd(mcID, od) { SamplingCount.store(samplingCount); }
  CmdKind Kind() const override { return CmdKind::Wave; }
  // Ready for the next capture of a repeated one.
  void Reset() {
    Status = 0;
    Data.clear();
    CurrentCount = 0;
    Size = -1;
    MaxCount = 0;
    int n = SamplingCount.load();
    while (n > 1 && !SamplingCount.compare_exchange_weak(n, n - 1)) {
    }
  }
};

// The data types of the continuous-capture objects, from the device's DAT.
struct WaveingDataTypes {
  std::string Mode, Control, Cycle, ScopeByte, Status, Fault, SafePeriod;
};

struct WaveingCmd : Cmd {
  std::atomic<int> Status{0};
  int ScopeByte = 0;     // set by the start step, before the stream reader exists
  int SamplePeriod = 0;  // likewise
  std::atomic<int> FaultCode{0};
  std::atomic<bool> StopRequested{false};
  std::atomic<uint64_t> StreamFrames{0}, StreamSamples{0};
  std::atomic<int> LastStreamSeq{0};
  std::chrono::steady_clock::time_point StartedAt{};
  std::string Ident;
  WaveingDataTypes Types;
  utilx::Context Ctx;
  utilx::CancelFunc EndCapture = [] {};

  CmdKind Kind() const override { return CmdKind::Waveing; }

  // The reply queue exists only once a stop waits for it; the runner reads
  // it while a caller may be giving it one.
  AckChan GetAck() const override {
    std::lock_guard lk(mu_);
    return Ack;
  }
  AckChan EnsureAck() {
    std::lock_guard lk(mu_);
    if (Ack.IsNil()) Ack = AckChan(1);
    return Ack;
  }

  // The drive's stream, from the subscription until it is stopped; taken
  // at most once, by whoever ends it.
  std::optional<utilx::Chan<serialx::handler::StreamFrame>> TakeStream() {
    std::lock_guard lk(mu_);
    auto s = std::move(stream_);
    stream_.reset();
    return s;
  }
  void SetStream(utilx::Chan<serialx::handler::StreamFrame> s) {
    std::lock_guard lk(mu_);
    stream_ = std::move(s);
  }
  std::optional<utilx::Chan<serialx::handler::StreamFrame>> Stream() const {
    std::lock_guard lk(mu_);
    return stream_;
  }
  bool StreamOpen() const {
    std::lock_guard lk(mu_);
    return stream_.has_value();
  }
  // Ends the stream reader's context; runs at most once.
  void SetStreamCancel(utilx::CancelFunc f) {
    std::lock_guard lk(mu_);
    streamCancel_ = std::move(f);
  }
  void CancelStream() {
    utilx::CancelFunc f;
    {
      std::lock_guard lk(mu_);
      f = std::move(streamCancel_);
      streamCancel_ = nullptr;
    }
    if (f) f();
  }

 private:
  mutable std::mutex mu_;
  std::optional<utilx::Chan<serialx::handler::StreamFrame>> stream_;
  utilx::CancelFunc streamCancel_;
};

// Batch writes as the web UI sends them: [{"no", "index", "data"}, ...].
// Keys match without regard to letter case; a reply queue never comes from
// JSON.
[[nodiscard]] utilx::Result<std::vector<std::shared_ptr<WCmd>>> ParseWCmds(const Json& list);

// One watch list: each take returns the next W commands, round the list.
class LoopCMDs {
 public:
  LoopCMDs(std::vector<CMDPtr> cmds, int w) : CMDs(std::move(cmds)), W(w) {}
  std::vector<CMDPtr> PopCMDs();
  size_t Cursor() const { return cursor_; }

  const std::vector<CMDPtr> CMDs;
  const int W;

 private:
  size_t cursor_ = 0;
};

}  // namespace tunivo::uart
