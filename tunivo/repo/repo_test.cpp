/*
 * Tests the queries against a real database that the store fixture creates anew for each test. A
 * manual clock makes time stamps exact, and SQL triggers make single statements fail on demand.
 * Several tests wrap a call in a transaction that ends with an error, to see whether the call's
 * rows are rolled back with it. The last test needs no database and checks the JSON form of the
 * records.
 */
#include "tunivo/repo/repo.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbx/ctxdb.h"
#include "tunivo/repo/testing/store_fixture.h"
#include "tunivo/xlog/testing/app_log_file.h"
#include "utilx/clock.h"
#include "utilx/testing/matchers.h"

namespace tunivo::repo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using utilx::Context;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// Returned by the tests' own lambdas, so that IsErr can tell this planned failure from one raised
// by the database.
const utilx::Error ErrFollowUp = utilx::Error::New("follow-up failed");

// The process clock, set by hand for tests that look at time stamps.
class ClockedTest : public testing::StoreFixture {
 protected:
  // The base opens the database first; the manual clock takes over before the test body runs.
  void SetUp() override {
    testing::StoreFixture::SetUp();
    utilx::Clock::SetDefault(&clock());
  }
  // Takes the manual clock out again, so that later tests in the process do not run on it.
  void TearDown() override {
    utilx::Clock::SetDefault(nullptr);
    testing::StoreFixture::TearDown();
  }
  // One clock serves all tests of the process and is not reset between them, so tests compare with
  // nowMs() or with differences, not with fixed times.
  static utilx::ManualClock& clock() {
    static utilx::ManualClock c;
    return c;
  }
  static int64_t nowMs() { return dbm::NowMs(); }
  // ASSERT_THAT returns from this helper only: a failed statement marks the test as failed, but
  // its body goes on.
  void exec(const std::string& sql) { ASSERT_THAT(dbm::DB()->Run(Context(), sql, {}), IsOk()) << sql; }
  xlog::testing::AppLogFile appLog_;
};

using RepoTest = ClockedTest;

TEST_F(RepoTest, SaveDPJReplacesTheRecordOfAPath) {
  // Passes a key of its own to show that the stored record does not use it.
  auto k1 = SaveDPJ(Context(), DPJRecord{"caller-key", "p", "/w/p.tnprj", 0});
  ASSERT_THAT(k1, IsOk());
  EXPECT_NE(*k1, "caller-key");  // the hook makes the key
  EXPECT_GE(k1->size(), 10u);
  auto rec = GetDPJRecord(Context(), *k1);
  ASSERT_THAT(rec, IsOk());
  // The record went in with time 0 and comes back with the present time; the clock stands still,
  // so the two are equal to the millisecond.
  EXPECT_EQ(rec->UpdatedTs, nowMs());
  EXPECT_EQ(rec->Name, "p");

  auto k2 = SaveDPJ(Context(), DPJRecord{"", "p2", "/w/p.tnprj", 0});
  ASSERT_THAT(k2, IsOk());
  EXPECT_NE(*k1, *k2);
  // The first record is gone although the name changed from "p" to "p2": the replacement goes by
  // path alone.
  EXPECT_THAT(GetDPJRecord(Context(), *k1), IsErr(dbx::ErrNoRows));
  auto byPath = GetDPJByPath(Context(), "/w/p.tnprj");
  ASSERT_THAT(byPath, IsOk());
  EXPECT_EQ(byPath->DRK, *k2);
  EXPECT_EQ(byPath->Name, "p2");
  EXPECT_THAT(GetDPJByPath(Context(), "/w/other.tnprj"), IsErr(dbx::ErrNoRows));
}

TEST_F(RepoTest, SaveDPJKeepsTheOldRecordWhenTheInsertFails) {
  auto k1 = SaveDPJ(Context(), DPJRecord{"", "p", "/w/p.tnprj", 0});
  ASSERT_THAT(k1, IsOk());
  // Created after the first save, so the old row exists. In the next save the delete succeeds and
  // the insert aborts.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON dpj_record BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  EXPECT_THAT(SaveDPJ(Context(), DPJRecord{"", "p", "/w/p.tnprj", 0}), ErrText("insert refused"));
  // The old key is back, which shows that the delete was rolled back with the failed insert.
  EXPECT_THAT(GetDPJByPath(Context(), "/w/p.tnprj"), HasValue(::testing::Field(&DPJRecord::DRK, *k1)));
}

