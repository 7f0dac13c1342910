#pragma once
// The protocol engine over one bus driver: object frames, the one
// request-reply exchange, integer access, text and block transfer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serialx/driver/driver.h"
#include "serialx/handler/brush.h"
#include "serialx/handler/cmd.h"
#include "serialx/handler/errors.h"
#include "serialx/handler/stream.h"
#include "serialx/handler/stream_parser.h"
#include "serialx/types/bulk_read.h"
#include "serialx/types/data_type.h"
#include "utilx/chan.h"
#include "utilx/context.h"
#include "utilx/task_group.h"

namespace serialx::handler {

using types::BulkReadItem;
using types::BulkReadResult;
using types::DataType;
using utilx::Context;
using utilx::Result;
using utilx::Status;

// One exchange as logged: request and reply as lower-case hex.
struct SerialPacket {
  std::string Send;
  std::string Recv;
  std::string String() const;
};
std::string PacketsText(const std::vector<SerialPacket>& packets);

// What one exchange gives back; the texts are set on every way out.
struct Exchanged {
  Bytes Reply;
  std::string Send;
  std::string Recv;
  utilx::Error Err;
  SerialPacket Packet() const { return {Send, Recv}; }
};

// A reply check: an error for a reply that does not answer the request.
using ReplyCheck = std::function<utilx::Error(std::span<const uint8_t> reply)>;

// The exchange's line mode: the text boot loader's dialogue.
inline constexpr int kModeLine = 1;

// One segment of a block read and the index to pass next (-1 after the last).
struct Chunk {
  Bytes Data;
  int Next = -1;
};

// The boot-loader probe on a bus that needs a station number, given none.
inline const utilx::Error ErrNoTestNo = utilx::Error::New("NO_TEST_NO");

// What a restart gives back: the write's result, the station number the
// drive answers under afterwards (0 when the write failed), and the error.
struct [[nodiscard]] RestartResult {
  int64_t Written = 0;
  int Station = 0;
  utilx::Error Err;
};

class Adapter {
 public:
  // Asks the driver's framing once.
  explicit Adapter(std::shared_ptr<driver::DriverProto> drv);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // The driver's operations, forwarded.
  [[nodiscard]] Status Close();
  [[nodiscard]] Status Drain() { return drv_->Drain(); }
  [[nodiscard]] Result<int> GetBaud() { return drv_->GetBaud(); }
  driver::DriverRule GetRule() { return drv_->GetRule(); }
  driver::Duration PostFrameGap() { return drv_->PostFrameGap(); }
  [[nodiscard]] Result<Bytes> Receive(int station) { return drv_->Receive(station); }
  [[nodiscard]] Status SetBaud(int baud) { return drv_->SetBaud(baud); }
  [[nodiscard]] Status SetReadTimeout(driver::Duration d) { return drv_->SetReadTimeout(d); }
  [[nodiscard]] Result<int> Write(int station, std::span<const uint8_t> frame) { return drv_->Write(station, frame); }
  const std::shared_ptr<driver::DriverProto>& Driver() const { return drv_; }

  // Integer access; a write answers the value written.
  [[nodiscard]] Result<int64_t> WInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value);
  [[nodiscard]] Result<int64_t> RInt(const Context& ctx, int station, const DataType& dt, uint32_t od);
  std::vector<BulkReadResult> RInts(const Context& ctx, int station, const std::vector<BulkReadItem>& items);
  [[nodiscard]] Result<std::vector<int64_t>> WInts(const Context& ctx, int station, const std::vector<uint32_t>& ods,
                                                   const std::vector<int64_t>& values,
                                                   const std::vector<DataType>& types);

