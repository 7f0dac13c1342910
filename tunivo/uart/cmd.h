#pragma once
// Drive commands: what waits on the session's level queues until the runner
// carries it out.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/ackx/ack.h"
#include "utilx/chan.h"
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

class CMD {
 public:
  virtual ~CMD() = default;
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
  RCmd(int mcID, uint32_t od, AckChan ack = {}, bool watching = false) : Cmd(mcID, od, std::move(ack)), Watching(watching) {}
};

struct WCmd : Cmd {
  Json DATA;  // a number or a text
  bool ForbidReload = false;
  WCmd() = default;
  WCmd(int mcID, uint32_t od, Json data, AckChan ack = {}, bool forbidReload = false)
      : Cmd(mcID, od, std::move(ack)), DATA(std::move(data)), ForbidReload(forbidReload) {}
};

// The waveform command kinds. Their steps are carried out by the capture
// handlers that the session is given; the runner only routes them.
struct WaveCmd : Cmd {
  int Status = 0;
  int Size = -1;
  int MaxCount = 0;
  int CurrentCount = 0;
  int SamplingCount = -1;
  std::string Ident;
  std::vector<uint8_t> Data;
};

struct WaveingCmd : Cmd {
  int Status = 0;
  int ScopeByte = 0;
  int SamplePeriod = 0;
  int FIFOSamples = 0;
  int FaultCode = 0;
  std::atomic<bool> StopRequested{false};
  std::string Ident;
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