TEST_F(RepoTest, SaveDPJWarnsWhenTheOldRecordCannotBeDeleted) {
  ASSERT_THAT(SaveDPJ(Context(), DPJRecord{"", "p", "/w/p.tnprj", 0}), IsOk());
  // RAISE(ABORT) undoes only the delete statement and leaves the transaction open, so SaveDPJ can
  // still try its insert.
  exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON dpj_record BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  // The insert goes on and meets the row that stayed.
  EXPECT_THAT(SaveDPJ(Context(), DPJRecord{"", "p", "/w/p.tnprj", 0}),
              ErrText("UNIQUE constraint failed: dpj_record.name, dpj_record.file_path"));
  EXPECT_THAT(appLog_.Lines(),
              Contains("level=WARN msg=\"delete dpj record error next continue insert\" err=\"delete refused\" "
                       "file_path=/w/p.tnprj"));
}

TEST_F(RepoTest, SaveDPJJoinsTheCallersTransaction) {
  auto h = dbx::ToCtxDB(Context(), dbm::DB());
  auto err = h.RunInTx([&](dbx::CtxDB tx) -> utilx::Status {
    // Passing tx.Ctx() rather than a plain Context() is what lets SaveDPJ find the outer
    // transaction.
    auto k = SaveDPJ(tx.Ctx(), DPJRecord{"", "p", "/w/p.tnprj", 0});
    EXPECT_THAT(k, IsOk());
    return utilx::Fail(ErrFollowUp);
  });
  EXPECT_THAT(err, IsErr(ErrFollowUp));
  // SaveDPJ reported success inside, yet nothing is left: its own RunInTx did not commit apart
  // from the outer transaction.
  EXPECT_THAT(ListDPJRecords(Context()), HasValue(IsEmpty()));
}

TEST_F(RepoTest, TimeStampsOrderAndRemoval) {
  EXPECT_THAT(ListDPJRecords(Context()), HasValue(IsEmpty()));
  auto a = SaveDPJ(Context(), DPJRecord{"", "a", root_ + "/a.tnprj", 0});
  // Gives the two records different time stamps, without which the order of the list would be
  // open.
  clock().Advance(std::chrono::milliseconds(5));
  auto b = SaveDPJ(Context(), DPJRecord{"", "b", root_ + "/b.tnprj", 0});
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  // On a failed query the check is recorded and the loop runs over an empty list, so the test goes
  // on without touching a missing value.
  auto names = [] {
    std::vector<std::string> out;
    auto all = ListDPJRecords(Context());
    EXPECT_THAT(all, IsOk());
    for (const auto& r : all.value_or(std::vector<DPJRecord>{})) out.push_back(r.Name);
    return out;
  };
  EXPECT_THAT(names(), ElementsAre("b", "a"));
  clock().Advance(std::chrono::milliseconds(5));
  // Touching "a" 5 ms after "b" was saved moves it to the front of the list.
  ASSERT_THAT(UpdateDPJAtTs(Context(), *a), IsOk());
  EXPECT_THAT(names(), ElementsAre("a", "b"));
  EXPECT_THAT(GetDPJRecord(Context(), *a), HasValue(::testing::Field(&DPJRecord::UpdatedTs, nowMs())));
  EXPECT_THAT(UpdateDPJAtTs(Context(), "no-such-key"), IsOk());

  std::ofstream(root_ + "/a.tnprj") << "pkg";
  std::ofstream(root_ + "/keep.tnprj") << "pkg";
  // Even with deleteFile set, an unknown key ends before any unlink, as there is no record to take
  // a path from.
  EXPECT_THAT(RmDPJRecord(Context(), "no-such-key", true), IsOk());
  EXPECT_TRUE(std::filesystem::exists(root_ + "/keep.tnprj"));
  ASSERT_THAT(RmDPJRecord(Context(), *a, true), IsOk());
  EXPECT_FALSE(std::filesystem::exists(root_ + "/a.tnprj"));
  // b's file never existed: logged, and the record goes anyway.
  ASSERT_THAT(RmDPJRecord(Context(), *b, true), IsOk());
  EXPECT_THAT(appLog_.Lines(), Contains(HasSubstr("level=ERROR msg=\"remove dpj file error\" err=")));
  EXPECT_THAT(names(), IsEmpty());
}

