// Gathering reads into bulk reads on a CAN FD link, against a fake CAN FD
// client that records what it was asked.
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/errors.h"
#include "tunivo/uart/session.h"
#include "utilx/settings.h"

namespace tunivo::uart {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr uint32_t kGate = 0x400000;  // a write that holds the runner until released
constexpr uint32_t kBase = 0x500000;  // readable objects kBase + 0x100 * i

// Answers each read with a value computed from its address and logs single and bulk reads apart,
// so a test can tell how an object was fetched as well as what came back. mu guards the logs and
// the failing set, which the session and the test use from different threads.
class FakeFdClient : public SessionClient {
 public:
  FakeFdClient() : SessionClient(nullptr) {}

  Result<int64_t> RInt(const Context&, int station, const serialx::DataType&, uint32_t od) override {
    std::lock_guard lk(mu);
    singles.push_back({station, od});
    if (failing.count(od)) return utilx::Fail(serialx::handler::ErrNoAcknowledge);
    return valueOf(od);
  }
  Result<int64_t> WInt(const Context&, int, const serialx::DataType&, uint32_t od, int64_t v) override {
    // Only the gate object blocks. The wait ends after 3 s even without a release, so a broken
    // test fails instead of hanging.
    if (od == kGate) (void)gate.RecvFor(3s);
    return v;
  }
  std::vector<serialx::BulkReadResult> ReadInts(const Context&, int station,
                                                const std::vector<serialx::BulkReadItem>& items) override {
    std::lock_guard lk(mu);
    std::vector<uint32_t> addrs;
    std::vector<serialx::BulkReadResult> out;
    for (const auto& it : items) {
      addrs.push_back(it.Address);
      // A failing address gets its error in its own place and the rest still get values, so the
      // answer keeps the length and order of the request.
      if (failing.count(it.Address)) out.push_back({it.Address, 0, serialx::handler::ErrNoAcknowledge});
      else out.push_back({it.Address, valueOf(it.Address), {}});
    }
    bulks.push_back({station, addrs});
    return out;
  }
  bool IsFD() const override { return true; }

  // Gives every obj(i) its own value that fits Unsigned16, so a mixed-up result shows: obj(1) is
  // 0x500100 and reads 0x5001, obj(19) reads 0x5013.
  static int64_t valueOf(uint32_t od) { return od >> 8; }

  std::mutex mu;
  std::vector<std::pair<int, std::vector<uint32_t>>> bulks;
  std::vector<std::pair<int, uint32_t>> singles;
  std::set<uint32_t> failing;
  utilx::Chan<int> gate{1};
};

uint32_t obj(int i) { return kBase + 0x100 * uint32_t(i); }

utilx::Settings fdSettings() {
  utilx::Settings s;
  s.ResultFlushEvery = 5ms;
  s.MissingRowPause = 1ms;
  s.CloseSettle = 0ms;
  return s;
}

// A running session over the fake client, with devices 1 and 2 sharing one DAT. Their stations
// equal their ids, which is why the tests can expect the device id in the client's logs.
struct FdRig {
  // unitObjects: the DAT lists SI-unit objects, so unit readings follow.
  explicit FdRig(bool unitObjects = false) {
    auto dat = std::make_shared<datx::DatXLS>();
    auto add = [&](uint32_t od, const char* type, bool w) {
      datx::params::DatIX ix;
      ix.Index = od;
      ix.DataType = type;
      ix.R = true;
      ix.W = w;
      ix.L = true;  // no read-back of the gate
      dat->IXs[od] = ix;
    };
    add(kGate, "Unsigned16", true);
    // A text object, so that a test can queue a read that does not fit among integer reads.
    add(0x100A00, "Visible String", false);
    // Twenty objects are more than one bulk read takes: they fill one of 15 and leave 5.
    for (int i = 0; i < 20; ++i) add(obj(i), "Unsigned16", false);
    add(0x60A800, "Unsigned32", false);
    if (unitObjects) dat->FactorGroupODs = std::make_shared<datx::dat_cfg::DatUserUnitODs>();
    SessionDeps deps;
    deps.events = sink;
    deps.getDat = [dat](std::string_view) -> Result<std::shared_ptr<datx::DatXLS>> { return dat; };
    // The session gets the very client the rig holds, so the tests can read its logs and set
    // failures while it runs.
    deps.newClient = [c = fake](const ConnectParam&) -> Result<SessionClientPtr> { return c; };
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and does not
    // compile in a constructor.
    EXPECT_TRUE(
        New(Context::Background(), ConnectParam{}, DatMap{{1, {"demo", 1}}, {2, {"demo", 2}}}, deps).has_value());
    u = Instance();
  }
  ~FdRig() { u->Close(true); }