  // Text and block transfer.
  [[nodiscard]] Status WTxt(const Context& ctx, int station, uint32_t od, std::string_view text);
  [[nodiscard]] Result<std::string> RTxt(const Context& ctx, int station, uint32_t od);
  [[nodiscard]] Result<Bytes> RBTxt(const Context& ctx, int station, uint32_t od);
  [[nodiscard]] Result<uint32_t> GetChunkSize(const Context& ctx, int station, uint32_t od);
  [[nodiscard]] Result<Chunk> RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index);

  // Whether the drive runs its boot loader: no error and the boot loader's
  // text when it does, "HAVE_BOOTLOADER" when its application answered, any
  // other error when no boot loader answered. Only the first station counts.
  [[nodiscard]] Result<std::string> HiBootLoader(const Context& ctx, const std::vector<int>& stations);
  [[nodiscard]] Result<std::string> hiBootLoaderSDO(const Context& ctx, const std::vector<int>& stations);

  // Writes the restart value and finds the drive again, possibly under a new
  // station number.
  [[nodiscard]] RestartResult Restart(const Context& ctx, int station, const DataType& dt);

  // Writes new firmware into one drive, reporting each step through cb;
  // the procedure follows the driver (object download on RS485 and classic
  // CAN, text boot loader otherwise). A call of cb with an error is its last.
  [[nodiscard]] Error Brush(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb);
  // Accept replies from any station (RS485 scans), and back.
  [[nodiscard]] Status SkipRS485IDCheck();
  [[nodiscard]] Status RestoreRS485IDCheck();

  // Discards pending input under the exchange lock, so a flush still running
  // after ctx ended cannot swallow the next exchange's reply.
  [[nodiscard]] Status Flush(const Context& ctx, int station);

  // Continuous stream reception (serial lines only). The frame queue is
  // closed when the stream ends, however it ends. A second subscription
  // while one runs gets the same queue; its options and context are
  // ignored. When ctx ends, the stream it started is stopped (not a later
  // one). Fails with "stream unsupported" on other drivers, and with
  // "stream stopped" once the adapter is closed.
  [[nodiscard]] Result<utilx::Chan<StreamFrame>> SubscribeStream(const Context& ctx, int station,
                                                                 const StreamOptions& opts);
  // Ends the running stream and returns once its pump has closed the frame
  // queue; at once without a stream. Always succeeds.
  [[nodiscard]] Status StopStream();
  // The bytes as they are, under the write lock; ctx's error when ctx ends
  // first (the write then completes in the background).
  [[nodiscard]] Status WriteRaw(const Context& ctx, int station, std::span<const uint8_t> bytes);
  // Counts over the adapter's whole life.
  uint64_t StreamDroppedFrames() const { return streamDroppedFrames_.load(); }
  uint64_t StreamEarlyAckCRCFailures() const { return streamEarlyAckCRCFailures_.load(); }
  // Stream tasks (pump and watchers) still running: none once a stream has
  // ended.
  size_t StreamTasks() const { return streamTasks_.Running(); }
  // The diagnostics of the running stream, or nullptr.
  std::shared_ptr<StreamDiagnostics> streamODDiagnostics() const;

  bool IsFD();
  int GetClientID();
  [[nodiscard]] Status RegisterBusLoadListener(driver::Duration interval, driver::BusLoadListener listener);

  // Universal object access on a CAN FD link: one frame out, one frame back
  // (a segmented read repeats that under the same lock). The context is not
  // consulted; the driver's read time limit bounds each frame.
  [[nodiscard]] Status writeUSDO(const Context& ctx, int station, uint16_t index, uint8_t sub, uint8_t type,
                                 std::span<const uint8_t> data);
  struct USDOData {
    uint8_t Type = 0;
    Bytes Data;
  };
  [[nodiscard]] Result<USDOData> readUSDO(const Context& ctx, int station, uint16_t index, uint8_t sub);
  // The same object access with a CAN FD drive's boot loader, written raw
  // on the driver (0x600 + client id out, 0x580 + station back); "driver
  // does not support FD" without sending on any other driver.
  [[nodiscard]] Status writeBootloaderUSDO(const Context& ctx, int station, uint16_t index, uint8_t sub, uint8_t type,
                                           std::span<const uint8_t> data);
  [[nodiscard]] Result<USDOData> readBootloaderUSDO(const Context& ctx, int station, uint16_t index, uint8_t sub);
  // Firmware download on a CAN FD link: program control, block transfer,
  // the drive's CRC against cfg.FirwareCRC, then the application's start.
  Error brushCANFD(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb);
  // Exactly one result per item, in order; never fails as a whole.
  std::vector<BulkReadResult> readUSDOs(const Context& ctx, int station, const std::vector<BulkReadItem>& items);
  [[nodiscard]] Result<std::vector<BulkReadResult>> readUSDOsChunk(const Context& ctx, int station,
                                                                   const std::vector<BulkReadItem>& items);

  // The exchange: one request frame, its reply. wBytesAndCheck adds the
  // length, checksum and reply checks (isOK against the request by default).
  Exchanged wBytes(int station, std::span<const uint8_t> frame, int mode = 0);
  Exchanged wBytesAndCheck(int station, std::span<const uint8_t> frame, ReplyCheck check = nullptr, int mode = 0);

  // The standard reply check of a request.
  utilx::Error isOK(std::span<const uint8_t> request, std::span<const uint8_t> reply) const;

  const int DataLength;
  const AdapterkeyframeIndex KeyframeIndex;

 private:
  Error brushRS485(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb);
  Error brushRS232OrBle(const Context& ctx, int station, int baudDownload, const std::string& firmwareID,
                        const std::string& firmware, const BrushProgress& cb);
  Error brushCAN(const Context& ctx, int station, const std::string& firmwareID, const std::string& firmware,
                 const BrushProgress& cb);
  Result<Bytes> bootloaderExchangeLocked(driver::FdDriverProto* fd, int station, std::span<const uint8_t> request);
  Error sendFirmwareBlocks(const Context& ctx, int station, std::string_view firmware, const BrushProgress& cb);
  Error sendFirmwareSegments(const Context& ctx, int station, std::string_view firmware, const BrushProgress& cb);
  Result<std::string> switchDownloadBaudAndMatch(int baudDownload, bool inBootloader,
                                                 const std::function<Result<std::string>()>& match);
  [[nodiscard]] Result<int64_t> wInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value);
  // addressed: the reply to frame carries its station, index and sub-index,
  // so a late reply to another request can be told from it.
  Exchanged exchangeLocked(int station, std::span<const uint8_t> frame, int mode, bool stream,
                           const std::shared_ptr<StreamDiagnostics>& diag, bool addressed);
  Exchanged checkedExchange(int station, std::span<const uint8_t> frame, const ReplyCheck& check, int mode,
                            bool addressed);
  [[nodiscard]] Result<int> writeBounded(int station, std::span<const uint8_t> frame, utilx::Duration bound);
  [[nodiscard]] Result<Bytes> collect(int station, int mode, bool stream, uint64_t streamBacklog = 0,
                                      bool skipLate = false);
  void flush(int station, const utilx::Error& cause);
  // The requests that went unanswered and whose replies may still come.
  struct Unanswered {
    bool addressed = false;  // its reply names it (station, index, sub-index)
    uint8_t station = 0, index0 = 0, index1 = 0, sub = 0;
  };
  Unanswered unansweredOf(std::span<const uint8_t> frame, bool addressed) const;
  bool sameRequest(const Unanswered& a, const Unanswered& b) const;
  void noteUnanswered(const Unanswered& u);
  // Whether a late reply could be taken for the reply to next: then the
  // input is flushed before next goes out.
  bool lateReplyMayAnswer(const Unanswered& next) const;
  // Whether reply is a whole, intact reply to an unanswered request.
  bool isLateReply(std::span<const uint8_t> reply) const;
  bool streamActive() const;
  bool streamCapable();
  void stopStreamGen(uint64_t gen);
  void runStreamPump(const Context& ctx, int station, uint64_t gen);
  [[nodiscard]] Result<Bytes> receiveStreamBytes(int station, int n);
  [[nodiscard]] Status writeRawJob(const Context& ctx, int station, std::span<const uint8_t> bytes);
  void waitStreamODGuardWindow(bool active, const std::shared_ptr<StreamDiagnostics>& diag);
  // backlog: frames that were on their way before the request reached the
  // drive; they do not count as frames that passed the request.
  [[nodiscard]] Result<Bytes> waitStreamODResponse(const Context& ctx, uint64_t backlog = 0);
  uint64_t streamBacklogFrames();
  [[nodiscard]] Result<int> streamInputWaiting();
  void discardStaleStreamReplies();
  struct PumpState;
  bool handleStreamChunk(PumpState& ps, std::span<const uint8_t> chunk);
  bool fillPendingStreamFrame(PumpState& ps);
  bool offerStreamODResponse(PumpState& ps, Bytes reply);
  bool writeAck(PumpState& ps, bool early);
  void logStreamRW(const char* op, bool stream, utilx::SteadyTime start, int station, uint32_t od, const DataType& dt,
                   const utilx::Error& err);
  Exchanged segmentRead(int station, uint32_t od, int k);
  // One USDO frame out and its reply, under the exchange lock held by the
  // caller; the session id is the caller's.
  [[nodiscard]] Result<Bytes> usdoExchangeLocked(int station, std::span<const uint8_t> request);
  Bytes frameOf(const CMD& c) { return c.GetBytes(drv_->GetRule()); }

  std::shared_ptr<driver::DriverProto> drv_;
  const driver::DriverRule rule_;
  driver::WriteNowProto* const writeNow_;  // the driver's, when it offers one

  std::mutex mu_;  // the exchange lock
  // Exchanges that ended without their reply, which may still come; every
  // flush empties the list. An addressed request whose reply none of these
  // can be taken for goes out without a flush, and its reply collection
  // passes over their late replies. Under mu_.
  std::vector<Unanswered> unanswered_;
  static constexpr size_t kMaxUnanswered = 32;
  // Held for every write of bytes to the driver; shared with write jobs so
  // an overrunning Write keeps it after its exchange has given up.
  std::shared_ptr<std::mutex> streamWriteMu_ = std::make_shared<std::mutex>();
  // Exchange writes handed to the worker and not yet done.
  std::shared_ptr<std::atomic<int>> pendingWrites_ = std::make_shared<std::atomic<int>>(0);

  mutable std::mutex streamMu_;  // guards the stream fields
  std::shared_ptr<StreamDiagnostics> streamDiag_;
  utilx::CancelFunc streamCancel_;  // present exactly while a stream runs
  utilx::Chan<int> streamDone_;
  StreamOptions streamOptions_;
  utilx::Chan<StreamFrame> streamFrames_;
  utilx::Chan<Bytes> streamODResponses_;
  utilx::Chan<int> streamWake_;  // cuts the pump's gathering short when a reply is awaited
  std::shared_ptr<StreamParser> streamParser_;
  uint64_t streamGen_ = 0;     // which subscription the running stream belongs to
  bool streamClosed_ = false;  // Close was called: no new stream
  std::atomic<uint64_t> streamDroppedFrames_{0};
  std::atomic<uint64_t> streamEarlyAckCRCFailures_{0};

  std::atomic<bool> skipRS485IDCheck_{false};
  uint8_t sid_ = 0;  // session id of universal object access

  // Write jobs run on one worker in order; each job holds the driver and
  // posts into its own one-slot channel. Declared last: joined first.
  utilx::Chan<std::function<void()>> writeJobs_{64};
  utilx::TaskGroup tasks_;
  // The pump and the watchers; joined by Close and the destructor, before
  // the write worker they use goes.
  utilx::TaskGroup streamTasks_;
};

// True for a receive time-out: the context deadline error, by identity or text.
bool isStreamReceiveTimeout(const utilx::Error& err);

// NewAdapter of the contract: the engine over the driver.
std::unique_ptr<Adapter> NewAdapter(std::shared_ptr<driver::DriverProto> drv);

}  // namespace serialx::handler