TEST_F(RepoTest, PjCfgKeepsTheFirstInsertTime) {
  EXPECT_THAT(GetPjCFG(Context(), "mt_cfg_v1"), HasValue(std::string()));
  ASSERT_THAT(PutPjCFG(Context(), PJCfg{"mt_cfg_v1", "{\"a\":1}", 0}), IsOk());
  // Taken before the clock moves, so it is the time of the first insert.
  const int64_t first = nowMs();
  clock().Advance(std::chrono::seconds(3));
  int calls = 0;
  ASSERT_THAT(PutPjCFG(Context(), PJCfg{"mt_cfg_v1", "{\"a\":2}", 0},
                       [&](const Context&) {
                         ++calls;
                         return utilx::Ok();
                       }),
              IsOk());
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(GetPjCFG(Context(), "mt_cfg_v1"), HasValue(std::string("{\"a\":2}")));
  // GetPjCFG returns only the text, so this small row type maps the one column needed to read the
  // time stamp directly.
  struct Ts {
    int64_t updated_ts = 0;
    static const dbx::Table<Ts>& DbTable() {
      static const auto t = dbx::Table<Ts>("pj_cfg", "pcr").Col("updated_ts", &Ts::updated_ts);
      return t;
    }
  } ts;
  ASSERT_THAT(
      dbx::ToCtxDB(Context(), dbm::DB()).SelectRaw(&ts, "SELECT updated_ts FROM pj_cfg WHERE dom = ?", "mt_cfg_v1"),
      IsOk());
  // The second write came 3000 ms later and changed the text, but the stamp is still that of the
  // first.
  EXPECT_EQ(ts.updated_ts, first);

  // The follow-up's error is the result; the upsert before it stays.
  EXPECT_THAT(
      PutPjCFG(Context(), PJCfg{"dat_ix_grp", "[]", 0}, [](const Context&) { return utilx::Fail(ErrFollowUp); }),
      IsErr(ErrFollowUp));
  EXPECT_THAT(GetPjCFG(Context(), "dat_ix_grp"), HasValue(std::string("[]")));
}

TEST_F(RepoTest, GroupMembers) {
  ASSERT_THAT(SaveGrpIXs(Context(), "g1", {0x604000, 0x606400}), IsOk());
  const int64_t first = nowMs();
  clock().Advance(std::chrono::seconds(1));
  // A pair already there stays as it was; the new one is added.
  ASSERT_THAT(SaveGrpIXs(Context(), "g1", {0x604000, 0x607A00}), IsOk());
  ASSERT_THAT(SaveGrpIXs(Context(), "g2", {0x606400, 0x200100}), IsOk());
  // An empty list is an error when saving, while the list and delete calls below accept one.
  EXPECT_THAT(SaveGrpIXs(Context(), "g3", {}), IsErr(dbx::ErrEmptyInsert));

  std::vector<DatPJGrpIXs> rows;
  // Sorted by ix, the rows are 0x604000, 0x606400 and 0x607A00: rows[0] is the pair saved twice
  // and rows[2] the one added a second later.
  ASSERT_THAT(
      dbx::ToCtxDB(Context(), dbm::DB()).Select().Model(&rows).Where("key = ?", "g1").Order("ix").Scan(Context()),
      IsOk());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].UpdatedTs, first);  // 0x604000 kept its first time stamp
  EXPECT_EQ(rows[2].UpdatedTs, first + 1000);

  EXPECT_THAT(ListGrpIxs(Context(), {}), HasValue(IsEmpty()));
  // g1 holds three members and g2 two; 0x606400 is in both, so five rows give four keys.
  EXPECT_THAT(ListGrpIxs(Context(), {"g1", "g2"}),
              HasValue(UnorderedElementsAre(0x604000, 0x606400, 0x607A00, 0x200100)));
  EXPECT_THAT(ListGrpIxs(Context(), {"none"}), HasValue(IsEmpty()));

  // No keys must mean no rows, not the whole table; the four keys checked next are still there.
  ASSERT_THAT(DeleteIxGrp(Context(), {}), IsOk());
  EXPECT_THAT(ListGrpIxs(Context(), {"g1", "g2"}), HasValue(::testing::SizeIs(4)));
  ASSERT_THAT(DeleteIxGrp(Context(), {"g1"}), IsOk());
  // 0x606400 outlives g1 because g2 has its own row for it.
  EXPECT_THAT(ListGrpIxs(Context(), {"g1", "g2"}), HasValue(UnorderedElementsAre(0x606400, 0x200100)));
}

TEST_F(RepoTest, SaveGrpIXsRunsOutsideTheCallersTransaction) {
  auto h = dbx::ToCtxDB(Context(), dbm::DB());
  // A read-only transaction that has not read yet holds no lock, so the
  // insert on its own connection can commit.
  auto err = h.RunInRoTx([&](dbx::CtxDB tx) -> utilx::Status {
    EXPECT_THAT(SaveGrpIXs(tx.Ctx(), "g", {1}), IsOk());
    return utilx::Fail(ErrFollowUp);
  });
  EXPECT_THAT(err, IsErr(ErrFollowUp));
  // The row is there although the surrounding transaction ended with an error, so the insert was
  // not part of it.
  EXPECT_THAT(ListGrpIxs(Context(), {"g"}), HasValue(ElementsAre(1)));
}

