// Stream reception over a real pseudo-terminal, against the simulated
// drive's program: frames, acknowledgements, object access meanwhile and
// the drive's stream faults.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/client.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/stream_parser.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx {
namespace {

using namespace std::chrono_literals;
using driver::rs232::testing::SimProcess;
using handler::StreamFrame;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kControl = 0x230007, kPeriod = 0x230008, kMode = 0x23001A, kStatus = 0x23001B, kFault = 0x23001C;
constexpr uint32_t kStatusword = 0x604100;
constexpr int kBaud = 921600;

handler::StreamOptions ackOptions() {
  Bytes ack{0xFE, 0x03, 0x81, 0, 0, 0};
  const uint32_t c = handler::StreamCRC32(ack);
  // The checksum goes on low byte first: 0x11223344 would be appended as 44 33 22 11.
  for (int i = 0; i < 4; ++i) ack.push_back(static_cast<uint8_t>(c >> (8 * i)));
  return {0xFE, 0xFF, ack};
}

// One simulated drive with a client connected to it. The client stays null when the connection
// fails, so each test asserts it before use. The destructor closes the client while the simulator
// still runs, since sim is destroyed only after the destructor's body.
struct Link {
  Link() : sim(DRIVESIM_EXE, {"--baud", std::to_string(kBaud)}) {
    Config cfg;
    cfg.Type = "RS232";
    cfg.RS232 = std::make_shared<RS232Config>(RS232Config{.Port = sim.Path(), .BaudRate = kBaud});
    auto c = NewClient(cfg);
    if (c) client = *c;
  }
  ~Link() {
    if (client) (void)client->Close();
  }
  // Subscribes, then tells the drive to stream at its fastest period.
  utilx::Result<utilx::Chan<StreamFrame>> Start() {
    // Subscribing comes before the writes so that the queue exists when the first frame arrives; a
    // test below expects to see sequence 0.
    auto q = client->SubscribeStream(utilx::Context(), 1, ackOptions());
    if (!q) return q;
    // The order matters: period and mode are set before the control write of 1 starts the stream.
    // The first failed write ends the start with its error.
    for (auto [od, dt, v] : {std::tuple{kPeriod, "Unsigned16", 2}, {kMode, "Unsigned8", 1}, {kControl, "Unsigned8", 1}})
      if (auto w = client->WInt(utilx::Context(), 1, dt, od, v); !w) return utilx::Fail(w.error());
    return q;
  }
  SimProcess sim;
  std::shared_ptr<Client> client;
};

// Up to n frames, or fewer when the queue closes or nothing comes for 3 s.
std::vector<StreamFrame> take(utilx::Chan<StreamFrame>& q, size_t n) {
  std::vector<StreamFrame> out;
  while (out.size() < n) {
    // The 3 s bound applies to each frame and not to the whole call, so a slow but steady stream
    // can still deliver all n.
    auto f = q.RecvFor(3s);
    if (!f) break;
    out.push_back(std::move(*f));
  }
  return out;
}

// Sequence steps that are not +1.
std::vector<int> jumps(const std::vector<StreamFrame>& fs) {
  std::vector<int> out;
  // The cast to eight bits makes the wrap from 255 to 0 count as a step of 1. One missing frame,
  // such as 41 followed by 43, is recorded as 2, and a repeated frame as 0.
  for (size_t i = 1; i < fs.size(); ++i)
    if (static_cast<uint8_t>(fs[i].Seq - fs[i - 1].Seq) != 1)
      out.push_back(static_cast<uint8_t>(fs[i].Seq - fs[i - 1].Seq));
  return out;
}

TEST(StreamLine, FramesPastTheWrapAndObjectAccessMeanwhile) {
  Link l;
  ASSERT_TRUE(l.client);
  auto q = l.Start();
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_THAT(l.client->RInt(utilx::Context(), 1, "Unsigned8", kStatus), HasValue(1));
  std::vector<StreamFrame> fs;
  // Frames are collected on a second thread so that the object reads and writes below compete with
  // a running stream. fs belongs to that thread until the join. 600 frames cover two full cycles
  // of 256 and 88 more, so the sequence wraps twice.
  std::jthread reader([&] { fs = take(*q, 600); });
  int reads = 0;
  while (reads < 40) {
    ASSERT_THAT(l.client->RInt(utilx::Context(), 1, "Unsigned16", kStatusword), HasValue(0x0237));
    ASSERT_THAT(l.client->WInt(utilx::Context(), 1, "Unsigned16", 0x201001, 100 + reads), HasValue(100 + reads));
    ++reads;
  }
  reader.join();
  ASSERT_EQ(fs.size(), 600u);
  EXPECT_EQ(fs.front().Seq, 0);
  EXPECT_THAT(jumps(fs), ::testing::IsEmpty());
  EXPECT_EQ(fs.front().Type, 1);
  ASSERT_EQ(fs.front().Payload.size(), 128u);
  // The last of the 40 writes had reads at 39, hence 100 + 39.
  EXPECT_THAT(l.client->RInt(utilx::Context(), 1, "Unsigned16", 0x201001), HasValue(139));
  auto st = l.sim.Control({{"cmd", "stream_stats"}});
  // A lower bound is used because the drive is still streaming when it is asked, and may have
  // passed another 255 beyond the 600 frames taken.
  EXPECT_GE(st.value("acks", 0), 2);  // 255 passed twice
  EXPECT_TRUE(l.client->StopStream());
  EXPECT_TRUE(q->IsClosed());
}

// With flow control the drive waits after 255 for the acknowledgement: the
// stream only goes on because the host sends it.
TEST(StreamLine, FlowControlAfter255) {
  Link l;
  ASSERT_TRUE(l.client);
  ASSERT_TRUE(l.sim.Do({{"cmd", "stream_flow"}, {"on", true}}));
  auto q = l.Start();
  ASSERT_TRUE(q);
  // Sequence 255 falls on the 256th and 512th frames, so reaching 520 takes both acknowledgements.
  auto fs = take(*q, 520);
  ASSERT_EQ(fs.size(), 520u);
  EXPECT_THAT(jumps(fs), ::testing::IsEmpty());
  EXPECT_EQ(l.sim.Control({{"cmd", "stream_stats"}}).value("acks", 0), 2);
}

TEST(StreamLine, DriveFaults) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    bool streamEnds;         // the frame queue closes by itself
    std::vector<int> jumps;  // in the frames that follow
  };
  // The jumps follow from the faults: one frame dropped for its checksum leaves a step of 2, and
  // three skipped numbers leave a step of 4. Stray bytes and unsolicited replies must cost no
  // frame, so their lists are empty.
  const std::vector<Case> cases = {
      {"bad crc", {{"kind", "crc"}}, false, {2}},
      {"bad crc after the early ack", {{"kind", "crc"}, {"seq", 255}}, true, {}},
      {"gap", {{"kind", "gap"}, {"skip", 3}}, false, {4}},
      {"stray bytes", {{"kind", "stray"}, {"hex", "00fe8113"}}, false, {}},
      {"unsolicited reply", {{"kind", "unsolicited"}, {"count", 3}}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link l;
    ASSERT_TRUE(l.client);
    auto q = l.Start();
    ASSERT_TRUE(q);
    auto fs = take(*q, 20);
    ASSERT_EQ(fs.size(), 20u);
    nlohmann::json cmd = c.fault;
    cmd["cmd"] = "stream_fault";
    ASSERT_TRUE(l.sim.Do(cmd));
    // The new frames join the first 20, so a jump right at the boundary is seen too. 300 more is
    // longer than a full cycle of 256, so a fault tied to sequence 255 is met within them.
    for (auto& f : take(*q, 300)) fs.push_back(std::move(f));
    if (c.streamEnds) {
      EXPECT_LT(fs.size(), 320u);
      EXPECT_TRUE(q->IsClosed());
      // The remaining checks need a full set of 320 frames, which an ended stream cannot give.
      continue;
    }
    ASSERT_EQ(fs.size(), 320u);
    EXPECT_EQ(jumps(fs), c.jumps);
    // Object access still answers the right value afterwards.
    EXPECT_THAT(l.client->RInt(utilx::Context(), 1, "Unsigned16", kStatusword), HasValue(0x0237));
  }
}

