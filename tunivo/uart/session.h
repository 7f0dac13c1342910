#pragma once
// The drive session: the one live connection to the drives of the open
// project, its command runner over four level queues, results, watch lists
// and link quality.
//
// Lock order: the run claim (runMu_) first, then the session lock (mut_),
// then the drive link's own locks. Whoever carries out a command holds the
// run claim for it: the runner, or a caller that runs its own command while
// the runner is idle and nothing is queued (RunCMDAndWait). The session lock
// is held shared for each whole command, retries and read-back included; a
// stop decided meanwhile is carried out after it has been released.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "serialx/client.h"
#include "serialx/types/drive_commands.h"
#include "serialx/types/objects.h"
#include "tunivo/datx/dat_xls.h"
#include "tunivo/uart/cmd.h"
#include "tunivo/uart/connect_param.h"
#include "tunivo/uart/events.h"
#include "tunivo/uart/session_client.h"
#include "tunivo/uart/wave_control.h"
#include "tunivo/uart/wave_msg.h"
#include "utilx/chan.h"
#include "utilx/clock.h"
#include "utilx/context.h"
#include "utilx/task_group.h"

namespace tunivo::uart {

using utilx::Context;
using utilx::Error;
using utilx::Result;
using utilx::Status;

// Fixed reply and error texts of the session.
extern const Error ErrNoNotFound;          // "NG_NO_NOT_FOUND"
extern const Error ErrMcIDNotFound;        // "NG_MCID_NOT_FOUND"
extern const Error ErrParamIsNil;          // "NG_PARAM_IS_NIL"
extern const Error ErrDTX;                 // "NG_DTX"
extern const Error ErrRestart;             // "NG_RESTART"
extern const Error ErrRestartTimeout;      // "NG_RESTART_TIMEOUT"
extern const Error ErrNoIX;                // "NO_IX"
extern const Error ErrSessionNil;          // "session is nil"
extern const Error ErrWriteNotAllowed;     // "write not allowed"
extern const Error ErrNoResult;            // "no result returned"
extern const Error ErrParseValue;          // wrapped by every parse failure of a write value
extern const Error ErrStopWaveingTimeout;  // "NG_STOP_WAVEING_TIMEOUT"

inline constexpr uint32_t kCommandOD = 0x2FFF00;
inline constexpr int64_t kRestartValue = serialx::types::kRestartValue;
inline constexpr uint32_t kRestartStateOD = 0x301007;
inline constexpr uint32_t kStationOD = serialx::types::kStationOD;

// One device of the device table.
struct Dat {
  std::string DatName;
  int McNo = 0;
  friend bool operator==(const Dat&, const Dat&) = default;
};
using DatMap = std::map<int, Dat>;
Json ToJson(const DatMap& m);

// What the session needs from its surroundings; the defaults are the
// program's own.
struct SessionDeps {
  std::shared_ptr<EventSink> events;  // none: nothing is emitted
  std::function<Result<std::shared_ptr<datx::DatXLS>>(std::string_view name)> getDat;
  std::function<Result<SessionClientPtr>(const ConnectParam&)> newClient;
  std::function<std::string()> lang;
  // Every sleep and time reading of the session; none: the process clock.
  utilx::Clock* clock = nullptr;
};

// Whether the session counts as connected. It is marked disconnected while
// it has no client, while the runner is paused and during a pause of the
// error streak; commands with a reply queue are refused meanwhile.
enum class LinkState { Connected, Disconnected };

// A shared or exclusive hold of the session lock with the client it guards.
class SessionHold {
 public:
  SessionHold() = default;
  SessionHold(std::shared_lock<std::shared_mutex> s, std::shared_ptr<SessionClient> c)
      : client(std::move(c)), s_(std::move(s)) {}
  SessionHold(std::unique_lock<std::shared_mutex> u, std::shared_ptr<SessionClient> c)
      : client(std::move(c)), u_(std::move(u)) {}
  void Release() {
    if (s_.owns_lock()) s_.unlock();
    if (u_.owns_lock()) u_.unlock();
  }
  std::shared_ptr<SessionClient> client;

