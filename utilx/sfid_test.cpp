#include "utilx/sfid.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace utilx {
namespace {

using ::testing::ExitedWithCode;

std::string keyOf(uint64_t v, int limit) {
  std::array<uint8_t, 8> be{};
  for (int i = 7; i >= 0; --i, v >>= 8) be[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
  return ToBase62(be, limit);
}

TEST(ToBase62, KnownVectors) {
  struct Case {
    uint64_t v;
    int limit;
    std::string want;
  } cases[] = {
      {0, 60, "AAAAAAAAAA"},
      {1, 60, "BAAAAAAAAA"},
      // 62 and 63 take five bits; their sixth bit starts the next group.
      {62, 60, "eBAAAAAAAAA"},
      {63, 60, "fBAAAAAAAAA"},
      {(1ull << 60) - 1, 60, "ffffffffffff"},  // longest 60-bit key
      // 0 and limits from 64 up cover all 64 bits.
      {0, 0, "AAAAAAAAAAA"},
      {0, 64, "AAAAAAAAAAA"},
      {0, 200, "AAAAAAAAAAA"},
      {~0ull, 0, "ffffffffffffP"},
      {1ull << 63, 60, "AAAAAAAAAA"},  // bits above the limit are not written
  };
  for (const auto& c : cases) EXPECT_EQ(keyOf(c.v, c.limit), c.want) << c.v << " limit " << c.limit;
}

TEST(ToBase62, IdKeysAreTheTextOfTheirEightBytes) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> values = {0, 1, 62, 63, (1ull << 60) - 1, 1ull << 63, ~0ull, 0xFBEF7DF7BEFBEF7Dull};
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values)
    for (int limit : {0, 1, 13, 60, 63, 64, 100})
      ASSERT_EQ(IdToKey(static_cast<int64_t>(v), limit), keyOf(v, limit)) << v << " limit " << limit;
}

TEST(ToBase62, ShortInput) {
  const uint8_t one[] = {0x3D};  // 61: "9" then the two zero bits left
  EXPECT_EQ(ToBase62(one, 0), "9A");
  EXPECT_EQ(ToBase62({}, 60), "");
}

constexpr int64_t kT0 = SfidEpochMs + 123456789;

WallTime at(int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

struct Parts {
  int64_t ms, worker, seq;
};
Parts split(int64_t id) { return {(id >> 18) + SfidEpochMs, (id >> 12) & 63, id & 4095}; }

TEST(SfidGenerator, LayoutAndSequence) {
  ManualClock clock(at(kT0));
  auto g = NewGenerator(5, LargeSfidProfile, clock);
  int64_t a = g->NextID();
  EXPECT_EQ(a, ((kT0 - SfidEpochMs) << 18) | (5 << 12));
  int64_t b = g->NextID();  // same millisecond
  clock.Advance(std::chrono::milliseconds(1));
  int64_t c = g->NextID();
  clock.SetWall(at(kT0 - 10));  // clock set back: sequence restarts
  int64_t d = g->NextID();

  auto pb = split(b), pc = split(c), pd = split(d);
  EXPECT_EQ(pb.ms, kT0);
  EXPECT_EQ(pb.seq, 1);
  EXPECT_EQ(pc.ms, kT0 + 1);
  EXPECT_EQ(pc.seq, 0);
  EXPECT_EQ(pd.ms, kT0 - 10);
  EXPECT_EQ(pd.seq, 0);
  EXPECT_EQ(pd.worker, 5);
}

// Shows a fixed time for a number of reads, then the next millisecond.
class StepClock final : public Clock {
 public:
  StepClock(int64_t ms, int reads) : ms_(ms), left_(reads) {}
  SteadyTime Now() const override { return SteadyTime(); }
  WallTime Wall() const override {
    if (left_.fetch_sub(1) > 0) return at(ms_);
    ++spins_;
    return at(ms_ + 1);
  }
  void Sleep(Duration) override {}
  Status Sleep(const Context&, Duration) override { return Ok(); }
  mutable std::atomic<int> spins_{0};

 private:
  int64_t ms_;
  mutable std::atomic<int> left_;
};

TEST(SfidGenerator, SequenceOverflowWaitsForNextMillisecond) {
  // 4096 ids fit in one millisecond; the 4097th sees the same millisecond
  // once more and must move on to the next.
  StepClock clock(kT0, 4097);
  auto g = NewGenerator(0, LargeSfidProfile, clock);
  auto ids = g->NextIDs(4097);
  ASSERT_EQ(ids.size(), 4097u);
  auto last = split(ids[4095]);
  EXPECT_EQ(last.ms, kT0);
  EXPECT_EQ(last.seq, 4095);
  auto over = split(ids[4096]);
  EXPECT_EQ(over.ms, kT0 + 1);
  EXPECT_EQ(over.seq, 0);
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()), ids.end());
}

