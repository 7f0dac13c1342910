/*
 * Checks formula parsing through NewFormula, and the JSON form by comparing the whole dumped
 * string. The table test compares the trigger line, the trigger flag and the final unit order of
 * each group. The other tests cover a repeated head, the empty text, lines without a complete
 * bracketed head, and decodeUNIT called directly.
 */
#include "tunivo/datx/params/formula/formula.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace tunivo::datx::params::formula {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using utilx::testing::IsErr;

// What one parsed group should look like; units are in the order that Build leaves, not the order
// in which the lines name them.
struct Group {
  std::string trigger;
  bool hasTrigger;
  std::vector<std::string> units;
};

// firstRaw is the flag of the whole formula, not that of a group; name only labels a failure.
struct Case {
  std::string name;
  std::string text;
  bool firstRaw;
  std::vector<Group> groups;
};

TEST(NewFormula, GroupsTriggersAndUnits) {
  // The lines "[RAW inc]N" and "[inc RAW]N" collect RAW, inc, and Build then moves RAW to the end,
  // hence the expected inc, RAW.
  const std::vector<Case> cases = {
      {"two rules, no trigger", "[RAW ms]N\n[ms RAW]N", false, {{"[RAW ms]N", false, {"ms", "RAW"}}}},
      {"triggered groups",
       "[609103]=0\n[RAW inc]N\n[inc RAW]N\n[609103]=1\n[RAW pulse]N\n[pulse RAW]N",
       false,
       {{"[609103]=0", true, {"inc", "RAW"}}, {"[609103]=1", true, {"pulse", "RAW"}}}},
      {"first raw puts RAW first", "[RAW]N\n[RAW rpm]N*2\n[rpm RAW]N/2", true, {{"[RAW]N", false, {"RAW", "rpm"}}}},
      {"raw later is not first raw", "[RAW rpm]N*2\n[RAW]N", false, {{"[RAW rpm]N*2", false, {"rpm", "RAW"}}}},
      {"else opens a trigger group",
       "[RAW a]N\nelse\n[RAW b]N",
       false,
       {{"[RAW a]N", false, {"a", "RAW"}}, {"else", true, {"b", "RAW"}}}},
      {"bare hex head is a trigger, group stays empty", "[60FB]", false, {{"[60FB]", true, {}}}},
      {"hex head decides, rest of line is kept", "N*[60FB0020]", false, {{"N*[60FB0020]", true, {}}}},
      {"rule first, trigger on third line",
       "[RAW a]N\n[a RAW]N\n[231003]=4&&[609103]=0\n[RAW b]N",
       false,
       {{"[RAW a]N", false, {"a", "RAW"}}, {"[231003]=4&&[609103]=0", true, {"b", "RAW"}}}},
      {"carriage returns, tabs and empty lines",
       "\t[RAW ms]N\r\n\n[ms RAW]N\t",
       false,
       {{"[RAW ms]N", false, {"ms", "RAW"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = NewFormula(c.text);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    // A null pointer is also a successful result, so has_value alone does not allow the reads
    // below.
    ASSERT_NE(*f, nullptr);
    EXPECT_EQ((*f)->FirstRaw, c.firstRaw);
    // Fatal on purpose: the loop uses one index for both lists.
    ASSERT_EQ((*f)->FormulaRules.size(), c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ((*f)->FormulaRules[i]->TriggerFormula, c.groups[i].trigger);
      EXPECT_EQ((*f)->FormulaRules[i]->HasTrigger, c.groups[i].hasTrigger);
      EXPECT_EQ((*f)->FormulaRules[i]->IxUnits, c.groups[i].units);
    }
  }
}

TEST(NewFormula, RulesAndJson) {
  // The second line has two bracket groups. Only the first, "[RAW rpm]", is its head, so
  // "[64100320]" stays part of the expression and opens no trigger group.
  auto f = NewFormula("[RAW]N\n[RAW rpm]N*60/[64100320]\n[rpm RAW]N/60\n[RAW rpm]N*61");
  ASSERT_TRUE(f.has_value());
  const auto& g = *(*f)->FormulaRules.at(0);
  EXPECT_TRUE(g.FirstRaw);
  // A repeated head replaces the earlier expression; every line is kept raw.
  EXPECT_THAT(g.UnitRules, ElementsAre(Pair("[RAW rpm]", "N*61"), Pair("[RAW]", "N"), Pair("[rpm RAW]", "N/60")));
  EXPECT_EQ(g.RulesRaw.size(), 4u);

  (*f)->OD = 0x604100;
  auto j = ToJson(*f);
  // The parser leaves OD at 0, so the test sets it: 0x604100 is 6308096 in decimal. Keys follow
  // the order of assignment in ToJson, but the heads are sorted by std::map, where "[RAW rpm]"
  // precedes "[RAW]" because a space sorts before "]".
  EXPECT_EQ(j.dump(),
            R"({"base_unit":"","units":null,"fr":true,"rules":{},"formula_rules":[{"unit_trigger_formula":"[RAW]N",)"
            R"("has_trigger":false,"ix_units_rules":{"[RAW rpm]":"N*61","[RAW]":"N","[rpm RAW]":"N/60"},)"
            R"("RulesRaw":["[RAW]N","[RAW rpm]N*60/[64100320]","[rpm RAW]N/60","[RAW rpm]N*61"],"fr":true,)"
            R"("ix_units":["RAW","rpm"]}],"od":6308096})");
}

TEST(NewFormula, EmptyTextIsNoFormula) {
  auto f = NewFormula("");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, nullptr);
  EXPECT_TRUE(ToJson(*f).is_null());
}

TEST(NewFormula, LineWithoutHeadFails) {
  // The second text fails on its second line, after a group was already made, so one bad line
  // gives up the whole formula. The third opens a bracket that never closes.
  for (std::string text : {"N*2", "[RAW a]N\nN*2", "[RAW a"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(NewFormula(text), IsErr(ErrNGFormula));
  }
}

TEST(DecodeUnit, SplitsHead) {
  EXPECT_THAT(decodeUNIT("[RAW rpm]"), ElementsAre("RAW", "rpm"));
  EXPECT_THAT(decodeUNIT("[RAW]"), ElementsAre("RAW"));
}

}  // namespace
}  // namespace tunivo::datx::params::formula
