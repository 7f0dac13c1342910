// Group trees over the demo DATs and small user DATs, and the storing of
// user groups with its membership clean-up, over a real database file.
#include "tunivo/sdk/pjcfgsdk/grp_cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/sdk/pjcfgsdk/testing/dat_store.h"
#include "tunivo/sdk/pjcfgsdk/testing/mini_dat.h"
#include "utilx/testing/matchers.h"

namespace tunivo::pjcfgsdk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MiniDat;
using testing::ParamRow;
using utilx::testing::IsOk;

const utilx::Context bg = utilx::Context::Background();

// Top level only, unlike toKeys, which also descends into children.
std::vector<std::string> TopKeys(const std::vector<GrpCfgItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Key);
  return out;
}

// The label is derived from the key, so "u" gives "label u", the text expected in the stored JSON
// further down.
GrpCfgItem Grp(std::string key, std::vector<GrpCfgItem> children = {}) {
  return GrpCfgItem{key, "label " + key, false, std::move(children)};
}

// Seeds and reads member rows directly through repo, so the clean-up done by SetGrpCfg is seen in
// the database itself.
class GrpCfg : public testing::DatStore {
 protected:
  // A failed ASSERT leaves just this helper; the calling test is marked failed but runs on.
  void Members(const std::string& key, std::vector<int64_t> ixs) {
    ASSERT_THAT(repo::SaveGrpIXs(bg, key, ixs), IsOk());
  }
  // A failed read yields an empty list, which would satisfy IsEmpty, so the EXPECT is what makes
  // the test fail then.
  std::vector<int64_t> MembersOf(const std::string& key) {
    auto r = repo::ListGrpIxs(bg, {key});
    EXPECT_THAT(r, IsOk());
    return r.value_or(std::vector<int64_t>{});
  }
  // The marker is not valid JSON, so it cannot be confused with a stored list.
  std::string Stored() { return repo::GetPjCFG(bg, kGrpDOM).value_or("<error>"); }
};

TEST_F(GrpCfg, TreeOfADatHasPanelsThenTwoLevelsOfVariableGroups) {
  auto got = GetGrpCfg(bg, "1.12.0.2");
  ASSERT_FALSE(got.Err) << got.Err.Text();
  ASSERT_TRUE(got.Value.has_value());
  const auto& tree = *got.Value;
  // "var_grp:0,1" is a single item that covers groups 0 and 1; its children below are "var_grp:0"
  // and "var_grp:1".
  EXPECT_THAT(TopKeys(tree), ElementsAre("defaultGrp", "var_grp:0,1", "var_grp:2", "var_grp:3,4", "var_grp:5,100"));

  const GrpCfgItem& def = tree[0];
  EXPECT_EQ(def.Label, "");
  EXPECT_TRUE(def.ReadOnly);
  ASSERT_EQ(def.Children.size(), 5u);
  EXPECT_EQ(def.Children[0], (GrpCfgItem{"P000", "P000 基本设置", true, {}}));

  const GrpCfgItem& drive = tree[1];
  EXPECT_EQ(drive.Label, "驱动器");
  EXPECT_THAT(TopKeys(drive.Children), ElementsAre("var_grp:0", "var_grp:1"));
  for (const auto& c : drive.Children) EXPECT_THAT(c.Children, IsEmpty()) << "deeper levels are not shown";
  // Comparing the dumped text also pins the member order, which the ordered JSON type keeps as
  // inserted, and the null for no children.
  EXPECT_EQ(ToJson(tree[2]).dump(), R"({"key":"var_grp:2","label":"运动","read_only":true,"children":null})");
}