 private:
  std::shared_lock<std::shared_mutex> s_;
  std::unique_lock<std::shared_mutex> u_;
};

// The session as the rest of the program uses it.
class UART {
 public:
  virtual ~UART() = default;
  virtual void Close(std::optional<bool> withRunner = std::nullopt) = 0;
  virtual SessionHold GetSession(bool exclusive = false) = 0;
  virtual Result<std::string> GetUsingDat(int mcID) = 0;
  virtual bool IsCONN() = 0;
  virtual void LeaveWatch(const std::string& key) = 0;
  virtual Status Open(const Context& ctx, std::optional<ConnectParam> params) = 0;
  virtual Result<int> Restart(int mcID, int newNo) = 0;
  virtual void RunCMD(CMDLevel level, CMDPtr cmd) = 0;
  // RunCMD, then the wait for the command's reply until it comes or ctx
  // ends. When no command is in hand or queued, the command is carried out
  // at once on the calling thread, exactly as the runner would, instead of
  // passing twice between threads; so this is only for callers that would
  // wait for the reply without a bound anyway. The command needs its reply
  // queue.
  virtual Result<ACK> RunCMDAndWait(CMDLevel level, CMDPtr cmd, const Context& ctx) = 0;
  virtual void SetCfg(std::optional<ConnectParam> params) = 0;
  virtual Status SetDats(DatMap devs) = 0;
  struct [[nodiscard]] StartResult {
    std::optional<ConnectParam> params;
    Error err;
    SessionClientPtr client;
  };
  virtual StartResult Start(std::optional<std::vector<int>> mcIDs = std::nullopt) = 0;
  virtual void Stop() = 0;
  virtual void WatchODs(const std::string& key, int w, std::vector<CMDPtr> cmds) = 0;
};

class Uart;

// The process-wide session instance, or none.
std::shared_ptr<Uart> Instance();
// Closes the instance with its runner, then makes, publishes and opens a
// new session; returns what opening returned.
Status New(const Context& appCtx, std::optional<ConnectParam> params, DatMap devs, SessionDeps deps = {});

class Uart : public UART, public WaveControl, public std::enable_shared_from_this<Uart> {
 public:
  Uart(DatMap devs, SessionDeps deps);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  void Close(std::optional<bool> withRunner = std::nullopt) override;
  SessionHold GetSession(bool exclusive = false) override;
  Result<std::string> GetUsingDat(int mcID) override;
  bool IsCONN() override;
  void LeaveWatch(const std::string& key) override;
  Status Open(const Context& ctx, std::optional<ConnectParam> params) override;
  Result<int> Restart(int mcID, int newNo) override;
  void RunCMD(CMDLevel level, CMDPtr cmd) override;
  Result<ACK> RunCMDAndWait(CMDLevel level, CMDPtr cmd, const Context& ctx) override;
  void SetCfg(std::optional<ConnectParam> params) override;
  Status SetDats(DatMap devs) override;
  StartResult Start(std::optional<std::vector<int>> mcIDs = std::nullopt) override;
  void Stop() override;
  void WatchODs(const std::string& key, int w, std::vector<CMDPtr> cmds) override;

  // Waveform captures (wave_single.cpp, wave_cont.cpp).
  void StartTakeWave(int mcID, int samplingCount, bool retry) override;
  void StopTakeWave(int mcID) override;
  void SetTakeWave(int mcID, int count) override;
  Status StartWaveing(int mcID) override;
  Status StopWaveing(int mcID) override;
  bool IsContinuousWaveingStreamActive(int mcID) override;

  // Whether the session's open client holds the serial port named port; no
  // other client can open it meanwhile.
  bool HoldsSerialPort(std::string_view port) const;
  // Raises the abort signal (once).
  void Abort();
  // Marks the active captures dead and forgets them; a continuous capture
  // that was streaming is ended on the drive when the client closes.
  void AbortWave();
  Result<int> GetNo(int mcID);
  Result<Dat> GetDat(int mcID);
  std::shared_ptr<const DatMap> Devices() const;
  // Commands waiting per level.
  std::map<int, size_t> LevelCounts() const;
  int ErrorStreak() const { return errorStreak_.load(); }
  bool Disconnected() const { return state_.load() != LinkState::Connected; }
  bool Aborted() const { return abortCtx_.Done(); }

 private:
  struct Outcome {
    Json value;
    Error err;
  };
  struct PauseLatch {
    std::once_flag once;
    std::atomic<bool> raised{false};
    void Raise() {
      std::call_once(once, [this] { raised.store(true); });
    }
  };
  // The rendezvous on which Start hands a paused runner its resume.
  class ResumeHandOver {
   public:
    // Runner: true on a resume, false on the abort.
    bool Wait(const Context& abort);
    // Start: true when a waiting runner took it within bound; onTaken runs
    // in the same step, before the runner goes on.
    bool Offer(utilx::Duration bound, const std::function<void()>& onTaken);

