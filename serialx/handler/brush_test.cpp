// Firmware download over a real pseudo-terminal against the simulated
// drive's program and its text boot loader: the whole download, the faults
// that end it, and the download that follows a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "serialx/client.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/brush_testing.h"
#include "utilx/clock.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace std::chrono_literals;
using driver::rs232::testing::SimProcess;
using testing::Firmware;
using testing::Record;
using testing::Stages;
using testing::Step;
using utilx::testing::HasValue;

utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

struct Link {
  explicit Link(std::vector<std::string> args, bool rs485 = false, const utilx::Settings& st = quick())
      : settings(st), sim(DRIVESIM_EXE, withBoot(std::move(args))) {
    Config cfg;
    cfg.Type = "RS232";
    cfg.RS232 = std::make_shared<RS232Config>(RS232Config{.Port = sim.Path(), .BaudRate = 115200, .Rs485 = rs485});
    auto c = NewClient(cfg);
    if (c) client = *c;
  }
  ~Link() {
    if (client) (void)client->Close();
  }
  static std::vector<std::string> withBoot(std::vector<std::string> a) {
    a.insert(a.end(), {"--boot-ms", "20"});
    return a;
  }

  // One download; onStep may act on the line while it runs.
  utilx::Error Download(const utilx::Context& ctx, std::vector<Step>& steps,
                        const std::function<void(const Step&)>& onStep = nullptr, const std::string& id = "TNV-S1",
                        int station = 1, size_t blocks = 3) {
    steps.clear();
    return client->Brush(ctx, station, {id, Firmware(blocks), 0, 0}, Record(steps, onStep));
  }

  // The application's version once it has started again.
  std::string VersionAfterBoot(int station = 1) {
    for (int i = 0; i < 100; ++i) {
      if (auto v = client->RTxt(utilx::Context(), station, 0x100A00)) return *v;
      utilx::Clock::Default().Sleep(50ms);
    }
    return "";
  }

  utilx::ScopedSettings settings;
  SimProcess sim;
  std::shared_ptr<Client> client;
};

TEST(Brush, WholeDownloadOverTheTextBootLoader) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> steps;
    int64_t matchBaud;
  } cases[] = {
      {"application running",
       {},
       {"brush_connect", "brush_handshake", "brush_match_firmware", "brush_erase_eeprom", "brush_write_eeprom",
        "brush_end"},
       115200},
      {"already in its boot loader",
       {"--bootloader"},
       {"brush_handshake", "brush_match_firmware", "brush_erase_eeprom", "brush_write_eeprom", "brush_end"},
       115200},
      // The host has to find the boot loader's rate; the line returns to its
      // own rate for the application afterwards.
      {"boot loader at 9600",
       {"--boot-baud", "9600"},
       {"brush_connect", "brush_handshake", "brush_match_firmware", "brush_erase_eeprom", "brush_write_eeprom",
        "brush_end"},
       9600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link l(c.args);
    ASSERT_TRUE(l.client);
    ASSERT_TRUE(l.sim.Do({{"cmd", "boot_loader"}, {"new_version", "1.12.0.9"}}));
    std::vector<Step> steps;
    EXPECT_FALSE(l.Download(utilx::Context(), steps));
    EXPECT_EQ(Stages(steps), c.steps);
    ASSERT_FALSE(steps.empty());
    for (const auto& s : steps) EXPECT_EQ(s.err, "") << s.step;
    auto match =
        std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.step == "brush_match_firmware"; });
    ASSERT_NE(match, steps.end());
    EXPECT_EQ(std::get<int64_t>(match->data), c.matchBaud);
    // One progress report per block, at each block's first character.
    std::vector<int64_t> positions;
    for (const auto& s : steps)
      if (s.step == "brush_write_eeprom") positions.push_back(std::get<BrushProgressPair>(s.data)[0]);
    EXPECT_THAT(positions, ::testing::ElementsAre(0, 4120, 8240));
    EXPECT_TRUE(std::holds_alternative<double>(steps.back().data));
    EXPECT_THAT(l.client->Handler()->GetBaud(), HasValue(115200));
    EXPECT_EQ(l.VersionAfterBoot(), "1.12.0.9");
  }
}

