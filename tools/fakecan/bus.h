#pragma once
// The simulated CAN bus behind the stand-in adapter libraries: channels that
// adapters open at a bit rate, and simulated drives that hear a channel only
// when its bit rate is their own. Frames travel on the bus's own thread with
// the wire time of their bits, never inside the caller's send.
//
// Each channel is a bus segment of its own: a request reaches every drive at
// the channel's rate and its replies come back on that channel only, while a
// drive's start-up frame reaches every channel at the drive's rate.
//
// Drives come from TUNIVO_FAKECAN_DRIVES at first use ("5@500000,7@250000":
// station@bit/s; "9@1000000/5000000": a CAN FD drive at its nominal and
// data rates) or from AddDrive; tests start over with Reset.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#define FAKECAN_API __attribute__((visibility("default")))

namespace fakecan {

struct Frame {
  uint32_t id = 0;
  uint8_t len = 0;
  uint8_t data[64] = {};  // classic frames use the first 8
  bool fd = false;        // a CAN FD frame
  bool brs = false;       // with the data phase at the data rate
  bool echo = false;      // the channel's own frame, handed back
};

struct DriveSpec {
  int station = 1;
  int bitrate = 500000;
  std::optional<int> stationAfterRestart = std::nullopt;
  int bootMs = 300;  // silence after a restart
  // Above 0: a CAN FD drive whose data phase runs at this rate; it answers
  // universal object access on channels at both of its rates.
  int dataBitrate = 0;
  // A CAN FD drive's time to answer a request, in microseconds (a servo
  // drive takes a few milliseconds).
  int answerUs = 2000;
  bool bootLoader = false;  // starts in its boot loader, as after a failed download
};

enum class Recv { Frame, Empty, Closed, BusError };

// The bit rate of a controller timing (BTR0 << 8 | BTR1); 0 for a timing
// the bus does not know, which then hears nothing.
FAKECAN_API int RateOfTiming(uint16_t timing);

FAKECAN_API void Reset();
FAKECAN_API void AddDrive(const DriveSpec& spec);
FAKECAN_API bool SetObject(int station, uint32_t key, int64_t value);
FAKECAN_API std::optional<int64_t> GetObject(int station, uint32_t key);
// The drive's replies come ms later than they would.
FAKECAN_API bool DelayReplies(int station, int ms);
// The drive goes silent (true) or answers again.
FAKECAN_API bool SetSilent(int station, bool silent);

// The drive's boot loader: this program-data segment (from 0) is refused;
// -1 for none.
FAKECAN_API bool RefuseSegment(int station, int segment);
// A CAN FD drive's boot loader: the end message of this block (from 0) is
// aborted, -1 for none; and it reports a CRC that is not its image's.
FAKECAN_API bool RefuseBlock(int station, int block);
FAKECAN_API bool WrongCRC(int station, bool on);
// Whether the drive runs its boot loader, and the image characters it has
// taken so far; nullopt without such a drive.
FAKECAN_API std::optional<bool> InBootLoader(int station);
FAKECAN_API std::optional<size_t> ProgramReceived(int station);

// Adapters: a channel key such as "usbcan/4/0/1" or "pcan/0x51".
FAKECAN_API bool Attach(const std::string& channel, int bitrate);  // false when attached already
// A CAN FD channel at a nominal and a data rate.
FAKECAN_API bool AttachFD(const std::string& channel, int nominal, int data);
FAKECAN_API int DataBitrate(const std::string& channel);  // -1 when not attached, 0 for classic
// The channel hands its own frames back, marked as echo.
FAKECAN_API void SetEcho(const std::string& channel, bool on);
// An eventfd the bus writes to whenever a frame reaches the channel's queue
// (-1: none). The caller keeps owning it.
FAKECAN_API void SetNotify(const std::string& channel, int fd);
// Tests: requests reach the drives this many microseconds after they are
// sent and replies come back at once, instead of the wire times; -1: wire
// times again. With 0 a reply can be queued before the sender's next call.
FAKECAN_API void SetLatency(const std::string& channel, int micros);
FAKECAN_API bool Detach(const std::string& channel);  // false when not attached
FAKECAN_API bool Attached(const std::string& channel);
FAKECAN_API int Bitrate(const std::string& channel);  // -1 when not attached
FAKECAN_API bool Send(const std::string& channel, const Frame& f);
FAKECAN_API Recv Receive(const std::string& channel, Frame* out, int waitMs);
FAKECAN_API void ClearQueue(const std::string& channel);
FAKECAN_API size_t QueueLength(const std::string& channel);

// Tests: the next n receives of a channel answer a bus error.
FAKECAN_API void InjectBusErrors(const std::string& channel, int n);
// Tests: another program (PCAN-View) holds the channel at a timing; 0: none.
FAKECAN_API void SetViewer(const std::string& channel, uint16_t timing);
FAKECAN_API uint16_t Viewer(const std::string& channel);
// Tests: the channel's next attach fails (a controller that refuses to start).
FAKECAN_API void RefuseAttach(const std::string& channel);
// Tests: a frame appears on the channel at once, as if another node sent it.
FAKECAN_API void Inject(const std::string& channel, const Frame& f);
// Tests: how often a channel was attached since Reset, and the frames sent on it.
FAKECAN_API int AttachCount(const std::string& channel);
FAKECAN_API std::vector<Frame> Sent(const std::string& channel);

// The wire time of a frame of len data bytes at a bit rate, in nanoseconds.
FAKECAN_API int64_t WireNanos(int bitrate, int len);
// The same for a CAN FD frame with bit-rate switch.
FAKECAN_API int64_t WireNanosFD(int nominal, int data, int len);
// The CAN FD length a payload of n bytes is sent as.
FAKECAN_API int PaddedLengthFD(int n);

}  // namespace fakecan
