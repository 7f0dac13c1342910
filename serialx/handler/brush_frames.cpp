/*
 * Builds the bytes of a firmware download in three shapes: fixed-length frames with a command byte
 * and up to seven data bytes, text lines ended by a CR, and block messages that open with station,
 * function and sid. It also checks the firmware text beforehand and classifies the replies.
 * Nothing here sends or keeps state, so the caller owns the order of the exchange and the segment
 * numbering from which the toggle follows.
 */
#include <algorithm>
#include <cctype>

#include "serialx/handler/brush.h"
#include "serialx/handler/cmd.h"

namespace serialx::handler {

namespace {

constexpr uint32_t kProgramDataOD = 0x1F5001;
constexpr uint8_t kFnDownloadInit = 0x20;
constexpr uint8_t kFnWrite2 = 0x2B;
constexpr uint32_t kCommandOD = 0x2FFF00;

bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

Bytes Line(std::string_view text) {
  Bytes b(text.begin(), text.end());
  b.push_back('\r');
  return b;
}

}  // namespace

utilx::Error CheckFirmware(std::string_view id, std::string_view content) {
  // The length is tested first, so a text with both faults gives ErrSizeChunk. Empty content
  // passes, as 0 leaves no remainder.
  if (content.size() % kFirmwareBlock != 0) return ErrSizeChunk;
  // A CR inside the identification would end its text line early. Blanks pass here but not in the
  // content.
  if (!std::all_of(id.begin(), id.end(), Printable)) return ErrFirmwareText;
  if (!std::all_of(content.begin(), content.end(), [](char c) { return Printable(c) && c != ' '; }))
    return ErrFirmwareText;
  return {};
}

uint8_t SegmentCommand(size_t k, size_t length) {
  const uint8_t toggle = (k & 1) ? 0x10 : 0x00;
  const size_t from = k * kSegmentData;
  // For k=588 and length=4120, from is 4116 and n is 4, so the command is 0 + 3 * 2 + 1 = 0x07.
  const size_t n = from < length ? std::min(kSegmentData, length - from) : 0;
  const bool last = from + kSegmentData >= length;
  // A full segment never carries the end mark: an empty one follows it.
  if (n == kSegmentData) return toggle;
  return uint8_t(toggle + (kSegmentData - n) * 2 + (last ? 1 : 0));
}

uint8_t EndSegmentCommand(size_t segments) { return uint8_t(((segments & 1) ? 0x10 : 0x00) + 0x0F); }

Bytes BuildFirmwareFrame(driver::DriverRule rule, int station, uint8_t command, std::span<const uint8_t> data) {
  const size_t len = size_t(FrameLength(rule));
  Bytes out;
  out.reserve(len);
  if (rule.WithNO) out.push_back(uint8_t(station));
  out.push_back(command);
  out.insert(out.end(), data.begin(), data.begin() + ptrdiff_t(std::min(data.size(), kSegmentData)));
  // The checksum takes the last byte, so the zero padding stops one short of it and is itself
  // summed.
  const size_t body = rule.WithCHK ? len - 1 : len;
  if (out.size() < body) out.resize(body, 0);
  if (rule.WithCHK) out.push_back(Checksum(out));
  return out;
}

bool IsDownloadAck(driver::DriverRule rule, std::span<const uint8_t> reply) {
  if (reply.size() < 4) return false;
  const uint8_t fn = reply[rule.WithNO ? 1 : 0];
  return fn == 0x20 || fn == 0x30;
}

Bytes InitiateFrame(driver::DriverRule rule, int station) {
  CMD c = CMD::ForObject(uint8_t(station), kFnDownloadInit, kProgramDataOD);
  c.DATA = {0, 0, 0, 0};
  return c.GetBytes(rule);
}

std::vector<int> BaudSearchOrder(int current) {
  // 38400 leads whatever the current rate is, so a current rate of 38400 stands in the list twice.
  std::vector<int> out{38400, current};
  for (int b : {1000000, 500000, 115200, 19200, 9600})
    if (b != current) out.push_back(b);
  return out;
}

Bytes MatchLine(std::string_view id, bool afterRestart) {
  Bytes b;
  // After the restart the line may hold noise from the boot: a CR ends it.
  if (afterRestart) b.push_back('\r');
  Bytes l = Line(id);
  b.insert(b.end(), l.begin(), l.end());
  return b;
}

Bytes EraseLine() { return Line("e"); }
Bytes BlockModeLine() { return Line("w"); }
Bytes GoLine() { return Line("go"); }

Bytes BlockLine(std::string_view block) {
  Bytes b;
  b.reserve(block.size() + 1);
  // Without the cast a negative char would be undefined behaviour in tolower.
  for (char c : block) b.push_back(uint8_t(std::tolower(static_cast<unsigned char>(c))));
  b.push_back('\r');
  return b;
}

Bytes BootEntryFrame(driver::DriverRule rule, int station, uint16_t value) {
  CMD c = CMD::ForObject(uint8_t(station), kFnWrite2, kCommandOD);
  c.bigEndian = true;
  c.DATA = {uint8_t(value >> 8), uint8_t(value), 0, 0};
  return c.GetBytes(rule);
}

Bytes BlockInitiateMessage(uint8_t station, uint8_t sid) {
  // Sent low byte first: 4120 is 0x1018 and goes out as 18 10 00 00.
  const uint32_t n = kFirmwareBlock;
  return {station,          kBlockInitiate,  sid, 0x01, 0x50, 0x1F, 0x00, 0x00, uint8_t(n), uint8_t(n >> 8),
          uint8_t(n >> 16), uint8_t(n >> 24)};
}

Bytes BlockDataMessage(uint8_t station, uint8_t sid, uint8_t s, std::span<const uint8_t> data) {
  Bytes b{station, kBlockData, sid, s};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes BlockEndMessage(uint8_t station, uint8_t sid, std::span<const uint8_t> data) {
  // Byte 3 holds the count before padding. More than 44 data bytes would be cut by the resize.
  Bytes b{station, kBlockEnd, sid, uint8_t(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  // 44 bytes is no CAN FD length: the message goes out as the next one, 48.
  b.resize(48);
  return b;
}

BlockReply CheckBlockReply(std::span<const uint8_t> reply, uint8_t function, uint8_t sid, int echo) {
  // A negative echo skips the test of byte 3. An abort needs 7 bytes because its code is read from
  // byte 6.
  if (reply.size() < 4) return {};
  if (reply[1] == function && reply[2] == sid && (echo < 0 || reply[3] == echo)) return {BlockReply::Expected};
  if (reply.size() >= 7 && reply[1] == 0x7F) return {BlockReply::Abort, reply[6]};
  return {};
}

}  // namespace serialx::handler
