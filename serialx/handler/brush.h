#pragma once
// Firmware download: the configuration, the progress steps and the pure
// frame and line builders of the procedures (object download with program
// control on RS485 and classic CAN, the text boot loader on RS232).

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "serialx/driver/driver.h"
#include "utilx/error.h"

namespace serialx::handler {

using Bytes = std::vector<uint8_t>;

struct BrushConfig {
  std::string FirmwareID;
  std::string FirmwareContent;
  int BaudDownload = 0;  // 0: search the boot loader's rate
  uint32_t FirwareCRC = 0;
};

// The steps a download reports, in order.
inline constexpr std::string_view kBrushConnect = "brush_connect";
inline constexpr std::string_view kBrushHandshake = "brush_handshake";
inline constexpr std::string_view kBrushMatchFirmware = "brush_match_firmware";
inline constexpr std::string_view kBrushEraseEeprom = "brush_erase_eeprom";
inline constexpr std::string_view kBrushWriteEeprom = "brush_write_eeprom";
inline constexpr std::string_view kBrushEnd = "brush_end";

// What a step carries: nothing, a text, an integer, [position, length], or
// the elapsed seconds at the end.
using BrushProgressPair = std::array<int64_t, 2>;
using BrushData = std::variant<std::monostate, std::string, int64_t, BrushProgressPair, double>;
// Called on the downloading task; a call with an error is the last one.
using BrushProgress = std::function<void(std::string_view step, const BrushData& data, const utilx::Error& err)>;

inline const utilx::Error ErrSizeChunk = utilx::Error::New("NG_SIZE_CHUNK");
inline const utilx::Error ErrBrushCancel = utilx::Error::New("NG_CANCEL");
inline const utilx::Error ErrMatchFirmware = utilx::Error::New("NG_MATCH_FIRMWARE");
inline const utilx::Error ErrEraseEeprom = utilx::Error::New("NG_ERASE_EEPROM");
inline const utilx::Error ErrWriteEeprom = utilx::Error::New("NG_WRITE_EEPROM");
inline const utilx::Error ErrBrushWrite = utilx::Error::New("NG_WRITE");
// A firmware identification or content that is not plain printable text:
// the boot loader takes lines, so a CR or LF inside would be a command.
inline const utilx::Error ErrFirmwareText = utilx::Error::New("NG_FILE_FORMAT");

// The firmware text travels in blocks of this many characters.
inline constexpr size_t kFirmwareBlock = 4120;
// Program data travels in segments of up to this many characters.
inline constexpr size_t kSegmentData = 7;

// "NG_SIZE_CHUNK" for a length that is not a whole number of blocks, then
// "NG_FILE_FORMAT" for an identification or content with bytes outside
// printable ASCII (content: also a blank); none when both may be sent.
utilx::Error CheckFirmware(std::string_view id, std::string_view content);

// The command byte of segment k of a text of `length` characters: toggle in
// bit 4, the count of empty positions in bits 3..1, bit 0 on the last.
uint8_t SegmentCommand(size_t k, size_t length);
// The empty segment that ends a transfer whose length is a multiple of 7.
uint8_t EndSegmentCommand(size_t segments);
// The segment frame: [station] command data zeros... [checksum].
Bytes BuildFirmwareFrame(driver::DriverRule rule, int station, uint8_t command, std::span<const uint8_t> data);
// A segment acknowledgement: 0x20 or 0x30 in the function byte, whatever
// the toggle.
bool IsDownloadAck(driver::DriverRule rule, std::span<const uint8_t> reply);
// The segmented-download initiate into program data 0x1F50:01.
Bytes InitiateFrame(driver::DriverRule rule, int station);

// Rates tried when the download rate is not given: 38400 first, then the
// line's own, then the usual ones fastest first, none twice.
std::vector<int> BaudSearchOrder(int current);

// Text boot-loader command lines.
Bytes MatchLine(std::string_view id, bool afterRestart);
Bytes EraseLine();
Bytes BlockModeLine();
Bytes BlockLine(std::string_view block);  // lower-cased
Bytes GoLine();
// The object write that restarts the application into its boot loader; the
// value goes out high byte first, unlike an ordinary 16-bit write.
Bytes BootEntryFrame(driver::DriverRule rule, int station, uint16_t value);

// CAN FD block transfer: each block of kFirmwareBlock bytes goes as one
// initiate, kBlockDataMessages data messages of kBlockDataBytes and one end
// message with the rest. Block k carries its own session id, 0x30 + k.
inline constexpr size_t kBlockDataBytes = 60;
inline constexpr size_t kBlockDataMessages = 68;
inline constexpr size_t kBlockEndBytes = kFirmwareBlock - kBlockDataMessages * kBlockDataBytes;  // 40
inline constexpr uint8_t kBlockInitiate = 0x06, kBlockData = 0x07, kBlockEnd = 0x08;
inline constexpr uint8_t kBlockInitiateOk = 0x26, kBlockDataOk = 0x28;
inline uint8_t BlockSessionID(size_t k) { return static_cast<uint8_t>(0x30 + k); }
Bytes BlockInitiateMessage(uint8_t station, uint8_t sid);
Bytes BlockDataMessage(uint8_t station, uint8_t sid, uint8_t s, std::span<const uint8_t> data);
Bytes BlockEndMessage(uint8_t station, uint8_t sid, std::span<const uint8_t> data);

// What the drive answered to a block message: the expected reply (function
// code, block session id and, when given, the echo in byte 3), an abort
// with its one-byte code, or something else.
struct BlockReply {
  enum Kind { Expected, Abort, Unexpected } kind = Unexpected;
  uint8_t code = 0;
};
BlockReply CheckBlockReply(std::span<const uint8_t> reply, uint8_t function, uint8_t sid, int echo);

inline constexpr std::string_view kReplyRight = "right";
inline constexpr std::string_view kReplyErased = "erased successfully.";
inline constexpr std::string_view kReplyBlockMode = "switch to block receive mode...";
inline constexpr std::string_view kReplyProgrammed = "programmed.";

}  // namespace serialx::handler
