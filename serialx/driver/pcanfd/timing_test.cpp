// The CAN FD channel's arithmetic: bit timing, length codes, frame times,
// bus load and the pause between requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/pcanfd/timing.h"

namespace serialx::driver::pcanfd {
namespace {

using namespace std::chrono_literals;

TEST(FDTiming, SearchFindsTheClosestSamplePoint) {
  struct Case {
    int baud, sp;
    bool data;
    std::optional<FDParams> want;  // none: no timing exists
  };
  // Three rows reach the segment limits. 250000 uses 320 quanta and a tseg1 of exactly 255. 125000
  // would have 640 quanta at prescaler 1 and a tseg1 of 279 at 2, so 4 is the first that fits.
  // 500000 in the data phase gives a tseg1 of 127, then 63, and fits with 31 at prescaler 4.
  const Case cases[] = {
      {1000000, 800, false, FDParams{1, 63, 16, 16}},
      {5000000, 750, true, FDParams{1, 11, 4, 4}},
      {500000, 800, false, FDParams{1, 127, 32, 32}},
      {250000, 800, false, FDParams{1, 255, 64, 64}},
      {125000, 875, false, FDParams{4, 139, 20, 20}},
      {2000000, 800, true, FDParams{1, 31, 8, 8}},
      {8000000, 750, true, FDParams{1, 6, 3, 3}},    // 700 per mille, the closest reachable
      {1000000, 990, false, FDParams{1, 78, 1, 1}},  // 987 per mille
      {3000000, 750, true, std::nullopt},            // no whole number of quanta per bit
      {500000, 800, true, FDParams{4, 31, 8, 8}},    // the data limits push the prescaler up
  };
  for (const auto& c : cases) {
    auto got = FindFDParams(c.baud, c.sp, c.data);
    if (!c.want) {
      EXPECT_THAT(got.has_value(), false) << c.baud;
      // EXPECT does not end the test, so the error is read just when there is one.
      if (!got) {
        EXPECT_EQ(got.error().Text(), "failed to find suitable FD parameters for baud " + std::to_string(c.baud) +
                                          ", sp " + std::to_string(c.sp));
      }
      // There is no value to compare in this case, and reading it below would be invalid.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.baud << ": " << got.error().Text();
    EXPECT_EQ(*got, *c.want) << c.baud << " at " << c.sp << ": " << got->brp << "/" << got->tseg1 << "/" << got->tseg2;
  }
}

// A rate or sample point of 0 stands for the default, so a row can set one phase and leave the
// other.
Config rates(int nominal, int data, int dataSample = 0, std::string text = "") {
  Config c;
  c.NominalBaud = nominal;
  c.DataBaud = data;
  c.DataSample = dataSample;
  c.BitrateFD = std::move(text);
  return c;
}

TEST(FDTiming, Text) {
  struct Case {
    Config cfg;
    std::string want;
  };
  // The row with 3 bit/s has no possible timing, so its text can come back just because nothing is
  // calculated. In the failing rows the prefix tells which phase had no timing.
  const Case cases[] = {
      {{},
       "f_clock=80000000,nom_brp=1,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=1,data_tseg1=11,data_tseg2=4,"
       "data_sjw=4"},
      {rates(500000, 2000000, 800),
       "f_clock=80000000,nom_brp=1,nom_tseg1=127,nom_tseg2=32,nom_sjw=32,data_brp=1,data_tseg1=31,data_tseg2=8,"
       "data_sjw=8"},
      {rates(3, 0, 0, "f_clock=40000000,nom_brp=1"), "f_clock=40000000,nom_brp=1"},
      {rates(3000000, 0),
       "nominal bitrate calculation failed: failed to find suitable FD parameters for baud 3000000, sp 800"},
      {rates(0, 3000000),
       "data bitrate calculation failed: failed to find suitable FD parameters for baud 3000000, sp 750"},
  };
  for (const auto& c : cases) {
    auto got = GetBitrateFDString(c.cfg);
    // Success and failure share one column: the timing text or the error's text.
    EXPECT_EQ(got ? *got : got.error().Text(), c.want);
  }
}

TEST(FDTiming, LengthCodes) {
  // The pairs sit on both sides of the steps: 12 still has code 9, 13 already 10. 65 bytes keep
  // code 15, as no longer frame exists.
  const std::pair<size_t, uint8_t> codes[] = {{0, 0},   {8, 8},   {9, 9},   {12, 9},  {13, 10}, {16, 10},
                                              {17, 11}, {20, 11}, {24, 12}, {25, 13}, {32, 13}, {33, 14},
                                              {48, 14}, {49, 15}, {64, 15}, {65, 15}};
  for (auto [n, dlc] : codes) EXPECT_EQ(DLCOf(n), dlc) << n;
  // Codes above 15 count as 64 bytes, so an odd value from outside cannot index past the table.
  const std::pair<uint8_t, size_t> lengths[] = {{5, 5},   {8, 8},   {9, 12},  {10, 16}, {11, 20}, {12, 24},
                                                {13, 32}, {14, 48}, {15, 64}, {16, 64}, {255, 64}};
  for (auto [dlc, n] : lengths) EXPECT_EQ(LengthOfDLC(dlc), n) << int{dlc};
}

TEST(FDTiming, FrameTimesAndLoad) {
  EXPECT_NEAR(FrameSeconds(0x601, kMsgFD | kMsgBRS, 8, 1000000, 5000000), 55.56e-6, 1e-9);
  // A classic frame has no data phase, so the data rate of 0 does not matter: (64 + 19 + 15) * 1.2
  // + 13 = 130.6 bits at 500 kbit/s.
  EXPECT_NEAR(FrameSeconds(0x601, 0, 8, 500000, 0), 261.2e-6, 1e-9);
  EXPECT_NEAR(FrameSeconds(0x601, kMsgFD, 8, 1000000, 5000000), (33.4 + 110.8) / 1e6, 1e-9);  // no switch
  EXPECT_NEAR(FrameSeconds(0x601, kMsgFD | kMsgBRS, 8, 0, 0), 55.56e-6, 1e-9);                // the defaults
  // 0x1000 lies above 0x7FF and is counted as an extended identifier, and 64 bytes take the larger
  // constant 33; 517 is 5 + 8 * 64.
  EXPECT_NEAR(FrameSeconds(0x1000, kMsgFD | kMsgBRS, 64, 1000000, 5000000), 56.2e-6 + (33 + 1.2 * 517) / 5e6, 1e-9);
  EXPECT_NEAR(FrameSeconds(0x1000, 0, 8, 1000000, 0), ((64 + 39 + 15) * 1.2 + 13) / 1e6, 1e-9);

  // 1000 frames of 55.56 µs are 55.56 ms, which is 11.112 percent of 500 ms.
  const double busy = 1000 * FrameSeconds(0x601, kMsgFD | kMsgBRS, 8, 1000000, 5000000);
  EXPECT_NEAR(BusLoadPercent(busy, 500ms, 500ms), 11.112, 1e-9);
  EXPECT_NEAR(BusLoadPercent(busy, 0ms, 500ms), 11.112, 1e-9) << "the interval stands in for no elapsed time";
  // 2 s of traffic in 1 s would be 200 percent. The comparison is exact because the cap itself is
  // returned.
  EXPECT_EQ(BusLoadPercent(2.0, 1s, 1s), 100.0);
}

TEST(FDTiming, DelayLadder) {
  struct Case {
    std::chrono::milliseconds now;
    double load;
    std::chrono::milliseconds next;
  };
  // The loads come in pairs around a limit, such as 21.9 and 22. A pause of 0 is treated as 1 ms
  // before the step, so a load of 25 leads straight to 10 ms; 7 ms is no level and falls back to 1
  // ms.
  const Case cases[] = {
      {0ms, 10, 1ms},     {0ms, 25, 10ms},    {1ms, 21.9, 1ms}, {1ms, 22, 10ms},    {1ms, 25, 10ms},  {10ms, 17.9, 1ms},
      {10ms, 18, 10ms},   {10ms, 31.9, 10ms}, {10ms, 32, 15ms}, {15ms, 27.9, 10ms}, {15ms, 36, 15ms}, {15ms, 40, 20ms},
      {20ms, 32.9, 15ms}, {20ms, 33, 20ms},   {20ms, 90, 20ms}, {7ms, 50, 1ms},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextDelay(c.now, c.load), utilx::Duration(c.next)) << c.now.count() << " ms at " << c.load;
}

}  // namespace
}  // namespace serialx::driver::pcanfd
