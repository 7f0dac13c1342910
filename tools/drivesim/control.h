#pragma once
// The control channel of the simulated drive program: one JSON object a line
// in, one JSON object a line out. Commands (every one may name "station" to
// pick a drive on a shared line; the first drive otherwise):
//
//   {"cmd":"get","od":"6041:00"}                 -> {"ok":true,"value":567}
//                                                   (texts: "text", blocks: "hex")
//   {"cmd":"set","od":"6041:00","value":1}       also "text":"..." or "hex":"00ff"
//   {"cmd":"fault","kind":"no_reply","count":1,"od":"6041:00"}
//        kinds: no_reply, delay, split, wrong_length, bad_checksum,
//        other_station, other_index, other_subindex, abort; options
//        "count" (default 1, -1 always), "od", "delay_ms", "split_at",
//        "length_delta", "abort_code", "value" (the wrong
//        checksum, station, index or subindex)
//   {"cmd":"delay","ms":200,"count":1}           the same as a delay fault
//   {"cmd":"clear_faults"}
//   {"cmd":"log"}                                -> {"ok":true,"log":[...]}
//   {"cmd":"clear_log"}
//   {"cmd":"silent","on":true}
//   {"cmd":"restart","boot_ms":500,"new_station":9}   both optional
//   {"cmd":"on_restart","boot_ms":500,"new_station":9} what the next restart does
//   {"cmd":"bootloader","on":true}
//   {"cmd":"status"}                             -> station, silent, bootloader
//                                                   (and plugged, with a cable)
//   {"cmd":"pull"} / {"cmd":"plug"}              pull the line's cable out and
//                                                   put it back: meanwhile bytes
//                                                   either way are lost
//
// "od" is "IIII:SS" in hexadecimal or the OD key as a number. Failures answer
// {"ok":false,"error":"..."}.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/drivesim/cable.h"
#include "tools/drivesim/drive.h"

namespace drivesim {

class Control {
 public:
  // cable: the line's, when the transport has one to pull.
  explicit Control(std::vector<std::shared_ptr<Drive>> drives, std::shared_ptr<Cable> cable = nullptr)
      : drives_(std::move(drives)), cable_(std::move(cable)) {}

  // Handles one line and returns the answer line (without the line end).
  std::string Handle(std::string_view line, Time now);

 private:
  std::vector<std::shared_ptr<Drive>> drives_;
  std::shared_ptr<Cable> cable_;
};

}  // namespace drivesim
