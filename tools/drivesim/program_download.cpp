/*
 * Loads a new program image into the simulated drive by two routes, 8-byte segment requests or
 * larger block messages. Both routes fill the same image and set the same completion flag, and
 * both are refused until an erase has been done in the boot loader. A start then leaves the
 * version and the image's CRC behind for TakeStarted to hand over once.
 */
#include "tools/drivesim/program_download.h"

#include "tools/drivesim/text_boot_loader.h"

namespace drivesim {

namespace {

constexpr uint8_t kFnWrite1 = 0x2F;
constexpr uint8_t kFnRead = 0x40;
constexpr uint8_t kFnRead1 = 0x4F;
constexpr uint8_t kFnWriteOk = 0x60;
constexpr uint8_t kFnAbort = 0x80;
constexpr uint8_t kFnDownloadInit = 0x20;
constexpr uint32_t kCommandNotValid = 0x05040001;
constexpr uint32_t kToggleNotAlternated = 0x05030000;
constexpr uint32_t kDataNotStored = 0x08000020;

// Bytes 1 and 2 are the index, low byte first, and byte 3 the subindex: 51 1F 01 gives 0x1F5101.
uint32_t KeyOf(const ProgramDownload::Body& b) { return (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[3]; }

ProgramDownload::Body Reply(const ProgramDownload::Body& req, uint8_t fn, uint32_t data) {
  return {fn, req[1], req[2], req[3], uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16), uint8_t(data >> 24)};
}

// A segment names no object, so its abort carries the fixed key 0x1F50:01 instead of echoing
// request bytes.
ProgramDownload::Body SegmentAbort(uint32_t code) {
  return {kFnAbort, 0x50, 0x1F, 0x01, uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)};
}

}  // namespace

std::optional<ProgramDownload::Body> ProgramDownload::Handle(const Body& req, bool& bootLoader) {
  if (receiving_) {
    // Segments carry no address: every frame is the next one until the end.
    const uint8_t cmd = req[0];
    // The request then falls through to the handling below; the part image stays incomplete, so it
    // cannot be started.
    if ((cmd & 0xE0) != 0) {
      receiving_ = false;  // a request of its own: the host gave up
    } else {
      const unsigned toggle = (cmd >> 4) & 1;
      // The same toggle again: the host repeats a segment whose answer it
      // missed; it was taken, so it is acknowledged once more.
      if (toggle != nextToggle_ && segment_ > 0) return Body{uint8_t(0x20 | (toggle << 4)), 0, 0, 0, 0, 0, 0, 0};
      // Before the first segment there is nothing to repeat, so a wrong toggle there ends the
      // download.
      if (toggle != nextToggle_) {
        receiving_ = false;
        return SegmentAbort(kToggleNotAlternated);
      }
      if (segment_ == refuseSegment) {
        receiving_ = false;
        ++segment_;
        return SegmentAbort(kDataNotStored);
      }
      // Bits 1 to 3 count the unused bytes: 0x00 carries 7 bytes, 0x0B carries 7 - 5 = 2 and is
      // the last. The result stays within 0 to 7, so the copy never leaves the body.
      const size_t n = 7 - ((cmd >> 1) & 7);
      image_.insert(image_.end(), req.begin() + 1, req.begin() + 1 + ptrdiff_t(n));
      nextToggle_ ^= 1;
      ++segment_;
      if (cmd & 1) {
        receiving_ = false;
        complete_ = !image_.empty();
      }
      return Body{uint8_t(0x20 | (toggle << 4)), 0, 0, 0, 0, 0, 0, 0};
    }
  }
  const uint32_t key = KeyOf(req);
  if (key == kControlKey && req[0] == kFnRead) return Reply(req, kFnRead1, bootLoader ? 0 : 1);
  if (key == kControlKey && req[0] == kFnWrite1) {
    switch (req[4]) {
      case 0:
        bootLoader = true;
        erased_ = false;
        return Reply(req, kFnWriteOk, 0);
      case 3:
        if (!bootLoader) return Reply(req, kFnAbort, kCommandNotValid);
        // Erasing also closes a block under way and restarts the block count, so neither route can
        // continue an older transfer.
        erased_ = true;
        complete_ = false;
        image_.clear();
        blocks_ = 0;
        blockSid_.reset();
        return Reply(req, kFnWriteOk, 0);
      case 1:
        if (!complete_) return Reply(req, kFnAbort, kDataNotStored);
        bootLoader = false;
        // The CRC comes from the image itself; wrongCRC alters just what ImageCRC reports.
        started_ = Started{newVersion, ~Crc32Update(0xFFFFFFFF, image_)};
        complete_ = false;
        erased_ = false;
        return Reply(req, kFnWriteOk, 0);
      default:
        return Reply(req, kFnAbort, kCommandNotValid);
    }
  }
  if (key == kDataKey && req[0] == kFnDownloadInit) {
    // The size the host may announce in the init is not looked at; the last-segment bit decides
    // the end.
    if (!erased_) return Reply(req, kFnAbort, kCommandNotValid);
    receiving_ = true;
    nextToggle_ = 0;
    segment_ = 0;
    image_.clear();
    complete_ = false;
    return Reply(req, kFnWriteOk, 0);
  }
  return std::nullopt;
}

