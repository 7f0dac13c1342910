/*
 * Checks the exact JSON text of replies, built directly or through the ToACK overloads. Both tests
 * walk a table of rows, pass each reply through ToJson and compare the dumped text with the row's
 * expected string.
 */
#include "tunivo/ackx/ack.h"

#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tunivo::ackx {
namespace {

using Json = nlohmann::ordered_json;

TEST(ACK, JsonLeavesOutAbsentFieldsButKeepsZeroValues) {
  struct Case {
    ACK ack;
    const char* want;
  };
  // The braced rows fill OK, DATA, DATA_ and Od in that order and leave HasDATA_ false, so
  // "data_":0 appears only because zero is not null. The key 0x604100 is written in decimal,
  // 6308096.
  const Case cases[] = {
      {ACK::Ok(567), R"({"ok":true,"data":567})"},
      {ACK::Fail("DISCONNECTED"), R"({"ok":false,"data":"DISCONNECTED"})"},
      {ACK{false, "no acknowledge from device", 0, 0x604100},
       R"({"ok":false,"data":"no acknowledge from device","data_":0,"od":6308096})"},
      {ACK{true, "", nullptr, 0}, R"({"ok":true,"data":"","od":0})"},
  };
  // ordered_json keeps insertion order, so comparing text also pins the order of the keys.
  for (const auto& c : cases) EXPECT_EQ(ToJson(c.ack).dump(), c.want);
}

struct Rec {
  int N = 0;
};
// Found through Rec's namespace when ValueJson is instantiated, so Rec{3} becomes {"n":3} without
// a to_json of its own.
Json ToJson(const Rec& r) { return Json{{"n", r.N}}; }

const utilx::Error kBroken = utilx::Error::New("broken");

TEST(ToACK, FailuresCarryTheValueOnlyWhenTheOperationHasOne) {
  using List = std::vector<int>;
  struct Case {
    const char* what;
    ACK ack;
    const char* want;
  };
  // The explicit Json(...) selects the overload that takes a value, where even null, "" or false
  // must show up as "data_" on failure. An empty {} as the second argument is an error that is not
  // set.
  const Case cases[] = {
      // Operations without a value.
      {"no value, ok", ToACK(utilx::Error()), R"({"ok":true,"data":null})"},
      {"no value, failed", ToACK(kBroken), R"({"ok":false,"data":"broken"})"},
      {"status, failed", ToACK(utilx::Status(utilx::Fail(kBroken))), R"({"ok":false,"data":"broken"})"},
      {"status, ok", ToACK(utilx::Ok()), R"({"ok":true,"data":null})"},
      // Operations with a value: a value put in is written, empty or not.
      {"list, ok", ToACK(Json(List{1, 2}), {}), R"({"ok":true,"data":[1,2]})"},
      {"list, failed", ToACK(Json(List{1, 2}), kBroken), R"({"ok":false,"data":"broken","data_":[1,2]})"},
      {"absent list, failed", ToACK(Json(nullptr), kBroken), R"({"ok":false,"data":"broken","data_":null})"},
      {"empty text, failed", ToACK(Json(""), kBroken), R"({"ok":false,"data":"broken","data_":""})"},
      {"false, failed", ToACK(Json(false), kBroken), R"({"ok":false,"data":"broken","data_":false})"},
      {"empty map, failed", ToACK(Json::object(), kBroken), R"({"ok":false,"data":"broken","data_":{}})"},
      // Results: a failed one had no value, so "data_" is null.
      {"result, ok", ToACK(utilx::Result<Rec>(Rec{3})), R"({"ok":true,"data":{"n":3}})"},
      {"result, failed", ToACK(utilx::Result<Rec>(utilx::Fail(kBroken))),
       R"({"ok":false,"data":"broken","data_":null})"},
      {"optional, empty", ToACK(utilx::Result<std::optional<int>>(std::nullopt)), R"({"ok":true,"data":null})"},
      {"map result",
       ToACK(utilx::Result<std::map<std::string, std::string>>(std::map<std::string, std::string>{{"COM1", "USB"}})),
       R"({"ok":true,"data":{"COM1":"USB"}})"},
  };
  // The row's label is printed on a mismatch, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(ToJson(c.ack).dump(), c.want) << c.what;
}

}  // namespace
}  // namespace tunivo::ackx
