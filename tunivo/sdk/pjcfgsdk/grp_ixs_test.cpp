// The OD keys of groups and the rows of OD keys with their dependencies,
// over a small user DAT with known references and groups.
#include "tunivo/sdk/pjcfgsdk/grp_ixs.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/params/number.h"
#include "tunivo/sdk/pjcfgsdk/testing/dat_store.h"
#include "tunivo/sdk/pjcfgsdk/testing/mini_dat.h"
#include "utilx/testing/matchers.h"

namespace tunivo::pjcfgsdk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::MiniDat;
using testing::ParamRow;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

const utilx::Context bg = utilx::Context::Background();

// Sheet order (row numbers) is D, C, B, A, so sorting by row shows.
constexpr int64_t D = 0x200004, C = 0x200003, B = 0x200002, A = 0x200001;
constexpr int64_t Lost = 0x200101;             // depends on an object the DAT lacks
constexpr int64_t F = 0x200201, G = 0x200202;  // depend on each other
constexpr int64_t H = 0x200301;                // an empty entry, then C
constexpr int64_t Bad = 0x200401;              // an entry that is not hexadecimal
constexpr int64_t Deep = 0x200501;             // depends on Lost

// ParamRow("2000", "02", "200004") is object 0x200002, which depends on 0x200004. The rows form
// small separate graphs: a tree under A, the loop of F and G, and the broken references of Lost,
// Bad and Deep.
MiniDat Mini() {
  MiniDat d;
  d.params = {ParamRow("2000", "04"),           ParamRow("2000", "03"),
              ParamRow("2000", "02", "200004"), ParamRow("2000", "01", "200002,200003"),
              ParamRow("2001", "01", "2001FF"), ParamRow("2002", "01", "200202"),
              ParamRow("2002", "02", "200201"), ParamRow("2003", "01", ",200003"),
              ParamRow("2004", "01", "zz"),     ParamRow("2005", "01", "200101")};
  // A row with one cell opens a panel, whose key is the first word; the rows after it are its
  // members. A is in both panels, so duplicates can be observed.
  d.panels = {{"P1 One"}, {"d1", "200001"}, {"d2", "200002"}, {"P2 Two"}, {"d3", "200003"}, {"d4", "200001"}};
  // Two heading rows, then the keys column by column: group 0 has A and Lost, 1 has B, 2 has C and
  // F, 3 has D. The merge A1:B1 puts "Status" and "Control" under "Drive".
  d.varGroup = {{"Drive", "", "Motion", "Misc"},
                {"Status", "Control"},
                {"200001", "200002", "200003", "200004"},
                {"200101", "", "200201"}};
  d.varMerges = {"A1:B1", "C1:C2", "D1:D2"};
  return d;
}

class GrpIXs : public testing::DatStore {
 protected:
  // The base set-up runs first, since the DAT is written under root_, which comes from the base
  // class.
  void SetUp() override {
    DatStore::SetUp();
    testing::WriteDat(root_, "mini", Mini());
  }
};

TEST_F(GrpIXs, BuiltInGroups) {
  struct Case {
    const char* key;
    std::vector<int64_t> want;
  };
  // The expected lists follow the order asked for: "3,x,2" reads as groups 3, 0, 2, hence D, then
  // A and Lost, then C and F.
  const Case cases[] = {
      {"defaultGrp", {A, B, C, A}},  // panel after panel, duplicates kept
      {"P2", {C, A}},
      {"var_grp:0,1", {A, Lost, B}},
      {"var_grp:3,x,2", {D, A, Lost, C, F}},  // a part that is not a number is group 0
      {"var_grp:2,99", {C, F}},               // an unknown group adds nothing
  };
  for (const auto& c : cases) EXPECT_THAT(ListGrpIXs(bg, "mini", c.key), HasValue(ElementsAreArray(c.want))) << c.key;
}

