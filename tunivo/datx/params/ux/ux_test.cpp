/*
 * Runs description texts through ToUX and compares the widget type and groups, or the error text,
 * with what each grammar should give. The good and bad texts sit in tables, so a new grammar case
 * usually needs just one more row. Separate tests pin down toKV, isConditionTxt and the JSON
 * shape, on which the results above or their output depend.
 */
#include "tunivo/datx/params/ux/ux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace tunivo::datx::params::ux {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using utilx::testing::ErrText;

using Opts = std::map<std::string, std::string>;
// One expected group; the order of these in a case must match the parser's output order.
struct Want {
  std::string condition;
  std::string key;
  Opts opts;
};

struct Case {
  std::string name;
  std::string objectType;
  std::string desc;
  std::string type;
  std::vector<Want> groups;
};

TEST(ToUX, Grammars) {
  // Several rows rest on line order. "9:lost" stands before the first mark and vanishes, and the
  // leading "[60FB00]=1" is no condition but is ignored because no group is open yet. "bit8:y"
  // keeps the condition set before "bit0~7", while "bit9:z" gets the new one. "broken line" passes
  // because the "num" kind does not read its text.
  const std::vector<Case> cases = {
      {"bit defaults",
       "Bit",
       "bit0:Din1\nbit1:Din2",
       "bit",
       {{"", "bit0:Din1", {{"0", "0"}, {"1", "1"}}}, {"", "bit1:Din2", {{"0", "0"}, {"1", "1"}}}}},
      {"bit options, leading lines ignored",
       "Bit",
       "junk\nbit3:x\n0:off\n1:on",
       "bit",
       {{"", "bit3:x", {{"0", "off"}, {"1", "on"}}}}},
      {"bits with conditions, no defaults",
       "Bit_Group",
       "[60FB00]=1\n[641002]=11\nbit0~7:id:HEX\n0:a\nbit8:y\n[641002]=12\nbit9:z",
       "bits",
       {{"[641002]=11", "bit0~7:id:HEX", {{"0", "a"}}}, {"[641002]=11", "bit8:y", {}}, {"[641002]=12", "bit9:z", {}}}},
      {"radio without marks",
       "Droplist",
       "0:off\n1:on",
       "radio",
       {{"", "read", {{"0", "off"}, {"1", "on"}}}, {"", "write", {{"0", "off"}, {"1", "on"}}}}},
      {"radio with marks",
       "Droplist",
       "9:lost\nwrite\n1:w\nread\n0:r",
       "radio",
       {{"", "read", {{"0", "r"}}}, {"", "write", {{"1", "w"}}}}},
      {"seg5",
       "5_Segment_Code",
       "the unit's place:load type\n0:none\n1:inertia\nten:x\n-1:neg",
       "seg5",
       {{"", "the unit's place:load type", {{"0", "none"}, {"1", "inertia"}}}, {"", "ten:x", {{"-1", "neg"}}}}},
      {"selects, one group from common list",
       "Checkbox",
       "A001\xEF\xBC\x9AReset Count\n[641002]=3\nB:b",
       "selects",
       {{"[641002]=3", "", {{"A001", "Reset Count"}, {"B", "b"}}}}},
      {"selects with groups copy common options",
       "Checkbox",
       "c:common\n[1]=2\ngroup:G1\na:1\ngroup:G2\nb:2",
       "selects",
       {{"[1]=2", "G1", {{"c", "common"}, {"a", "1"}}}, {"[1]=2", "G2", {{"c", "common"}, {"b", "2"}}}}},
      {"common has no options", "Common", "0:anything\nbroken line", "num", {}},
      {"empty description", "Droplist", "", "radio", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = CommentUX{c.desc}.ToUX(c.objectType);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    ASSERT_NE(*u, nullptr);
    EXPECT_EQ((*u)->Type, c.type);
    // Fatal on a mismatch, since the loop indexes both lists by the expected size.
    ASSERT_EQ((*u)->CFG.size(), c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) {
      EXPECT_EQ((*u)->CFG[i]->Condition, c.groups[i].condition) << i;
      EXPECT_EQ((*u)->CFG[i]->Key, c.groups[i].key) << i;
      EXPECT_EQ((*u)->CFG[i]->OptCFG, c.groups[i].opts) << i;
    }
  }
}

TEST(ToUX, UnknownTypeGivesNoWidget) {
  // The lower-case "common" shows that the type is matched with its case. A missing widget is a
  // success holding nullptr, not an error.
  for (std::string t : {"common", "", "Slider"}) {
    auto u = CommentUX{"x"}.ToUX(t);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(*u, nullptr) << t;
  }
}

TEST(ToUX, Errors) {
  // An empty line fails with nothing after the colon of the message, as the line itself is empty.
  // A "read" without "write" is refused before any option is parsed. "[60FB00]=1" fails here,
  // unlike in the table above, because a group is already open and the line has no colon.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Droplist", "read\n0:a", "NG_RW"},
      {"Droplist", "0:a\nnocolon", "NG_VAL: nocolon"},
      {"Droplist", "0:a\n\n1:b", "NG_VAL: "},
      {"Checkbox", "0:a\n\n1:b", "NG_VAL: "},
      {"Droplist", "read\nbad\nwrite\n1:b", "NG_VAL: bad"},
      {"Bit_Group", "bit0:x\n[60FB00]=1", "NG_VAL: [60FB00]=1"},
      {"Bit", "bit0:x\n:", "NG_VAL: :"},
      {"5_Segment_Code", "0:x", "ng start seg5 row: 0:x"},
      {"5_Segment_Code", "place:a\n0:x:y", "ng seg5 row: 0:x:y"},
      {"5_Segment_Code", "place:a\n\n0:x", "ng seg5 row: "},
  };
  for (const auto& [type, desc, text] : cases) {
    SCOPED_TRACE(desc);
    EXPECT_THAT(CommentUX{desc}.ToUX(type), ErrText(text));
  }
}