// Each fault ends the download with its step's failure; with the fault gone
// the same firmware downloads into the same drive.
TEST(Brush, FailureThenDownloadedAgain) {
  struct Case {
    const char* name;
    nlohmann::json knob;  // set before, cleared after the failed download
    std::string failStep, failErr;
    bool pullCable = false;
    bool cancel = false;
    std::string id = "TNV-S1";
  } cases[] = {
      {"refused block", {{"refuse_block", 1}}, "brush_write_eeprom", "NG_WRITE_EEPROM"},
      {"silent at a block", {{"mute_at", "block"}}, "brush_write_eeprom", "NG_WRITE_EEPROM"},
      {"silent at the erase", {{"mute_at", "erase"}}, "brush_erase_eeprom", "NG_ERASE_EEPROM"},
      {"start answered", {{"answer_go", true}}, "brush_end", "NG_WRITE"},
      {"another drive's firmware", {}, "brush_match_firmware", "NG_MATCH_FIRMWARE", false, false, "TNV-X9"},
      {"cable pulled", {}, "brush_write_eeprom", "NG_WRITE_EEPROM", true},
      {"cancelled", {}, "brush_write_eeprom", "NG_CANCEL", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link l({});
    ASSERT_TRUE(l.client);
    if (!c.knob.empty()) {
      nlohmann::json cmd = c.knob;
      cmd["cmd"] = "boot_loader";
      ASSERT_TRUE(l.sim.Do(cmd));
    }
    auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
    std::vector<Step> steps;
    const utilx::Error err = l.Download(
        ctx, steps,
        [&](const Step& s) {
          if (s.step != "brush_write_eeprom" || !s.err.empty()) return;
          if (c.pullCable) (void)l.sim.Do({{"cmd", "pull"}});
          if (c.cancel) cancel();
        },
        c.id);
    EXPECT_EQ(err.Text(), c.failErr);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().step, c.failStep);
    EXPECT_EQ(steps.back().err, c.failErr);
    for (size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].err, "") << "only the last call fails";

    if (c.pullCable) {
      ASSERT_TRUE(l.sim.Do({{"cmd", "plug"}}));
    }
    ASSERT_TRUE(l.sim.Do({{"cmd", "boot_loader"},
                          {"refuse_block", -1},
                          {"mute_at", ""},
                          {"answer_go", false},
                          {"new_version", "1.12.0.7"}}));
    EXPECT_EQ(l.sim.Control({{"cmd", "boot_loader_status"}}).value("bootloader", false), true)
        << "a failed download leaves the drive in its boot loader";
    EXPECT_FALSE(l.Download(utilx::Context(), steps)) << (steps.empty() ? "" : steps.back().err);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().step, "brush_handshake") << "the drive waits in its boot loader";
    EXPECT_EQ(steps.back().step, "brush_end");
    EXPECT_EQ(l.VersionAfterBoot(), "1.12.0.7");
  }
}

// RS485: program control and the segmented program-data download, also
// when every reply carries another station byte, and again after a refused
// segment.
TEST(Brush, ProgramDownloadOnRS485) {
  struct Case {
    const char* name;
    nlohmann::json fault;  // for every request; empty: none
    int refuseSegment;
  } cases[] = {
      {"whole download", {}, -1},
      {"replies from another station", {{"cmd", "fault"}, {"kind", "other_station"}, {"value", 9}, {"count", -1}}, -1},
      {"refused segment, then again", {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A repeated request meets a late answer less often at the real read
    // time-out; the download itself has no wait of its own per segment.
    utilx::Settings st = quick();
    st.ReadTimeout = 300ms;
    Link l({"--rs485", "--stations", "3"}, true, st);
    ASSERT_TRUE(l.client);
    ASSERT_TRUE(l.sim.Do({{"cmd", "boot_loader"}, {"new_version", "1.12.0.8"}, {"refuse_segment", c.refuseSegment}}));
    if (!c.fault.empty()) {
      ASSERT_TRUE(l.sim.Do(c.fault));
    }
    std::vector<Step> steps;
    utilx::Error err = l.Download(utilx::Context(), steps, nullptr, "TNV-S1", 3, 1);
    if (c.refuseSegment >= 0) {
      EXPECT_THAT(err.Text(), ::testing::StartsWith("unexpected download ack: 0380501f01"));
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.back().step, "brush_write_eeprom");
      EXPECT_EQ(steps.back().err, err.Text());
      ASSERT_TRUE(l.sim.Do({{"cmd", "boot_loader"}, {"refuse_segment", -1}}));
      err = l.Download(utilx::Context(), steps, nullptr, "TNV-S1", 3, 1);
    }
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Stages(steps), (std::vector<std::string>{"brush_connect", "brush_handshake", "brush_erase_eeprom",
                                                       "brush_write_eeprom", "brush_end"}));
    EXPECT_EQ(l.sim.Control({{"cmd", "boot_loader_status"}}).value("received", 0), 4120);
    ASSERT_TRUE(l.sim.Do({{"cmd", "clear_faults"}}));
    EXPECT_EQ(l.VersionAfterBoot(3), "1.12.0.8");
  }
}

}  // namespace
}  // namespace serialx::handler