TEST_F(GrpIXs, AUserGroupHasItsRowsAndThoseOfItsDirectSubGroups) {
  // Three levels on one branch, so that a sub-group of a sub-group can be told from a direct one.
  std::vector<GrpCfgItem> tree = {
      {"top", "", false, {{"mid", "", false, {{"low", "", false, {}}}}, {"side", "", false, {}}}},
      {"other", "", false, {}}};
  // The groups must be stored before their rows: storing them later would treat the keys as new
  // and delete the rows.
  ASSERT_THAT(SetGrpCfg(bg, "mini", tree), IsOk());
  ASSERT_THAT(repo::SaveGrpIXs(bg, "top", {A}), IsOk());
  ASSERT_THAT(repo::SaveGrpIXs(bg, "mid", {B, A}), IsOk());
  ASSERT_THAT(repo::SaveGrpIXs(bg, "low", {C}), IsOk());
  ASSERT_THAT(repo::SaveGrpIXs(bg, "side", {D}), IsOk());
  ASSERT_THAT(repo::SaveGrpIXs(bg, "other", {F}), IsOk());

  // Sorting both sides keeps the test independent of the order in which the database returns rows.
  auto sorted = [](std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  auto top = ListGrpIXs(bg, "mini", "top");
  ASSERT_THAT(top, IsOk());
  // A is a member of both top and mid but is expected once.
  EXPECT_EQ(sorted(*top), sorted({A, B, D})) << "rows of low are two levels down";
  auto mid = ListGrpIXs(bg, "mini", "mid");
  ASSERT_THAT(mid, IsOk());
  // Asked for directly, mid is found one level down, and low is now a direct sub-group whose row C
  // counts.
  EXPECT_EQ(sorted(*mid), sorted({A, B, C}));
  EXPECT_THAT(ListGrpIXs(bg, "mini", "unknown"), HasValue(IsEmpty()));
}

TEST_F(GrpIXs, ADatThatDoesNotLoadFails) {
  EXPECT_FALSE(ListGrpIXs(bg, "absent", "defaultGrp").has_value());
  EXPECT_FALSE(LoadDatIXs("absent", std::vector<int64_t>{A}, false).has_value());
  EXPECT_THAT(LoadDatIXs("", std::vector<int64_t>{}, false), ErrText("dat name is empty"));
}

TEST(GroupKeys, FirstMatchAtALevelEndsThatLevel) {
  std::vector<GrpCfgItem> tree = {{"x", "", false, {{"k", "", false, {{"k1", "", false, {}}}}}},
                                  {"k", "", false, {{"k2", "", false, {}}}}};
  // The nested k under x matches first and ends the search among x's children; the top level goes
  // on and finds its own k, so both contribute.
  EXPECT_THAT(getGrpKeys("k", tree), ElementsAre("k", "k1", "k", "k2"));
  // x matches at once, so its child k is listed without k1, which is two levels down.
  EXPECT_THAT(getGrpKeys("x", tree), ElementsAre("x", "k"));
  EXPECT_THAT(getGrpKeys("none", tree), IsEmpty());
}

TEST_F(GrpIXs, DependenciesDepthFirst) {
  struct Case {
    int64_t od;
    std::vector<int64_t> want;
    utilx::Error err;  // none: succeeds
  };
  // A refers to B and C. B comes first, then D below it, and C last, which is depth first and not
  // level by level.
  const Case cases[] = {
      {A, {B, D, C}, {}},
      {D, {}, {}},
      {H, {C}, {}},  // an empty entry is skipped
      {F, {G}, {}},  // the loop back to F ends that branch
      {Lost, {}, ErrNoIX},
      {Deep, {}, ErrNoIX},  // a missing object further down fails the whole walk
      {0x7777700, {}, ErrNoIX},
      {Bad, {}, datx::params::ErrSyntax},
  };
  for (const auto& c : cases) {
    auto got = getDepsODs("mini", c.od);
    // An error converts to true when set, so cases with an empty one take the branch that compares
    // values.
    if (c.err) {
      EXPECT_THAT(got, IsErr(c.err)) << std::hex << c.od;
    } else {
      EXPECT_THAT(got, HasValue(ElementsAreArray(c.want))) << std::hex << c.od;
    }
  }
}

// The explicit failure matters because an empty list is a valid expectation: without it a failed
// load would pass the "no list" case.
std::vector<int64_t> Keys(const utilx::Result<std::vector<datx::params::DatIX>>& rows) {
  std::vector<int64_t> out;
  if (!rows) {
    ADD_FAILURE() << rows.error().Text();
    return out;
  }
  for (const auto& r : *rows) out.push_back(r.Index);
  return out;
}

TEST_F(GrpIXs, RowsOfKeys) {
  using Keys_ = std::optional<std::vector<int64_t>>;
  // Builds a list that is present, even if empty, as opposed to std::nullopt, which LoadDatIXs
  // treats as no list.
  auto L = [](std::initializer_list<int64_t> l) { return Keys_(std::vector<int64_t>(l)); };
  struct Case {
    const char* what;
    Keys_ ixs;
    bool deps;
    std::vector<int64_t> want;
  };
  // The input order differs from the sheet order on purpose. For H and F the walk adds C and G,
  // and the rows come out as C, F, G, H.
  const Case cases[] = {
      {"no list", std::nullopt, true, {}},
      {"in row order", L({A, C, D}), false, {D, C, A}},
      {"a key twice", L({B, B}), false, {B}},
      {"absent keys skipped", L({0x7777700, C}), false, {C}},
      {"with dependencies", L({A}), true, {D, C, B, A}},
      {"dependencies of several", L({H, F}), true, {C, F, G, H}},
      {"a failed walk keeps its key", L({Lost, Bad, C}), true, {C, Lost, Bad}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(LoadDatIXs("mini", c.ixs, c.deps)), c.want) << c.what;

  // The last case passes Lost and Bad, whose walks fail; the key list alone would not show that
  // the failure was reported.
  bool logged = false;
  for (const auto& l : logs_.Lines()) logged |= l.find("LoadDatIXs getDepsODs err") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(GrpIXs, AnEmptyListGivesEveryRowInRowOrder) {
  // An empty list is present but has no keys, which asks for all rows; compare the "no list" case,
  // which gives none.
  auto rows = LoadDatIXs("mini", std::vector<int64_t>{}, false);
  ASSERT_THAT(rows, IsOk());
  auto dat = datx::GetDatXLS("mini");
  ASSERT_THAT(dat, IsOk());
  EXPECT_EQ(rows->size(), (*dat)->CopyIXs().size());
  EXPECT_TRUE(
      std::is_sorted(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.RowNum < b.RowNum; }));
  auto keys = Keys(rows);
  // Pins the real order as well: D to A are the first four rows of the sheet, the reverse of their
  // numeric order.
  EXPECT_THAT(std::vector<int64_t>(keys.begin(), keys.begin() + 4), ElementsAre(D, C, B, A));
}

}  // namespace
}  // namespace tunivo::pjcfgsdk
