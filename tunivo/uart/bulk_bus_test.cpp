// The session on a CAN FD link over the real PCAN-FD driver, the stand-in
// library and a simulated CAN FD drive: reads queued together travel as bulk
// reads, each gets its own value, and an object the drive lacks fails alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/fakecan/bus.h"
#include "tunivo/uart/session.h"
#include "utilx/settings.h"

namespace tunivo::uart {
namespace {

using namespace std::chrono_literals;

const bool kLibrary = [] {
  ::setenv("TUNIVO_PCANBASIC_LIBRARY", FAKECAN_DIR "/libpcanbasic.so", 1);
  return true;
}();

constexpr int kStation = 3;
constexpr uint32_t kMissing = 0x200107;  // in the DAT, not in the drive

struct Obj {
  uint32_t od;
  const char* type;
  std::optional<int64_t> want;  // none: the read fails
};

TEST(BulkReadOnTheBus, QueuedReadsTravelAsBulkReadsWithTheirOwnResults) {
  fakecan::Reset();
  // The driver resets the channel after each write, which drops a reply
  // that came before the reset: the drive takes 20 ms, far longer than a
  // loaded machine keeps a thread from running.
  fakecan::AddDrive({.station = kStation, .bitrate = 500000, .dataBitrate = 2000000, .answerUs = 20000});
  utilx::Settings s;
  s.ResultFlushEvery = 5ms;
  s.MissingRowPause = 1ms;
  s.CloseSettle = 0ms;
  utilx::ScopedSettings fast(s);

  const std::vector<Obj> objs = {
      {0x200101, "Integer8", -5},
      {0x200102, "Integer16", -300},
      {0x200103, "Integer32", -70000},
      {0x200104, "Unsigned8", 200},
      {0x200105, "Unsigned16", 60000},
      {0x200106, "Unsigned32", 0xFFFFFFF0},
      {kMissing, "Integer16", std::nullopt},
      {0x604100, "Unsigned16", 0x0237},
      {0x607800, "Integer16", -42},
  };
  auto dat = std::make_shared<datx::DatXLS>();
  for (const auto& o : objs) {
    datx::params::DatIX ix;
    ix.Index = o.od;
    ix.DataType = o.type;
    ix.R = true;
    dat->IXs[o.od] = ix;
  }
  SessionDeps deps;
  deps.events = std::make_shared<RecordingSink>();
  deps.getDat = [dat](std::string_view) -> Result<std::shared_ptr<datx::DatXLS>> { return dat; };
  ConnectParam p;
  p.COM = "USB0";
  p.Type = "CAN";
  p.Protocol = "pcanFD";
  p.NominalBaud = 500000;
  p.DataBaud = 2000000;
  p.ClientID = 1;
  ASSERT_TRUE(New(Context::Background(), p, DatMap{{1, {"demo", kStation}}}, deps).has_value());
  auto u = Instance();
  // Queued far faster than the drive answers one, so the runner finds them
  // waiting behind the first.
  std::vector<std::shared_ptr<RCmd>> reads;
  for (int round = 0; round < 3; ++round)
    for (const auto& o : objs) {
      reads.push_back(std::make_shared<RCmd>(1, o.od, AckChan(1)));
      u->RunCMD(2, reads.back());
    }
  for (size_t i = 0; i < reads.size(); ++i) {
    const Obj& o = objs[i % objs.size()];
    SCOPED_TRACE(::testing::Message() << std::hex << o.od << " round " << i / objs.size());
    auto a = reads[i]->Ack.RecvFor(5s);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Od, o.od);
    if (o.want) {
      EXPECT_TRUE(a->OK) << a->DATA.dump();
      EXPECT_EQ(a->DATA, *o.want);
    } else {
      EXPECT_FALSE(a->OK);
    }
  }
  int bulks = 0, items = 0;
  for (const auto& f : fakecan::Sent("pcan/0x51"))
    if (f.fd && f.len >= 4 && f.data[0] == kStation && f.data[1] == 0x19) {
      ++bulks;
      items += f.data[3];
      EXPECT_LE(f.data[3], 15);
    }
  EXPECT_GT(bulks, 0) << "no read travelled in a bulk read";
  EXPECT_GT(items, bulks) << "every bulk read carried one object";
  u->Close(true);
  fakecan::Reset();
}

}  // namespace
}  // namespace tunivo::uart
