/*
 * Plain settings for opening one CAN FD channel, from which GetBitrateFDString makes the bit
 * timing text; the defaulted equality compares every field.
 */
#pragma once
// Parameters of the PCAN-FD driver.

#include <string>

#include "serialx/driver/pcan/config.h"

namespace serialx::driver::pcanfd {

struct Config {
  pcan::TPCANHandle Channel = 0;
  int ClientID = 0;
  int NominalBaud = 0;
  int NominalSample = 0;
  int DataBaud = 0;
  int DataSample = 0;
  std::string BitrateFD;
  Duration Timeout{0};
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace serialx::driver::pcanfd