// A flood nobody reads: the frame queue keeps 512 and drops the rest.
TEST(StreamLine, FloodDropsFramesTheReaderCannotTake) {
  Link l;
  ASSERT_TRUE(l.client);
  auto q = l.Start();
  ASSERT_TRUE(q);
  ASSERT_TRUE(l.sim.Do({{"cmd", "stream_fault"}, {"kind", "flood"}, {"frames", 2000}}));
  // Nothing takes from q in this test, so once the first drop is counted the queue is full and its
  // length can be checked exactly. The deadline keeps a missing drop from hanging the test.
  const auto until = Clock::now() + 10s;
  while (l.client->Handler()->StreamDroppedFrames() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_GT(l.client->Handler()->StreamDroppedFrames(), 0u);
  EXPECT_EQ(q->Len(), 512u);
}

// A frame cut short, then nothing: the stop still ends within about one
// read time-out.
TEST(StreamLine, PartialFrameThenSilenceStopsPromptly) {
  // The 1500 ms limit below is chosen against this setting, at five times its value; with another
  // time-out the limit would prove nothing.
  ASSERT_EQ(utilx::GetSettings().ReadTimeout, 300ms);
  Link l;
  ASSERT_TRUE(l.client);
  auto q = l.Start();
  ASSERT_TRUE(q);
  ASSERT_EQ(take(*q, 10).size(), 10u);
  ASSERT_TRUE(l.sim.Do({{"cmd", "stream_fault"}, {"kind", "partial"}, {"bytes", 60}}));
  // Draining until 500 ms pass without a frame makes sure the stop is timed from silence, with the
  // cut frame as the last thing sent.
  while (q->RecvFor(500ms)) {
  }
  const auto t0 = Clock::now();
  EXPECT_TRUE(l.client->StopStream());
  EXPECT_LT(Clock::now() - t0, 1500ms);
  EXPECT_TRUE(q->IsClosed());
}

TEST(StreamLine, DriveReportsItsFault) {
  Link l;
  ASSERT_TRUE(l.client);
  auto q = l.Start();
  ASSERT_TRUE(q);
  ASSERT_EQ(take(*q, 10).size(), 10u);
  ASSERT_TRUE(l.sim.Do({{"cmd", "stream_fault"}, {"kind", "drive_fault"}, {"code", 7}}));
  // The frames already queued are drained first, so the status is read once the stream has gone
  // quiet. It reads 1 while streaming, as the first test checks, and 2 after the fault, with the
  // injected code in kFault.
  while (q->RecvFor(500ms)) {
  }
  EXPECT_THAT(l.client->RInt(utilx::Context(), 1, "Unsigned8", kStatus), HasValue(2));
  EXPECT_THAT(l.client->RInt(utilx::Context(), 1, "Unsigned8", kFault), HasValue(7));
  EXPECT_TRUE(l.client->StopStream());
}

}  // namespace
}  // namespace serialx
