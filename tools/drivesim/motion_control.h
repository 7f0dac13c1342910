#pragma once
// The control channel's motion commands (one JSON object a line):
//
//   {"cmd":"motion_fault","code":29445,"status1":2,"status2":0,"minutes":7,
//    "warning":false}      a fault (or, with "warning", a warning) as the
//                          drive would raise it: error code, status words,
//                          a history record and the active lists
//   {"cmd":"motion_set","tune_ms":1500,"tune_fails":false,"self_test_ms":300,
//    "restore":"done"|"never","store":"done"|"never"}   any of them
//   {"cmd":"motion_state"} -> state, position, velocity, target
//
// "station" picks the drive, as for the other commands.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/drivesim/drive.h"
#include "tools/drivesim/motion.h"

namespace drivesim {

class MotionControl {
 public:
  MotionControl(std::vector<std::shared_ptr<Drive>> drives, std::vector<std::shared_ptr<Motion>> motions)
      : drives_(std::move(drives)), motions_(std::move(motions)) {}

  // The answer line for a motion command; nullopt for any other line.
  std::optional<std::string> Handle(std::string_view line, Time now);

 private:
  std::vector<std::shared_ptr<Drive>> drives_;
  std::vector<std::shared_ptr<Motion>> motions_;
};

}  // namespace drivesim
