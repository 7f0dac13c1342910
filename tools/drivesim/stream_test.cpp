// The simulated drive's stream: frames, pacing by flow control, the host's
// acknowledgement taken out of the request bytes.
#include "tools/drivesim/stream.h"

#include <gtest/gtest.h>

namespace drivesim {
namespace {

using namespace std::chrono_literals;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Sim {
  std::shared_ptr<Drive> drive = std::make_shared<Drive>(DefaultDictionary(), uint8_t{1});
  Streamer s{drive, 921600};
  Time t = Time{} + 1h;
  void on() {
    ASSERT_TRUE(drive->SetInt(stream_od::kMode, 1));
    ASSERT_TRUE(drive->SetInt(stream_od::kControl, 1));
  }
  // Frames due over the next d, stepped every millisecond.
  std::vector<std::vector<uint8_t>> run(Duration d) {
    std::vector<std::vector<uint8_t>> out;
    for (Time end = t + d; t < end; t += 1ms)
      for (auto& b : s.Step(t)) out.push_back(std::move(b));
    return out;
  }
};

TEST(DriveStreamTest, FramesWhileModeAndControlAreOn) {
  Sim sim;
  EXPECT_TRUE(sim.run(50ms).empty());
  sim.on();
  auto fs = sim.run(100ms);
  ASSERT_GT(fs.size(), 2u);
  EXPECT_EQ(sim.drive->GetInt(stream_od::kStatus).value(), 1);
  for (size_t i = 0; i < fs.size(); ++i) {
    ASSERT_EQ(fs[i].size(), 136u);
    EXPECT_EQ(fs[i][0], 0xFE);
    EXPECT_EQ(fs[i][1], 0x81);
    EXPECT_EQ(fs[i][3], uint8_t(i));
    EXPECT_EQ(le32(fs[i], 132), Crc32(std::span(fs[i]).first(132)));
  }
  ASSERT_TRUE(sim.drive->SetInt(stream_od::kControl, 0));
  EXPECT_TRUE(sim.run(50ms).empty());
  EXPECT_EQ(sim.drive->GetInt(stream_od::kStatus).value(), 0);
}

TEST(DriveStreamTest, FlowControlWaitsForTheAckAfter255) {
  Sim sim;
  sim.s.SetFlowControl(true);
  ASSERT_TRUE(sim.drive->SetInt(stream_od::kPeriod, 2));
  sim.on();
  auto fs = sim.run(2s);
  ASSERT_EQ(fs.size(), 256u);
  EXPECT_EQ(fs.back()[3], 255);
  EXPECT_TRUE(sim.s.Stats().waitingAck);
  sim.s.OnAck();
  fs = sim.run(10ms);
  ASSERT_FALSE(fs.empty());
  EXPECT_EQ(fs.front()[3], 0);
}

TEST(DriveStreamTest, HostAckFilter) {
  const std::vector<uint8_t> ack = StreamAckFrame();
  const std::vector<uint8_t> req{0x01, 0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E};
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    int acks;
    std::vector<uint8_t> passed;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> ps) {
    std::vector<uint8_t> o;
    for (auto& p : ps) o.insert(o.end(), p.begin(), p.end());
    return o;
  };
  std::vector<uint8_t> reqAck = cat({req, ack, req});
  // A write of 0x2FFE:00: 0xFE inside a request is no ack start.
  const std::vector<uint8_t> fe{0x05, 0x23, 0xFE, 0x2F, 0x00, 0x01, 0x03, 0x0E, 0x00, 0x99};
  // The boot loader's probe comes unframed and puts what follows off the
  // 10-byte grid.
  const std::vector<uint8_t> probe{'h', 'i'};

  const std::vector<Case> cases = {
      {"ack alone", {ack}, 1, {}},
      {"between requests", {reqAck}, 1, cat({req, req})},
      {"ack cut in two", {{ack.begin(), ack.begin() + 4}, {ack.begin() + 4, ack.end()}}, 1, {}},
      {"request cut before an ack",
       {{reqAck.begin(), reqAck.begin() + 3}, {reqAck.begin() + 3, reqAck.end()}},
       1,
       cat({req, req})},
      {"not an ack", {cat({{0xFE, 0x03, 0x81, 0, 0, 0, 1, 2, 3, 4}})}, 0, {0xFE, 0x03, 0x81, 0, 0, 0, 1, 2, 3, 4}},
      {"0xFE inside a request", {fe}, 0, fe},
      {"a request cut at its 0xFE", {{fe.begin(), fe.begin() + 3}, {fe.begin() + 3, fe.end()}}, 0, fe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostAckFilter f;
    int acks = 0;
    std::vector<uint8_t> passed;
    for (const auto& ch : c.chunks) {
      auto p = f.Take(ch, acks);
      passed.insert(passed.end(), p.begin(), p.end());
    }
    EXPECT_FALSE(f.Holding());
    EXPECT_EQ(acks, c.acks);
    EXPECT_EQ(passed, c.passed);
  }
}

// Off the 10-byte grid (after the boot loader's unframed probe) a 0xFE that
// ends a chunk may be held; a pause of the host hands it on and starts the
// grid again, so the next ack is seen.
TEST(DriveStreamTest, HostAckFilterStartsAgainWhenTheLineIsQuiet) {
  const std::vector<uint8_t> ack = StreamAckFrame();
  HostAckFilter f;
  int acks = 0;
  // Two probe bytes put the next request off the grid; its last byte is 0xFE.
  std::vector<uint8_t> in{'h', 'i', 0x01, 0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE};
  std::vector<uint8_t> passed = f.Take(in, acks);
  std::vector<uint8_t> held = f.LineQuiet();
  passed.insert(passed.end(), held.begin(), held.end());
  EXPECT_EQ(passed, in);
  EXPECT_FALSE(f.Holding());
  EXPECT_TRUE(f.Take(ack, acks).empty());
  EXPECT_EQ(acks, 1);
}

}  // namespace
}  // namespace drivesim