TEST_F(RepoTest, ListGrpIxsGivesEachKeyOnceInRowOrder) {
  ASSERT_THAT(SaveGrpIXs(Context(), "a", {7, 3}), IsOk());
  ASSERT_THAT(SaveGrpIXs(Context(), "b", {3, 9}), IsOk());
  // The groups hold four rows, 7 and 3 in "a", 3 and 9 in "b"; the shared 3 must come once, which
  // leaves three.
  auto got = ListGrpIxs(Context(), {"a", "b"});
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ(std::count(got->begin(), got->end(), 3), 1);
}

TEST_F(RepoTest, DeleteGrpIxReachesOnlyTheKeyAndItsPrefixChildren) {
  // Pairs each special character with names it would wrongly reach if left unescaped: as a bare
  // pattern "a_%" would also match "ab" and "aXx". "xa" contains "a" but does not start with it.
  const std::vector<std::string> groups{"a", "ab", "A1", "b", "a%", "a%x", "a_", "a_x", "aXx", "a\\", "a\\z", "xa"};
  // hit lists the groups that must lose member 1 when key is deleted. The key "%" hits none, since
  // no group starts with that character; unescaped it would match them all.
  struct Case {
    std::string key;
    std::vector<std::string> hit;
  } cases[] = {
      // LIKE still ignores ASCII case: "A1" is a child of "a".
      {"a", {"a", "ab", "A1", "a%", "a%x", "a_", "a_x", "aXx", "a\\", "a\\z"}},
      {"a%", {"a%", "a%x"}},
      {"a_", {"a_", "a_x"}},
      {"a\\", {"a\\", "a\\z"}},
      {"b", {"b"}},
      {"%", {}},
  };
  auto h = dbx::ToCtxDB(Context(), dbm::DB());
  for (const auto& c : cases) {
    // Each case removes rows, so the table is emptied and filled again before the next.
    ASSERT_THAT(h.Truncate(static_cast<DatPJGrpIXs*>(nullptr)), IsOk());
    std::vector<DatPJGrpIXs> rows;
    for (const auto& g : groups)
      for (int64_t ix : {1, 2}) rows.push_back(DatPJGrpIXs{g, ix, 0});
    // Twelve groups with members 1 and 2 make 24 rows; member 2 is never deleted and shows that
    // the ix filter holds.
    ASSERT_THAT(h.BulkInsert(rows), IsOk());
    ASSERT_THAT(DeleteGrpIx(Context(), c.key, {}), IsOk());  // no OD keys: nothing goes
    ASSERT_THAT(DeleteGrpIx(Context(), c.key, {1}), IsOk());
    // rows still holds the 24 inserted rows; the count below relies on Scan replacing them.
    ASSERT_THAT(h.Select().Model(&rows).Scan(Context()), IsOk());
    // Starts from all groups and strikes out those whose member 1 is still stored; what remains
    // was deleted.
    std::vector<std::string> lost = groups;
    for (const auto& r : rows)
      if (r.IX == 1) std::erase(lost, r.Key);
    // For key "a" ten groups are hit, so 24 - 10 = 14 rows must remain; a higher loss would mean
    // that member 2 was touched.
    EXPECT_EQ(rows.size(), 2 * groups.size() - c.hit.size()) << "key " << c.key;
    EXPECT_THAT(lost, ::testing::UnorderedElementsAreArray(c.hit)) << "key " << c.key;
  }
}

TEST(RecordJson, Keys) {
  nlohmann::json d = DPJRecord{"K", "n", "/p", 5};
  EXPECT_EQ(d.dump(), R"({"drk":"K","file_path":"/p","name":"n","updated_ts":5})");
  // An empty cfg is left out of the JSON, and the time stamp 5 does not appear in either form.
  nlohmann::json c = PJCfg{"lang", "", 5};
  EXPECT_EQ(c.dump(), R"({"dom":"lang"})");
  c = PJCfg{"lang", "en-US", 5};
  EXPECT_EQ(c.dump(), R"({"cfg":"en-US","dom":"lang"})");
  // JSON has no hex numbers: 0x604000 is written as 6307840. The group's time stamp is left out
  // too.
  nlohmann::json g = DatPJGrpIXs{"g", 0x604000, 5};
  EXPECT_EQ(g.dump(), R"({"ix":6307840,"key":"g"})");
  EXPECT_EQ(nlohmann::json::parse(R"({"dom":"x","cfg":"y"})").get<PJCfg>().Cfg, "y");
}

}  // namespace
}  // namespace tunivo::repo