   private:
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      bool waiting = false;
      bool offered = false;
    };
    std::shared_ptr<State> st_ = std::make_shared<State>();
  };
  struct BatchGroup {
    CMDPtr cmd;
    serialx::BulkReadItem item;
    std::vector<CMDPtr> duplicates;
  };
  // What the runner needs of an object row. A loaded DAT's rows keep their
  // type and access flags (the unit operations rewrite only formulas), so
  // each is copied out of its DAT once instead of the whole row per command.
  struct RowFacts {
    std::string DataType;
    bool R = false, W = false, L = false;
  };
  struct KnownRows {
    std::weak_ptr<datx::DatXLS> dat;
    std::unordered_map<uint32_t, RowFacts> rows;
  };
  struct FactorDATA {
    std::optional<int64_t> Position, Speed, Acc;
  };

  Status serv();
  void emit(const std::string& name, Json args);
  void broadAbort(bool v);
  std::shared_ptr<PauseLatch> latch() const;
  void setLatch(std::shared_ptr<PauseLatch> l);
  bool ping(const std::shared_ptr<SessionClient>& c, const std::vector<int>& ids);
  Status waitRestart(int mcID);
  Result<std::shared_ptr<datx::DatXLS>> loadDat(std::string_view name);
  Result<datx::params::DatIX> getIX(const std::string& datName, uint32_t od);
  // Under the run claim.
  Result<RowFacts> rowFacts(const std::string& datName, uint32_t od);
  void queueBlocking(CMDLevel level, CMDPtr cmd);
  // Every put into and take from the level queues, keeping queued_.
  bool offer(utilx::Chan<CMDPtr>& q, const CMDPtr& cmd);
  std::optional<CMDPtr> take(utilx::Chan<CMDPtr>& q);
  // Carries out a live read or write on the calling thread when the run
  // claim is free and every queue is empty; false: nothing was done.
  bool runHere(CMDLevel level, const CMDPtr& cmd);
  // Whether this thread holds the run claim of this session.
  bool holdsRunClaim() const;
  void poke() { (void)wake_.TrySend(1); }

  // Runner.
  void running();
  std::pair<bool, bool> waitUntilRunnable();
  bool runNextQueuedCMD();
  void runQueuedCMD(CMDLevel level, const CMDPtr& cmd);
  bool tryRunBatchCMD(CMDLevel level, const CMDPtr& cmd);
  bool isFDSession();
  CMDPtr collectBatchCMDs(CMDLevel level, const CMDPtr& first, std::vector<BatchGroup>& groups);
  void runDeferredCMD(const CMDPtr& cmd);
  void runCMDWithAck(const CMDPtr& cmd);
  void runCMDGroup(const CMDPtr& cmd, const std::vector<CMDPtr>& duplicates);
  void runBatchCMD(const std::vector<BatchGroup>& groups);
  void sendCMDResult(const CMDPtr& cmd, const Outcome& o);
  void ackAbortedCMD(const CMDPtr& cmd);
  void broadcastWaveAbort(const CMDPtr& cmd);
  Outcome runCMD(const CMDPtr& cmd);
  Outcome runCMDHeld(const CMDPtr& cmd);
  // The write; second true when the outcome skips the debounce and results.
  std::pair<Outcome, bool> runWrite(WCmd& w, const Dat& dat, const RowFacts& row, int& byteSize);
  Outcome debounceError(const CMDPtr& cmd, Outcome o);
  void updateFactorGroupUnit(int mcID, uint32_t od, const Json& value);
  void requestStop(bool broadcastAbort);
  void applyDeferredStop();
  // Stop; decidedOn: the client generation a stop of the runner's own was
  // decided against, none for a caller's Stop.
  void stop(std::optional<uint64_t> decidedOn);
  // Takes the client out under the exclusive hold lk and closes it.
  void closeClient(std::unique_lock<std::shared_mutex> lk);
  // The runner's shared hold for one command, noting its client.
  SessionHold holdForCommand();

