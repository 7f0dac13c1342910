#pragma once
// The drive's program control and program-data download over object
// frames (RS485): 0x1F51:01 stops the application into the boot loader (0),
// erases it (3) and starts it (1); a segmented download into 0x1F50:01
// carries the new image. Sans-I/O: the drive hands it request bodies under
// its own lock and frames what it answers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drivesim {

class ProgramDownload {
 public:
  using Body = std::array<uint8_t, 8>;

  // The answer to a request that belongs to the program download; nullopt
  // for any other request. bootLoader is the drive's mode, changed here.
  std::optional<Body> Handle(const Body& req, bool& bootLoader);

  // CAN FD block transfer: the answer to a block message (initiate 0x06,
  // data 0x07, end 0x08 in byte 1) from this client; nullopt for any other
  // message.
  std::optional<std::vector<uint8_t>> HandleBlock(uint8_t client, std::span<const uint8_t> req, bool bootLoader);
  // The CRC the boot loader reports for the image taken so far.
  uint32_t ImageCRC() const;

  // After a start: the image, for the drive's new identity.
  struct Started {
    std::string version;
    uint32_t crc = 0;
  };
  std::optional<Started> TakeStarted();

  std::string newVersion = "1.12.0.3";
  int refuseSegment = -1;  // this segment (from 0) is answered with an abort
  int refuseBlock = -1;    // CAN FD: this block's (from 0) end message is aborted
  bool wrongCRC = false;   // CAN FD: the reported CRC differs from the image's
  size_t Received() const { return image_.size(); }

 private:
  static constexpr uint32_t kControlKey = 0x1F5101;
  static constexpr uint32_t kDataKey = 0x1F5001;
  bool erased_ = false;
  bool receiving_ = false;
  unsigned nextToggle_ = 0;
  int segment_ = 0;
  std::vector<uint8_t> image_;
  // The CAN FD block under way: its session id, the next data message,
  // its bytes so far; and the blocks taken.
  std::optional<uint8_t> blockSid_;
  unsigned nextData_ = 0;
  std::vector<uint8_t> block_;
  int blocks_ = 0;
  bool complete_ = false;
  std::optional<Started> started_;
};

}  // namespace drivesim
