#pragma once
// The control channel's stream commands (one JSON object a line):
//
//   {"cmd":"stream_fault","kind":K,...}   K and its options:
//        crc          "count" (default 1), "seq" (only the frame with this
//                     sequence, e.g. 255: right after the host's early ack)
//        gap          "skip" sequence numbers (default 1)
//        stray        "hex" bytes between two frames (default "1337fe")
//        flood        "frames" back to back (default 600)
//        unsolicited  "count" object replies nobody asked for
//        partial      "bytes" of the next frame (default 40), then silence
//        drive_fault  "code" (default 7): status 2, the stream stops
//   {"cmd":"stream_flow","on":true}       wait for the ack after frame 255
//   {"cmd":"stream_clear"}                drop the stream faults
//   {"cmd":"stream_stats"}                -> running, waiting_ack, frames,
//                                            crc_injected, gaps_injected,
//                                            acks, stray_bytes, unsolicited
//
// "station" picks the drive, as for the other commands.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/drivesim/stream.h"

namespace drivesim {

class StreamControl {
 public:
  explicit StreamControl(std::vector<std::shared_ptr<Streamer>> streamers, std::vector<uint8_t> stations)
      : streamers_(std::move(streamers)), stations_(std::move(stations)) {}

  // The answer line for a stream command; nullopt for any other line.
  std::optional<std::string> Handle(std::string_view line);

 private:
  std::vector<std::shared_ptr<Streamer>> streamers_;
  std::vector<uint8_t> stations_;
};

}  // namespace drivesim