uint32_t ProgramDownload::ImageCRC() const {
  const uint32_t crc = ~Crc32Update(0xFFFFFFFF, image_);
  return wrongCRC ? crc ^ 0x00010000 : crc;
}

std::optional<std::vector<uint8_t>> ProgramDownload::HandleBlock(uint8_t client, std::span<const uint8_t> req,
                                                                 bool bootLoader) {
  // One block is 68 data messages of 60 bytes and an end message of 40: 68 * 60 + 40 = 4120.
  constexpr size_t kBlock = 4120, kData = 60, kDataMessages = 68, kEnd = 40;
  if (req.size() < 4 || req[1] < 0x06 || req[1] > 0x08) return std::nullopt;
  const uint8_t sid = req[2];
  // Dropping the session id means the client has to initiate the block again after an abort.
  auto abort = [&](uint8_t code) {
    blockSid_.reset();
    return std::vector<uint8_t>{client, 0x7F, sid, req[3], 0x00, 0x00, code};
  };
  if (!bootLoader || !erased_) return abort(0x04);
  switch (req[1]) {
    case 0x06: {
      const uint32_t n = req.size() >= 12 ? uint32_t(req[8] | req[9] << 8 | req[10] << 16 | req[11] << 24) : 0;
      if (n != kBlock) return abort(0x07);
      // Later blocks append, so the image is emptied for the first one only.
      if (blocks_ == 0) image_.clear();
      blockSid_ = sid;
      nextData_ = 1;
      block_.clear();
      return std::vector<uint8_t>{client, 0x26, sid, 0x00};
    }
    case 0x07:
      if (blockSid_ != sid || req[3] != nextData_ || nextData_ > kDataMessages || req.size() < 4 + kData)
        return abort(0x03);
      block_.insert(block_.end(), req.begin() + 4, req.begin() + 4 + kData);
      ++nextData_;
      return std::vector<uint8_t>{client, 0x28, sid, req[3]};
    default:
      if (blockSid_ != sid || nextData_ != kDataMessages + 1 || req[3] != kEnd || req.size() < 4 + kEnd)
        return abort(0x03);
      // Counting the refused block lets its retry through, and its bytes never reach the image.
      if (blocks_ == refuseBlock) {
        ++blocks_;
        return abort(0x05);
      }
      block_.insert(block_.end(), req.begin() + 4, req.begin() + 4 + kEnd);
      image_.insert(image_.end(), block_.begin(), block_.end());
      blockSid_.reset();
      ++blocks_;
      // No message marks the last block, so the image can be started after each block taken.
      complete_ = true;
      return std::vector<uint8_t>{client, 0x28, sid, uint8_t(kEnd)};
  }
}

std::optional<ProgramDownload::Started> ProgramDownload::TakeStarted() {
  auto s = std::move(started_);
  // Moving from an optional leaves it engaged, so without this reset the same start would be
  // reported again.
  started_.reset();
  return s;
}

}  // namespace drivesim