TEST_F(GrpCfg, BuiltInItemsFollowWhatTheDatHas) {
  // One parameter row and nothing else, so there is neither a panel nor a variable group to build
  // an item from.
  MiniDat bare{{ParamRow("2000", "1")}, {}, {}, {}};
  testing::WriteDat(root_, "bare", bare);
  struct Case {
    const char* dat;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"2.0.1.0", {"var_grp:0,1", "var_grp:2", "var_grp:3,4", "var_grp:5,100"}},  // no front panel
      {"bare", {}},                                                               // neither
  };
  for (const auto& c : cases) {
    auto got = GetGrpCfg(bg, c.dat);
    ASSERT_FALSE(got.Err) << c.dat << ": " << got.Err.Text();
    // An empty tree is still a tree: the value must be present even when it holds no items.
    ASSERT_TRUE(got.Value.has_value()) << c.dat;
    EXPECT_EQ(TopKeys(*got.Value), c.want) << c.dat;
  }
}

TEST_F(GrpCfg, StoringAWholeTreeKeepsOnlyUserGroups) {
  // The built-in items are passed back together with the new ones, so the filter in SetGrpCfg has
  // something to drop.
  auto tree = GetGrpCfg(bg, "1.12.0.2").Value.value();
  tree.push_back(Grp("u1", {Grp("u1a")}));
  tree.push_back(Grp("u2"));
  ASSERT_THAT(SetGrpCfg(bg, "1.12.0.2", tree), IsOk());

  auto back = GetGrpCfg(bg, "1.12.0.2");
  ASSERT_FALSE(back.Err) << back.Err.Text();
  EXPECT_THAT(TopKeys(*back.Value),
              ElementsAre("defaultGrp", "var_grp:0,1", "var_grp:2", "var_grp:3,4", "var_grp:5,100", "u1", "u2"));
  // Index 5 follows the five built-in items. Equality covers label, flag and children, so this
  // checks the whole JSON round trip.
  EXPECT_EQ((*back.Value)[5], Grp("u1", {Grp("u1a")}));

  // The user groups are the installation's: another DAT shows them too.
  auto other = GetGrpCfg(bg, "2.0.1.0");
  ASSERT_FALSE(other.Err);
  EXPECT_EQ(other.Value->back(), Grp("u2"));
}

TEST_F(GrpCfg, StoringDropsMembersOfKeysThatCameOrWent) {
  // This store sets the starting point. Rows are added after it, because a store deletes rows of
  // the keys it introduces and would have removed them.
  ASSERT_THAT(SetGrpCfg(bg, "1.12.0.2", {Grp("keep"), Grp("A", {Grp("A1")})}), IsOk());
  Members("keep", {0x606000});
  Members("A", {0x604000});
  Members("A1", {0x604100});
  Members("B", {0x607A00});  // left over under a key about to be used
  Members("var_grp:2", {0x608100});

  // A renamed to B, its sub-group kept.
  ASSERT_THAT(SetGrpCfg(bg, "1.12.0.2", {Grp("keep"), Grp("B", {Grp("A1")})}), IsOk());
  // Both keys are in the old and the new list. A1 changed its parent, which does not matter since
  // keys are compared without their position.
  EXPECT_THAT(MembersOf("keep"), ElementsAre(0x606000));
  EXPECT_THAT(MembersOf("A1"), ElementsAre(0x604100));
  EXPECT_THAT(MembersOf("A"), IsEmpty());
  EXPECT_THAT(MembersOf("B"), IsEmpty());
  // The DAT's variable-group keys are old keys that are never new ones.
  EXPECT_THAT(MembersOf("var_grp:2"), IsEmpty());

  // Unchanged again: user rows stay, variable-group rows go again.
  Members("var_grp:2", {0x608100});
  // By now B is in the stored list, so its key is neither new nor gone and the row survives,
  // unlike the one seeded before the rename.
  Members("B", {0x607A00});
  ASSERT_THAT(SetGrpCfg(bg, "1.12.0.2", {Grp("keep"), Grp("B", {Grp("A1")})}), IsOk());
  EXPECT_THAT(MembersOf("B"), ElementsAre(0x607A00));
  EXPECT_THAT(MembersOf("var_grp:2"), IsEmpty());
}

