#pragma once
// The simulated drive: the drive's side of the object-access protocol as a
// sans-I/O core. Request bytes go in with the time they arrived; reply bytes
// come out with the time they are due. Nothing here sleeps or reads a clock;
// transports (pseudo-terminal, in-process line, CAN) carry the bytes and keep
// the due times. All members are thread-safe (one internal lock).

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/drivesim/behaviour.h"
#include "tools/drivesim/dictionary.h"
#include "tools/drivesim/program_download.h"
#include "tools/drivesim/text_boot_loader.h"

namespace drivesim {

using Time = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Frame layouts: serial (RS232/RS485, 10 bytes with station number and
// checksum) or classic CAN (8 bytes, station number in the identifier).
inline constexpr size_t kSerialFrameLen = 10;
inline constexpr size_t kCanFrameLen = 8;
inline constexpr uint32_t kCanRequestBase = 0x600;  // + station: client to drive
inline constexpr uint32_t kCanReplyBase = 0x580;    // + station: drive to client
inline constexpr uint32_t kCanBootUpBase = 0x700;   // + station: sent once started
// Every drive answers requests for this station, under this station, so a
// client can reach a drive whose number it does not know.
inline constexpr uint8_t kAnyStation = 127;

// Function codes.
namespace fn {
inline constexpr uint8_t kRead = 0x40;
inline constexpr uint8_t kRead4 = 0x43;
inline constexpr uint8_t kRead2 = 0x4B;
inline constexpr uint8_t kRead1 = 0x4F;
inline constexpr uint8_t kWrite4 = 0x23;
inline constexpr uint8_t kWrite2 = 0x2B;
inline constexpr uint8_t kWrite1 = 0x2F;
inline constexpr uint8_t kWriteOk = 0x60;
inline constexpr uint8_t kAbort = 0x80;
inline constexpr uint8_t kTextWrite = 0x21;
inline constexpr uint8_t kSize = 0x41;
inline constexpr uint8_t kSegmentEven = 0x60;
inline constexpr uint8_t kSegmentOdd = 0x70;
}  // namespace fn

// The checksum byte that makes all bytes of a serial frame add up to 0.
uint8_t Checksum(std::span<const uint8_t> bytes);

// One piece of output: serial bytes or one CAN frame, due at `due`.
struct Output {
  Time due;
  std::vector<uint8_t> bytes;
  uint32_t canId = 0;  // CAN form only
};

enum class FaultKind {
  NoReply,        // the request is handled, the reply is dropped
  Delay,          // the reply is due `delay` late
  Split,          // serial: the reply comes in two chunks, `splitAt` bytes first, `delay` apart
  WrongLength,    // `lengthDelta` bytes cut off (< 0) or zero bytes added (> 0)
  BadChecksum,    // serial: the checksum byte is wrong (`value`, else the right one + 1)
  OtherStation,   // the reply carries station `value`, else station + 1 (CAN: in its identifier)
  OtherIndex,     // the reply names index `value`, else index + 1
  OtherSubIndex,  // the reply names subindex `value`, else subindex + 1
  Abort,          // the request is refused with `abortCode` and not applied
};

struct Fault {
  static constexpr int kAlways = -1;

  FaultKind kind = FaultKind::NoReply;
  int count = 1;                    // requests it applies to, or kAlways
  std::optional<uint32_t> od{};     // only requests for this object (OdKey); all when empty
  Duration delay{};                 // Delay and Split
  size_t splitAt = 5;               // Split
  int lengthDelta = -1;             // WrongLength
  uint32_t abortCode = 0;           // Abort
  std::optional<uint16_t> value{};  // BadChecksum and Other*
};

enum class RequestKind {
  Read,              // 0x40 of an integer object
  Write,             // 0x23 / 0x2B / 0x2F
  SizeRead,          // 0x40 of a text or block object
  SegmentRead,       // 0x60 / 0x70
  TextWriteStart,    // 0x21
  TextWriteSegment,  // a segment of a text write under way
  BootHello,         // the boot loader's "\rhi\r"
  Unknown,           // anything else
};

// One request the drive took, with what it did about it.
struct LogEntry {
  Time at;
  uint8_t station = 0;  // as addressed
  RequestKind kind = RequestKind::Unknown;
  uint8_t fn = 0;
  uint32_t od = 0;                                   // for text-write segments: the transfer's object
  std::vector<uint8_t> request;                      // as received
  std::optional<int64_t> written;                    // integer value applied
  std::optional<std::vector<uint8_t>> writtenBytes;  // text applied (last segment)
  uint32_t abortCode = 0;                            // the abort answered, 0 for none
  bool replied = true;                               // false when silence or a fault dropped it
};

struct DriveOptions {
  uint8_t station = 1;
  // A serial frame begun and not finished within this gap is dropped.
  Duration byteIdle = std::chrono::milliseconds(50);
  // A text write whose next segment has not come within this is abandoned.
  Duration transferIdle = std::chrono::milliseconds(1000);
  // Silence after a restart, and the station the drive comes back as.
  Duration bootTime = std::chrono::milliseconds(1000);
  std::optional<uint8_t> stationAfterRestart{};
  // Texts longer than this are refused (the drive's memory is finite).
  size_t maxTextLength = 4096;
  // The boot loader's answer to "\rhi\r" (sent with CR LF).
  std::string bootGreeting = "Bootloader V1.0";
  // A serial drive whose boot loader speaks the text dialogue (RS232); off,
  // its boot loader answers object frames only (RS485).
  bool textBootLoader = false;
};

class Drive {
 public:
  explicit Drive(Dictionary dict, DriveOptions opts = {});
  Drive(Dictionary dict, uint8_t station);
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // Bytes from a serial line, in any chunking. Frames for other stations and
  // frames with a bad checksum get no answer.
  std::vector<Output> FeedSerial(std::span<const uint8_t> bytes, Time now);
  // One CAN frame; identifiers other than 0x600 + station (or + 127) are
  // ignored. A
  // restart requested this way also yields the boot-up frame (0x700 +
  // station, one zero byte), due when the boot time is over.
  std::vector<Output> FeedCan(uint32_t id, std::span<const uint8_t> data, Time now);
  // One CAN FD frame of universal object access from any master (0x600 +
  // its client id) whose byte 0 names this drive; the answer goes to that
  // client on 0x580 + station.
  std::vector<Output> FeedCanFd(uint32_t id, std::span<const uint8_t> data, Time now);

  uint8_t Station() const;
  void SetStation(uint8_t station);

  // Faults for the coming requests; several can apply to one request.
  void InjectFault(Fault f);
  void ClearFaults();
  // A silent drive hears nothing: requests are logged, not applied, not
  // answered.
  void SetSilent(bool silent);
  bool Silent(Time now) const;  // also true while booting

  // Restart as if the restart value had been written: silent for the boot
  // time, then back (at the station after restart, when one is set).
  void Restart(Time now);
  void SetBootTime(Duration d);
  void SetStationAfterRestart(std::optional<uint8_t> station);
  // Boot-loader mode: 0x1F56:01 reads 0 and "\rhi\r" gets the greeting.
  void SetBootLoader(bool on);
  bool InBootLoader() const;
  // Runs f on the text boot loader under the drive's lock (nothing without one).
  void WithTextBootLoader(const std::function<void(TextBootLoader&)>& f);
  // The same for the RS485 boot loader's program download.
  void WithProgramDownload(const std::function<void(ProgramDownload&)>& f);

  // Dictionary access for tests and the control channel (no access checks).
  std::expected<int64_t, uint32_t> GetInt(uint32_t key) const;
  std::expected<void, uint32_t> SetInt(uint32_t key, int64_t v);
  std::expected<std::vector<uint8_t>, uint32_t> GetBytes(uint32_t key) const;
  std::expected<void, uint32_t> SetBytes(uint32_t key, std::vector<uint8_t> bytes);
  // Adds a behaviour; each sees every request after those added before it.
  void AddBehaviour(std::shared_ptr<Behaviour> b);

  // Runs f on the dictionary under the drive's lock.
  void WithDictionary(const std::function<void(Dictionary&)>& f);

  // The requests taken, oldest first; past kWriteLogMax the oldest go.
  static constexpr size_t kWriteLogMax = 100000;
  std::vector<LogEntry> WriteLog() const;
  void ClearWriteLog();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mu_;
};

}  // namespace drivesim
