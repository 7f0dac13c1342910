// The simulated drive's one-shot scope: a write of the scope control fills
// the buffer with the placed sources' samples and the control reads 0 again.
#include "tools/drivesim/scope_capture.h"

#include <gtest/gtest.h>

#include "tools/drivesim/stream.h"
#include "tools/drivesim/request_testing.h"

namespace drivesim {
namespace {

using testing::Request;
using Bytes = std::vector<uint8_t>;
const Time kT0 = Time(std::chrono::seconds(1000));

// Reads a signed value of the given width. Flipping the sign bit and subtracting it extends the
// sign: 30 F8 is 0xF830, flipped 0x7830 = 30768, less 32768 is -2000.
int64_t le(const Bytes& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t k = 0; k < width; ++k) v |= uint64_t(b[at + k]) << (8 * k);
  const uint64_t sign = uint64_t(1) << (8 * width - 1);
  return int64_t(v ^ sign) - int64_t(sign);
}

TEST(DriveScopeCaptureTest, BufferHoldsPlacedSourcesInTheirWidths) {
  struct Case {
    const char* why;
    std::vector<std::pair<uint32_t, uint32_t>> sources;
    std::vector<size_t> widths;  // bytes per channel, in slot order
  };
  // In each case with sources the first listed width belongs to slot 1, the channel that carries
  // the sine checked below.
  const Case cases[] = {
      {"a pair source fills slot 1, a 16-bit source slot 3", {{0x230005, 0x60640020}, {0x230003, 0x60780010}}, {4, 2}},
      {"the pair source takes slot 2 when slot 1 is set", {{0x230001, 0x60410010}, {0x230005, 0x60640020}}, {2, 4}},
      {"an 8-bit source", {{0x230001, 0x20100108}}, {1}},
      {"nothing placed, nothing captured", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Dictionary d = DefaultDictionary();
    AddScopeObjects(d);
    // 300 samples cover both the peak at sample 50 and the trough at sample 150 of the 200-sample
    // sine.
    ASSERT_TRUE(d.SetInt(scope_od::kSamples, 300));
    for (auto [k, v] : c.sources) ASSERT_TRUE(d.SetInt(k, v));
    const Bytes buf = ScopeBuffer(d);
    size_t per = 0;
    for (size_t w : c.widths) per += w;
    ASSERT_EQ(buf.size(), per * 300);
    // Without sources there is no first width to look up.
    if (per == 0) continue;
    // The first channel's sine reaches its amplitude a quarter period in.
    const int64_t amp = c.widths[0] == 1 ? 100 : 1000 * int64_t(c.widths[0]);
    // Samples are interleaved, so the first channel of sample 50 starts at 50 times the bytes per
    // sample.
    EXPECT_EQ(le(buf, 50 * per, c.widths[0]), amp);
    EXPECT_EQ(le(buf, 150 * per, c.widths[0]), -amp);
  }
}

TEST(DriveScopeCaptureTest, ControlWriteCapturesOnlyOutsideContinuousMode) {
  auto drive = std::make_shared<Drive>(DefaultDictionary(), uint8_t{1});
  // Needed for the control and mode objects its constructor adds; its Step is never called, so the
  // stream itself does not run.
  Streamer streamer{drive, 115200};
  AddScopeCapture(*drive);
  ASSERT_TRUE(drive->SetInt(0x230001, 0x606C0020));
  ASSERT_TRUE(drive->SetInt(scope_od::kSamples, 10));

  ASSERT_TRUE(drive->SetInt(stream_od::kMode, 1));
  (void)drive->FeedSerial(Request(1, fn::kWrite1, stream_od::kControl, 1), kT0);
  // In continuous mode the 1 must survive and the buffer stay empty, as the capture leaves that
  // write alone.
  EXPECT_EQ(drive->GetInt(stream_od::kControl).value(), 1);
  EXPECT_TRUE(drive->GetBytes(scope_od::kBuffer).value().empty());
  // Back to 0, so the 0 expected at the end can only follow from the second request's capture.
  ASSERT_TRUE(drive->SetInt(stream_od::kControl, 0));

  ASSERT_TRUE(drive->SetInt(stream_od::kMode, 0));
  (void)drive->FeedSerial(Request(1, fn::kWrite1, stream_od::kControl, 1), kT0);
  EXPECT_EQ(drive->GetInt(stream_od::kControl).value(), 0);
  // One 32-bit source over 10 samples is 40 bytes.
  EXPECT_EQ(drive->GetBytes(scope_od::kBuffer).value().size(), 40u);
}

}  // namespace
}  // namespace drivesim