TEST_F(GrpCfg, AStoredTextThatDoesNotDecode) {
  // Written through repo directly, since SetGrpCfg encodes keys as strings and could not produce a
  // numeric one.
  ASSERT_THAT(repo::PutPjCFG(bg, repo::PJCfg{kGrpDOM, R"([{"key":"ok"},{"key":5},{"key":"also"}])", 0}), IsOk());
  auto got = GetGrpCfg(bg, "2.0.1.0");
  EXPECT_TRUE(got.Err);
  ASSERT_TRUE(got.Value.has_value()) << "the tree comes with the error";
  EXPECT_THAT(TopKeys(*got.Value),
              ElementsAre("var_grp:0,1", "var_grp:2", "var_grp:3,4", "var_grp:5,100", "ok", "also"));

  const std::string before = Stored();
  // The decoding error that GetGrpCfg reports makes SetGrpCfg return before it writes.
  EXPECT_FALSE(SetGrpCfg(bg, "2.0.1.0", {Grp("new")}).has_value());
  EXPECT_EQ(Stored(), before) << "nothing is stored";

  // Here the text is not JSON at all, so no element can be rescued and the four built-in items
  // remain.
  ASSERT_THAT(repo::PutPjCFG(bg, repo::PJCfg{kGrpDOM, "[{", 0}), IsOk());
  got = GetGrpCfg(bg, "2.0.1.0");
  EXPECT_TRUE(got.Err);
  EXPECT_EQ(got.Value->size(), 4u);
}

TEST_F(GrpCfg, ADatThatDoesNotLoadStoresNothing) {
  ASSERT_THAT(SetGrpCfg(bg, "2.0.1.0", {Grp("u")}), IsOk());
  Members("u", {0x606000});
  auto got = GetGrpCfg(bg, "no-such-dat");
  EXPECT_TRUE(got.Err);
  // Unlike the decoding failure above, no tree comes with this error.
  EXPECT_FALSE(got.Value.has_value());
  // An empty list would remove "u" and its row if it were stored, so finding both intact below
  // shows that the failure came first.
  EXPECT_FALSE(SetGrpCfg(bg, "no-such-dat", {}).has_value());
  EXPECT_EQ(Stored(), R"([{"key":"u","label":"label u","read_only":false,"children":null}])");
  EXPECT_THAT(MembersOf("u"), ElementsAre(0x606000));
}

TEST(GrpCfgItemJson, DecodesWhatThePageSends) {
  struct Case {
    const char* json;
    GrpCfgItem want;
  };
  // Absent and null members both leave the defaults; "KEY" and "Read_Only" are found through the
  // case-insensitive fallback.
  const Case cases[] = {
      {R"({"key":"a","label":"A","read_only":true,"children":[{"key":"b"}]})",
       {"a", "A", true, {{"b", "", false, {}}}}},
      {R"({"key":"a","children":null,"read_only":null})", {"a", "", false, {}}},
      {R"({"KEY":"a","Read_Only":true})", {"a", "", true, {}}},
  };
  for (const auto& c : cases) {
    GrpCfgItem got;
    from_json(Json::parse(c.json), got);
    EXPECT_EQ(got, c.want) << c.json;
  }
  // A number for a string, an object for an array, a string for a bool, and a top level that is no
  // object: each must throw instead of being converted.
  for (const char* bad : {R"({"key":1})", R"({"children":{}})", R"({"read_only":"yes"})", "[]"}) {
    GrpCfgItem got;
    EXPECT_THROW(from_json(Json::parse(bad), got), Json::exception) << bad;
  }
}

TEST(GrpKeys, EveryKeyDepthFirst) {
  // A parent comes before its children, and a whole branch ends before the next sibling starts:
  // "a11" precedes "a2".
  EXPECT_THAT(toKeys({Grp("a", {Grp("a1", {Grp("a11")}), Grp("a2")}), Grp("b")}),
              ElementsAre("a", "a1", "a11", "a2", "b"));
  EXPECT_THAT(toKeys({}), IsEmpty());
}

}  // namespace
}  // namespace tunivo::pjcfgsdk
