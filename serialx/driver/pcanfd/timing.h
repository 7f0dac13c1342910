#pragma once
// The arithmetic of a CAN FD channel: the bit timing searched for from bit
// rates and sample points, the data length code, the bus time of a frame,
// the bus load of a tick and the pause kept between requests while another
// master shares the bus. No I/O here.

#include <chrono>
#include <cstdint>
#include <string>

#include "serialx/driver/pcanfd/config.h"
#include "utilx/error.h"

namespace serialx::driver::pcanfd {

inline constexpr int64_t kClockHz = 80000000;
inline constexpr int kDefaultNominalBaud = 1000000;
inline constexpr int kDefaultNominalSample = 800;
inline constexpr int kDefaultDataBaud = 5000000;
inline constexpr int kDefaultDataSample = 750;

struct FDParams {
  int brp = 0;
  int tseg1 = 0;
  int tseg2 = 0;
  int sjw = 0;
  friend bool operator==(const FDParams&, const FDParams&) = default;
};

// The prescaler and time segments closest to the sample point (per mille)
// at this bit rate; among equally close ones the smallest prescaler.
[[nodiscard]] utilx::Result<FDParams> FindFDParams(int baud, int samplePermille, bool dataPhase,
                                                   int64_t clockHz = kClockHz);

// The library's bit-timing text for the config (BitrateFD as it is when set).
[[nodiscard]] utilx::Result<std::string> GetBitrateFDString(const Config& cfg);

// The data length code of a frame of n bytes, and the bytes a code stands for.
uint8_t DLCOf(size_t n);
size_t LengthOfDLC(uint8_t dlc);

inline constexpr uint8_t kMsgFD = 0x04, kMsgBRS = 0x08, kMsgEcho = 0x20, kMsgErrFrame = 0x40, kMsgStatus = 0x80;

// Seconds the frame holds the bus (stuff bits estimated).
double FrameSeconds(uint32_t id, uint8_t msgType, size_t n, int nominalBaud, int dataBaud);

// Percent of the elapsed time the bus was busy, at most 100; the interval
// stands in for an elapsed time of 0 or less.
double BusLoadPercent(double busySeconds, utilx::Duration elapsed, utilx::Duration interval);

// The next pause between requests from the current one and the bus load (in
// percent), one level per request; a current pause of 0 counts as 1 ms.
utilx::Duration NextDelay(utilx::Duration current, double loadPercent);

}  // namespace serialx::driver::pcanfd
