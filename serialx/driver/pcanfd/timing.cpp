/*
 * Calculates the timing, lengths, bus times and pauses of a CAN FD channel from its arguments
 * alone, with no state kept between calls. GetBitrateFDString runs FindFDParams for the nominal
 * phase and then for the data phase, and the first failure ends it. The rest forms a chain: summed
 * results of FrameSeconds are the busy time for BusLoadPercent, and its percentage picks the next
 * level in NextDelay.
 */
#include "serialx/driver/pcanfd/timing.h"

#include <fmt/format.h>

namespace serialx::driver::pcanfd {

using namespace std::chrono_literals;
using utilx::Fail;

// Tries each prescaler that divides the clock into whole quanta per bit. At 1 Mbit/s and 800 per
// mille, prescaler 1 gives 80 quanta, 64 of them before the sample point, so tseg1 is 63 and tseg2
// 16. A rate of 0 or less skips the loop and fails.
utilx::Result<FDParams> FindFDParams(int baud, int sp, bool dataPhase, int64_t clockHz) {
  const int maxTseg1 = dataPhase ? 31 : 255;
  const int maxTseg2 = dataPhase ? 15 : 127;
  FDParams best;
  int bestErr = 999999;
  for (int brp = 1; brp <= 1024 && baud > 0; ++brp) {
    const int64_t per = static_cast<int64_t>(baud) * brp;
    if (clockHz % per != 0) continue;
    const int64_t tq = clockHz / per;
    if (tq < 4 || tq > 385) continue;
    // The first quantum of a bit belongs to neither segment, hence s - 1 below; the minimum of 2
    // keeps tseg1 at 1 or more.
    const int64_t s = std::max<int64_t>(tq * sp / 1000, 2);
    const int64_t tseg1 = s - 1, tseg2 = tq - s;
    if (tseg1 > maxTseg1 || tseg2 < 1 || tseg2 > maxTseg2) continue;
    const int reached = static_cast<int>(s * 1000 / tq);
    const int err = std::abs(reached - sp);
    // Strictly less, so that an equally good larger prescaler does not replace a smaller one.
    if (err < bestErr) {
      bestErr = err;
      best = {brp, static_cast<int>(tseg1), static_cast<int>(tseg2), static_cast<int>(tseg2)};
    }
  }
  if (best.brp == 0) return Fail(utilx::Errorf("failed to find suitable FD parameters for baud %d, sp %d", baud, sp));
  return best;
}

utilx::Result<std::string> GetBitrateFDString(const Config& cfg) {
  if (!cfg.BitrateFD.empty()) return cfg.BitrateFD;
  auto nom = FindFDParams(cfg.NominalBaud ? cfg.NominalBaud : kDefaultNominalBaud,
                          cfg.NominalSample ? cfg.NominalSample : kDefaultNominalSample, false);
  if (!nom) return Fail(utilx::Errorf("nominal bitrate calculation failed: %w", nom.error()));
  auto dat = FindFDParams(cfg.DataBaud ? cfg.DataBaud : kDefaultDataBaud,
                          cfg.DataSample ? cfg.DataSample : kDefaultDataSample, true);
  if (!dat) return Fail(utilx::Errorf("data bitrate calculation failed: %w", dat.error()));
  return fmt::format(
      "f_clock={},nom_brp={},nom_tseg1={},nom_tseg2={},nom_sjw={},data_brp={},data_tseg1={},data_tseg2={},data_sjw={}",
      kClockHz, nom->brp, nom->tseg1, nom->tseg2, nom->sjw, dat->brp, dat->tseg1, dat->tseg2, dat->sjw);
}

// Rounds up to the next length a frame can have: 13 bytes need 16, the limit at index 1, so the
// code is 10. Anything above 48 gets 15, even beyond 64.
uint8_t DLCOf(size_t n) {
  if (n <= 8) return static_cast<uint8_t>(n);
  static constexpr size_t kLimits[] = {12, 16, 20, 24, 32, 48};
  for (size_t i = 0; i < std::size(kLimits); ++i)
    if (n <= kLimits[i]) return static_cast<uint8_t>(9 + i);
  return 15;
}

size_t LengthOfDLC(uint8_t dlc) {
  static constexpr size_t kLengths[] = {12, 16, 20, 24, 32, 48, 64};
  if (dlc <= 8) return dlc;
  if (dlc >= 15) return 64;
  return kLengths[dlc - 9];
}

double FrameSeconds(uint32_t id, uint8_t msgType, size_t n, int nominalBaud, int dataBaud) {
  const double r = nominalBaud > 0 ? nominalBaud : kDefaultNominalBaud;
  const double d = dataBaud > 0 ? dataBaud : kDefaultDataBaud;
  const bool standard = id <= 0x7FF;
  const double bytes = static_cast<double>(n);
  // With a rate switch, part a runs at the nominal rate and part b at the data rate. For 8 bytes
  // at 1 and 5 Mbit/s: 33.4 µs + 110.8 / 5 µs = 55.56 µs.
  if (msgType & kMsgFD) {
    const double a = standard ? 33.4 : 56.2;
    const double b = (n <= 16 ? 28.0 : 33.0) + 1.2 * (5.0 + 8.0 * bytes);
    return (msgType & kMsgBRS) ? a / r + b / d : (a + b) / r;
  }
  const double bits = (8.0 * bytes + (standard ? 19.0 : 39.0) + 15.0) * 1.2 + 13.0;
  return bits / r;
}

double BusLoadPercent(double busy, utilx::Duration elapsed, utilx::Duration interval) {
  const auto span = elapsed > utilx::Duration::zero() ? elapsed : interval;
  const double secs = std::chrono::duration<double>(span).count();
  if (secs <= 0) return 0;
  return std::min(100.0, busy / secs * 100.0);
}

// Each level is left downwards at a lower load than it was entered (10 ms: up at 22, down below
// 18), so a load near a limit does not make the pause swing. A value that is no level returns to 1
// ms.
utilx::Duration NextDelay(utilx::Duration current, double l) {
  if (current == utilx::Duration::zero()) current = 1ms;
  if (current == 1ms) return l >= 22 ? utilx::Duration(10ms) : utilx::Duration(1ms);
  if (current == 10ms) return l < 18 ? utilx::Duration(1ms) : l >= 32 ? utilx::Duration(15ms) : utilx::Duration(10ms);
  if (current == 15ms) return l < 28 ? utilx::Duration(10ms) : l >= 37 ? utilx::Duration(20ms) : utilx::Duration(15ms);
  if (current == 20ms) return l < 33 ? utilx::Duration(15ms) : utilx::Duration(20ms);
  return 1ms;
}

}  // namespace serialx::driver::pcanfd