TEST(SfidGenerator, SmallProfileOverflow) {
  StepClock clock(kT0, 17);
  auto g = NewGenerator(7, SmallSfidProfile, clock);
  auto ids = g->NextIDs(17);
  EXPECT_EQ(ids[15], ((kT0 - SfidEpochMs) << 7) | (7 << 4) | 15);
  EXPECT_EQ(ids[16], ((kT0 + 1 - SfidEpochMs) << 7) | (7 << 4));
}

// Each millisecond for 4096 reads, then the next: a generator walks every
// id of the milliseconds in turn.
class TickClock final : public Clock {
 public:
  explicit TickClock(int64_t ms) : ms_(ms) {}
  SteadyTime Now() const override { return SteadyTime(); }
  WallTime Wall() const override { return at(ms_ + reads_.fetch_add(1) / 4096); }
  void Sleep(Duration) override {}
  Status Sleep(const Context&, Duration) override { return Ok(); }

 private:
  int64_t ms_;
  mutable std::atomic<int64_t> reads_{0};
};

TEST(KeyGenerator, KeysNeverRepeatWhereIdsShareTheirText) {
  // "e" and "f" stand for a group of five bits or of six, so some ids of one
  // millisecond write the same text; the generator must pass over all but one.
  constexpr int kMs = 4;
  std::set<std::string> plain;
  for (int64_t ms = 0; ms < kMs; ++ms)
    for (int64_t seq = 0; seq < 4096; ++seq) plain.insert(IdToKey(((kT0 - SfidEpochMs + ms) << 18) | seq, 60));
  ASSERT_LT(plain.size(), size_t{kMs * 4096}) << "the range holds no ids that share a key";

  TickClock clock(kT0);
  auto keys = NewKeyGenerator(NewGenerator(0, LargeSfidProfile, clock), 60);
  std::set<std::string> seen;
  int64_t last = -1;
  for (;;) {
    auto [id, key] = keys->Next();
    if (split(id).ms >= kT0 + kMs) break;
    ASSERT_GT(id, last);
    last = id;
    EXPECT_EQ(key, IdToKey(id, 60));
    EXPECT_TRUE(seen.insert(key).second) << key << " repeats";
  }
  // Few ids are passed over: those whose text a smaller id writes.
  EXPECT_GT(seen.size(), plain.size() * 99 / 100);
}

TEST(SfidGenerator, UniqueAndIncreasingAcrossThreads) {
  auto keys = NewKeyGenerator(NewGenerator(0, LargeSfidProfile), 60);
  constexpr int kThreads = 8, kEach = 3000;
  std::vector<std::vector<std::pair<int64_t, std::string>>> got(kThreads);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) got[t].push_back(keys->Next());
      });
  }
  std::set<int64_t> ids;
  std::set<std::string> texts;
  for (const auto& per : got) {
    for (size_t i = 0; i < per.size(); ++i) {
      ids.insert(per[i].first);
      texts.insert(per[i].second);
      EXPECT_EQ(per[i].second, IdToKey(per[i].first, 60));
      EXPECT_GE(per[i].second.size(), 10u);
      EXPECT_LE(per[i].second.size(), 12u);
      if (i > 0) {
        ASSERT_LT(per[i - 1].first, per[i].first);
      }
    }
  }
  EXPECT_EQ(ids.size(), size_t{kThreads * kEach});
  EXPECT_EQ(texts.size(), size_t{kThreads * kEach});
}

TEST(SfidGeneratorDeathTest, WorkerIdOutOfRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NewGenerator(64, LargeSfidProfile), ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} \\[SFID\\] workerid 64 is out of range \\[0, 63\\]\n$");
  EXPECT_EXIT(NewGenerator(-1, SmallSfidProfile), ExitedWithCode(1), "workerid -1 is out of range \\[0, 7\\]");
}

}  // namespace
}  // namespace utilx
