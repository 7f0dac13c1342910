#pragma once
// The control channel's boot-loader commands (one JSON object a line):
//
//   {"cmd":"boot_loader", ...}   sets the text boot loader's knobs, each optional:
//        "firmware_id"  the identification it accepts
//        "new_version"  the application's software version after "go"
//        "refuse_block" this block (from 0) is refused; -1: none
//        "answer_go"    "go" is answered instead of obeyed
//        "block_ms"     programming a block takes this long
//        "mute_at"      it never answers at this step: "hi", "match",
//                       "erase", "mode", "block", "go"; "" answers all
//   {"cmd":"boot_loader_status"} -> bootloader, blocks, erased
//
// An RS485 drive's boot loader takes program control and a segmented
// download instead; of the knobs it has "new_version" and "refuse_segment"
// (this segment, from 0, is refused), and its status has "received" (the
// characters of the image so far).
//
// "station" picks the drive, as for the other commands.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/drivesim/drive.h"

namespace drivesim {

class BootControl {
 public:
  explicit BootControl(std::vector<std::shared_ptr<Drive>> drives) : drives_(std::move(drives)) {}

  // The answer line for a boot-loader command; nullopt for any other line.
  std::optional<std::string> Handle(std::string_view line);

 private:
  std::vector<std::shared_ptr<Drive>> drives_;
};

}  // namespace drivesim