  // Holds the runner on a write so that what follows queues up together.
  std::shared_ptr<WCmd> Hold() {
    auto w = std::make_shared<WCmd>(1, kGate, Json(1), AckChan(1));
    u->RunCMD(1, w);
    return w;
  }
  // The gate buffers one token, so it may be sent before the runner reaches the write. On return
  // the write is answered, but the reads behind it may still be running; tests wait for their
  // replies before looking at the logs.
  void Release(const std::shared_ptr<WCmd>& w) {
    (void)fake->gate.TrySend(1);
    EXPECT_TRUE(w->Ack.RecvFor(3s).has_value());
  }
  std::shared_ptr<RCmd> Read(int mcID, uint32_t od) {
    auto r = std::make_shared<RCmd>(mcID, od, AckChan(1));
    u->RunCMD(2, r);
    return r;
  }
  // Empty when no reply comes within the bound. A test that expects silence passes a short bound,
  // since it has to wait all of it.
  static std::optional<ACK> Reply(const std::shared_ptr<RCmd>& r, std::chrono::milliseconds bound = 3000ms) {
    return r->Ack.RecvFor(bound);
  }

  // Declared first so that the settings are in force before the constructor body starts the
  // session, and are restored only after the other members are gone.
  utilx::ScopedSettings settings{fdSettings()};
  std::shared_ptr<FakeFdClient> fake = std::make_shared<FakeFdClient>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Uart> u;
};

TEST(BulkRead, GathersUpToFifteenObjectsPerRequest) {
  FdRig r;
  auto hold = r.Hold();
  std::vector<std::shared_ptr<RCmd>> reads;
  for (int i = 0; i < 20; ++i) reads.push_back(r.Read(1, obj(i)));
  r.Release(hold);
  for (int i = 0; i < 20; ++i) {
    auto a = FdRig::Reply(reads[size_t(i)]);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->DATA, FakeFdClient::valueOf(obj(i)));
    EXPECT_EQ(a->Od, obj(i));
  }
  // Each batch is logged before its results are returned, so after the last reply the log is
  // complete.
  std::lock_guard lk(r.fake->mu);
  ASSERT_EQ(r.fake->bulks.size(), 2u);
  EXPECT_EQ(r.fake->bulks[0].second.size(), 15u);
  EXPECT_EQ(r.fake->bulks[1].second.size(), 5u);
  EXPECT_TRUE(r.fake->singles.empty());
}

// Two commands for one object take one entry in the request, and both are answered from it.
TEST(BulkRead, DuplicatesShareTheirObjectsResult) {
  FdRig r;
  auto hold = r.Hold();
  auto a = r.Read(1, obj(1)), b = r.Read(1, obj(1)), c = r.Read(1, obj(2));
  r.Release(hold);
  // The fallback turns a missing reply into a plain mismatch instead of a read from an empty
  // optional.
  for (auto& x : {a, b}) EXPECT_EQ(FdRig::Reply(x).value_or(ACK::Fail("none")).DATA, FakeFdClient::valueOf(obj(1)));
  EXPECT_TRUE(FdRig::Reply(c).has_value());
  std::lock_guard lk(r.fake->mu);
  ASSERT_EQ(r.fake->bulks.size(), 1u);
  EXPECT_THAT(r.fake->bulks[0].second, ElementsAre(obj(1), obj(2)));
}