  // Waveform captures.
  void accumulateWave(int mcID, WaveMsg m);
  void emitWave(const WaveMsg& m);
  void batchFlushingWave();
  Outcome runWaveStep(SessionClient& client, int station, const CMDPtr& cmd);
  Status waveStart(SessionClient& c, int station, const std::shared_ptr<WaveCmd>& w);
  Status waveWait(SessionClient& c, int station, const std::shared_ptr<WaveCmd>& w);
  Status waveTransmitting(SessionClient& c, int station, const std::shared_ptr<WaveCmd>& w);
  Status runWaveing(SessionClient& c, int station, const std::shared_ptr<WaveingCmd>& wg);
  Status runWaveingStart(SessionClient& c, int station, WaveingCmd& wg);
  // Stops the drive's stream and its continuous mode, every step even after
  // an earlier one failed; answers the first error.
  Status switchScopeOff(SessionClient& c, int station, WaveingCmd& wg);
  Status forceStopWaveing(SessionClient& c, int station, const std::shared_ptr<WaveingCmd>& wg);
  Status finishWaveing(SessionClient& c, int station, const std::shared_ptr<WaveingCmd>& wg, const Error& err,
                       const char* reason);
  void runWaveingStream(std::shared_ptr<SessionClient> c, int station, std::shared_ptr<WaveingCmd> wg,
                        Context streamCtx, utilx::Chan<serialx::handler::StreamFrame> frames);
  Result<WaveMsg> checkWaveingTerminalState(SessionClient& c, int station, WaveingCmd& wg);
  WaveMsg waveingMsg(const WaveingCmd& wg) const;
  // A final message goes out at once, after the samples still pending.
  void emitWaveingFinal(WaveingCmd& wg, const std::string& ng);
  void logWaveingEnd(const WaveingCmd& wg, const char* reason, const Error& err);
  bool clearWaveing(const std::shared_ptr<WaveingCmd>& wg);
  // Takes both captures out, marks them dead and ends the one-shot's
  // context; returns the continuous one.
  std::shared_ptr<WaveingCmd> takeCaptures();
  // A capture forgotten while its stream runs: stop the stream and switch
  // the drive's scope back off, bounded, best effort.
  void endForgotten(const std::shared_ptr<WaveingCmd>& wg, SessionClient* c);
  Context captureContext(utilx::CancelFunc& end);

  // Other loops.
  void watching();
  void debugging();
  void qualiting();
  void batchFlushingIVs();

  SessionDeps deps_;
  utilx::Clock* clock_ = nullptr;  // deps_.clock or the process clock
  Context appCtx_;
  bool hasAppCtx_ = false;

  Context abortCtx_;
  std::atomic<bool> aborted_{false};  // abortCtx_ is done: cheap to look at on every pass
  utilx::CancelFunc abortCancel_;
  std::once_flag abortOnce_;

  mutable std::shared_mutex mut_;  // the session lock
  std::shared_ptr<SessionClient> session_;
  uint64_t clientGen_ = 0;  // under mut_: counts every change of session_

  mutable std::mutex paramsMu_;
  std::optional<ConnectParam> connectParams_;

  mutable std::mutex watchMu_;
  std::map<std::string, std::shared_ptr<LoopCMDs>> watchIXs_;
  utilx::Chan<int> watchWake_{1};

  std::array<utilx::Chan<CMDPtr>, 4> levelsCMD_;
  // Commands in the level queues or on their way in: never below what they
  // hold, so 0 means nothing waits there.
  std::atomic<int> queued_{0};
  utilx::Chan<int> wake_{1};

  mutable std::mutex devsMu_;
  std::shared_ptr<const DatMap> idDatMap_;

  mutable std::mutex pauseMu_;
  std::shared_ptr<PauseLatch> pause_;
  ResumeHandOver resume_;

  mutable std::mutex waveMu_;
  std::shared_ptr<WaveCmd> Waving_;
  std::shared_ptr<WaveingCmd> Waveing_;
  std::vector<std::shared_ptr<WaveingCmd>> forgotten_;  // under waveMu_: to end before the client closes

  std::atomic<int> errorStreak_{0};
  std::atomic<LinkState> state_{LinkState::Disconnected};

  // The run claim; the fields below it are touched only by whoever holds it.
  std::mutex runMu_;
  std::map<uint32_t, Json> ivs_;
  std::optional<FactorDATA> factorDATA_;
  std::map<const datx::DatXLS*, KnownRows> rowFacts_;
  std::shared_ptr<SessionClient> held_;  // the client of the command in hand
  uint64_t heldGen_ = 0;                 // clientGen_ when held_ was taken
  bool pendingStop_ = false;
  uint64_t stopGen_ = 0;  // heldGen_ when the pending stop was decided

  std::atomic<bool> closedWithRunner_{false};
  utilx::TaskGroup tasks_;  // declared last: joined first
};

}  // namespace tunivo::uart
