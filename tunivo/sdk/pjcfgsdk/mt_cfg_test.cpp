/*
 * Runs the motor configuration through a fresh store: storing, reading back, replacing, and
 * reading text that holds no object.
 */
#include "tunivo/sdk/pjcfgsdk/mt_cfg.h"

#include <gtest/gtest.h>

#include "tunivo/repo/testing/store_fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::pjcfgsdk {
namespace {

using utilx::testing::IsOk;

const utilx::Context bg = utilx::Context::Background();

using MtCfg = repo::testing::StoreFixture;

TEST_F(MtCfg, StoredWholeWithSortedKeys) {
  auto empty = GetMtCfg(bg);
  EXPECT_FALSE(empty.Err);
  EXPECT_EQ(empty.Value.dump(), "{}");

  Json cfg = Json::parse(R"({"zeta":1,"alpha":{"y":[1,"a",null],"b":true},"mid":"x"})");
  ASSERT_THAT(SetMtCfg(bg, cfg), IsOk());
  // Reading the raw text past GetMtCfg shows that the sorting happens on storing, at both levels,
  // while array elements keep their order.
  EXPECT_EQ(repo::GetPjCFG(bg, kMtDOM).value_or(""), R"({"alpha":{"b":true,"y":[1,"a",null]},"mid":"x","zeta":1})");
  auto back = GetMtCfg(bg);
  EXPECT_FALSE(back.Err);
  EXPECT_EQ(back.Value, Json::parse(R"({"alpha":{"b":true,"y":[1,"a",null]},"mid":"x","zeta":1})"));

  // A second store replaces the first whole.
  ASSERT_THAT(SetMtCfg(bg, Json::parse(R"({"only":0})")), IsOk());
  EXPECT_EQ(GetMtCfg(bg).Value.dump(), R"({"only":0})");
}

TEST_F(MtCfg, AStoredTextThatIsNoObject) {
  // An array, cut-off JSON and a bare number: the first and last parse but are no object, so
  // decoding alone is not enough to accept a text.
  for (const char* text : {"[1]", "{", "12"}) {
    ASSERT_THAT(repo::PutPjCFG(bg, repo::PJCfg{kMtDOM, text, 0}), IsOk());
    auto got = GetMtCfg(bg);
    EXPECT_TRUE(got.Err) << text;
    EXPECT_EQ(got.Value.dump(), "{}") << text;
  }
}

}  // namespace
}  // namespace tunivo::pjcfgsdk