// The queue holds objects 1 and 2 of device 1, object 3 of device 2, object 4 of device 1, then a
// text. The first two travel together; device 2 ends that batch, and the text leaves object 4
// alone. A batch of one goes out as a single read.
TEST(BulkRead, GatheringStopsAtAnotherDeviceOrKind) {
  FdRig r;
  auto hold = r.Hold();
  auto a = r.Read(1, obj(1)), b = r.Read(1, obj(2)), other = r.Read(2, obj(3)), d = r.Read(1, obj(4));
  auto text = r.Read(1, 0x100A00);
  r.Release(hold);
  for (auto& x : {a, b, other, d}) ASSERT_TRUE(FdRig::Reply(x).has_value());
  std::lock_guard lk(r.fake->mu);
  ASSERT_EQ(r.fake->bulks.size(), 1u);
  EXPECT_THAT(r.fake->bulks[0].second, ElementsAre(obj(1), obj(2)));
  // The other device's read ran on its own, then the next read of device 1.
  EXPECT_THAT(r.fake->singles, ElementsAre(std::pair<int, uint32_t>{2, obj(3)}, std::pair<int, uint32_t>{1, obj(4)}));
}

TEST(BulkRead, FailedEntryKeepsItsErrorWithoutRetry) {
  FdRig r;
  {
    std::lock_guard lk(r.fake->mu);
    r.fake->failing.insert(obj(2));
  }
  auto hold = r.Hold();
  auto a = r.Read(1, obj(1)), b = r.Read(1, obj(2)), c = r.Read(1, obj(3));
  r.Release(hold);
  EXPECT_TRUE(FdRig::Reply(a).value_or(ACK::Fail("none")).OK);
  auto failed = FdRig::Reply(b);
  ASSERT_TRUE(failed.has_value());
  // The whole reply is compared as text, with the key in decimal: obj(2) is 0x500200, printed as
  // 5243392.
  EXPECT_EQ(ackx::ToJson(*failed).dump(),
            fmt::format(R"({{"ok":false,"data":"no acknowledge from device","data_":0,"od":{}}})", obj(2)));
  EXPECT_TRUE(FdRig::Reply(c).value_or(ACK::Fail("none")).OK);
  EXPECT_EQ(r.u->ErrorStreak(), 0);
  std::lock_guard lk(r.fake->mu);
  EXPECT_EQ(r.fake->bulks.size(), 1u);
  EXPECT_TRUE(r.fake->singles.empty()) << "no retry of a bulk entry";
}

// An aborted read is treated by where the runner meets it: behind a live read, while gathering, it
// is answered "ABORTED"; at the head of the queue it is dropped without a reply.
TEST(BulkRead, DeadReadsWhileGatheringAreAnsweredAborted) {
  FdRig r;
  auto hold = r.Hold();
  auto first = r.Read(1, obj(1));
  auto dead = r.Read(1, obj(2));
  // The gate is still held here, so the flag is set before the runner can reach the read.
  dead->Abort();
  r.Release(hold);
  EXPECT_TRUE(FdRig::Reply(first).has_value());
  EXPECT_EQ(FdRig::Reply(dead).value_or(ACK::Ok(0)).DATA, "ABORTED");

  auto hold2 = r.Hold();
  auto deadFirst = r.Read(1, obj(3));
  deadFirst->Abort();
  r.Release(hold2);
  EXPECT_FALSE(FdRig::Reply(deadFirst, 50ms).has_value()) << "a dead read taken from the queue gets no reply";
}

// The log is checked as soon as the first reply arrives, so the unit objects must have been read,
// one by one, before that reply goes out.
TEST(FactorGroup, FirstIntegerSuccessReadsTheUnitObjectsOnce) {
  FdRig r(true);
  ASSERT_TRUE(FdRig::Reply(r.Read(1, obj(1))).value_or(ACK::Fail("none")).OK);
  {
    std::lock_guard lk(r.fake->mu);
    EXPECT_THAT(r.fake->singles,
                ElementsAre(std::pair<int, uint32_t>{1, obj(1)}, std::pair<int, uint32_t>{1, 0x60A800},
                            std::pair<int, uint32_t>{1, 0x60A900}, std::pair<int, uint32_t>{1, 0x60AA00}));
  }
  EXPECT_EQ(r.sink->Named(kEventReload).size(), 1u);
  // The fake returns the same value as before for this unit object, so a second reload event would
  // be wrong.
  ASSERT_TRUE(FdRig::Reply(r.Read(1, 0x60A800)).value_or(ACK::Fail("none")).OK);
  ASSERT_TRUE(FdRig::Reply(r.Read(1, obj(2))).value_or(ACK::Fail("none")).OK);
  EXPECT_EQ(r.sink->Named(kEventReload).size(), 1u) << "an unchanged unit object reloads nothing";
}

}  // namespace
}  // namespace tunivo::uart