TEST(ToKV, SplitsAtEitherColonWithoutTrimming) {
  auto kv = toKV("0001: Enable");
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ(kv->key, "0001");
  EXPECT_EQ(kv->value, " Enable");
  // Only the first piece is the key, so later colons stay in the value.
  kv = toKV("a:b:c");
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ(kv->value, "b:c");
  // The literal is split because a hex escape takes every hex digit after it: written together,
  // the "b" would become part of \x9A. The doubled colons give empty pieces, which are dropped.
  kv = toKV(
      "::a\xEF\xBC\x9A\xEF\xBC\x9A"
      "b");
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ(kv->key, "a");
  EXPECT_EQ(kv->value, "b");
}

TEST(IsConditionTxt, DecimalOnly) {
  EXPECT_TRUE(isConditionTxt("[641002]=11"));
  // Hex letters in the index, trailing text and empty brackets each break the digits-only rule.
  EXPECT_FALSE(isConditionTxt("[60FB00]=1"));
  EXPECT_FALSE(isConditionTxt("[641002]=11x"));
  EXPECT_FALSE(isConditionTxt("[]=1"));
}

TEST(ToJson, WidgetShape) {
  auto u = CommentUX{"bit0:x"}.ToUX("Bit");
  ASSERT_TRUE(u.has_value());
  // The inner value is a shared_ptr, so this calls the pointer overload, which forwards to the
  // widget one. The options are the 0 and 1 defaults of the "bit" kind.
  EXPECT_EQ(ToJson(*u).dump(),
            R"({"type":"bit","data":[{"condition":"","key":"bit0:x","opt_cfg":{"0":"0","1":"1"}}]})");
  auto num = CommentUX{"x"}.ToUX("Common");
  ASSERT_TRUE(num.has_value());
  EXPECT_EQ(ToJson(*num).dump(), R"({"type":"num","data":null})");
}

}  // namespace
}  // namespace tunivo::datx::params::ux
