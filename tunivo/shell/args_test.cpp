/*
 * Pins how the page's JSON arguments become typed values and how return values become answers. The
 * decoding table runs one nine-parameter tuple through DecodeArgs and writes the result back as
 * JSON, so a row states a success or an error text in the same form. Separate tests cover narrow
 * integers, the dialog options record and the shapes ToOutcome gives.
 */
#include "tunivo/shell/args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/ackx/ack.h"
#include "tunivo/shell/dialogs.h"

namespace tunivo::shell {
namespace {

struct Rec {
  std::string Name;
  int Count = 0;
};
// DecodeValue finds this by argument-dependent lookup, so it must stay in the namespace of Rec.
// ReadField leaves an absent field alone, which is why Count stays 0 when the page omits it.
void from_json(const Json& j, Rec& r) {
  ReadField(j, "Name", r.Name);
  ReadField(j, "Count", r.Count);
}

using Decoded = std::tuple<int, int64_t, double, bool, std::string, std::vector<int>, std::optional<std::vector<int>>,
                           std::map<int, std::string>, Rec>;

// The decoded tuple written back as JSON, with "none" for an absent list.
Json Echo(const Decoded& d) {
  const auto& [i, l, f, b, s, v, ov, m, r] = d;
  // An empty map must come out as {}; a default-constructed Json would be null.
  Json mj = Json::object();
  for (auto& [k, x] : m) mj[std::to_string(k)] = x;
  return Json::array({i, l, f, b, s, v, ov ? Json(*ov) : Json("none"), mj, Json::array({r.Name, r.Count})});
}

// The pointer only carries the tuple type, so that the compiler can deduce A from Decoded; its
// value is never used.
template <class... A>
auto DecodeInto(std::tuple<A...>*, const Json& args) {
  return DecodeArgs<A...>(args);
}

Json Decode(const Json& args) {
  auto r = DecodeInto(static_cast<Decoded*>(nullptr), args);
  // An object with an error member cannot be mistaken for a success, since Echo gives an array.
  if (!r) return Json{{"error", r.error().Text()}};
  return Echo(*r);
}

TEST(DecodeArgs, Table) {
  // The seventh place is "none" and not [], because a missing or null optional list stays empty.
  const Json zeros = Json::parse(R"([0, 0, 0.0, false, "", [], "none", {}, ["", 0]])");
  struct Case {
    const char* what;
    const char* args;
    Json want;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row fails if integers ever
  // pass through floating point. Error texts gain their path from the inside out: for [1,"a"] as
  // the sixth argument, DecodeInteger reports the string, the vector branch puts "element 1"
  // before it and DecodeArgs puts "argument 6" before that. Elements count from 0, arguments from
  // 1.
  const Case cases[] = {
      {"no arguments give zero values", "[]", zeros},
      {"null for the whole list", "null", zeros},
      {"nulls give zero values, a null list stays no list", "[null,null,null,null,null,null,null,null,null]", zeros},
      {"all given", R"([-7, 9007199254740993, 1.5, true, "x", [1,2], [3], {"1":"a","22":"b"}, {"Name":"n","Count":4}])",
       Json::parse(R"([-7, 9007199254740993, 1.5, true, "x", [1,2], [3], {"1":"a","22":"b"}, ["n", 4]])")},
      {"trailing arguments missing", "[5, 6]", Json::parse(R"([5, 6, 0.0, false, "", [], "none", {}, ["", 0]])")},
      {"an empty list is not no list", "[0,0,0,false,\"\",[],[]]",
       Json::parse(R"([0, 0, 0.0, false, "", [], [], {}, ["", 0]])")},
      {"whole float for an integer", "[2.0, 3]", Json::parse(R"([2, 3, 0.0, false, "", [], "none", {}, ["", 0]])")},
      {"integer for a float", "[0, 0, 3]", Json::parse(R"([0, 0, 3.0, false, "", [], "none", {}, ["", 0]])")},
      {"negative map key", R"([0,0,0,false,"",[],null,{"-3":"m"}])",
       Json::parse(R"([0, 0, 0.0, false, "", [], "none", {"-3":"m"}, ["", 0]])")},
      {"field names without regard to case", R"([0,0,0,false,"",[],null,{},{"name":"lower","COUNT":2}])",
       Json::parse(R"([0, 0, 0.0, false, "", [], "none", {}, ["lower", 2]])")},
      {"exact field name first", R"([0,0,0,false,"",[],null,{},{"NAME":"upper","Name":"exact"}])",
       Json::parse(R"([0, 0, 0.0, false, "", [], "none", {}, ["exact", 0]])")},
      {"unknown fields ignored", R"([0,0,0,false,"",[],null,{},{"Other":1}])", zeros},

      {"text for an integer", R"(["1"])", {{"error", "argument 1: expected an integer, got string"}}},
      {"fraction for an integer", "[1.5]", {{"error", "argument 1: number 1.5 is not an integer"}}},
      {"int overflow", "[2147483648]", {{"error", "argument 1: number 2147483648 out of range"}}},
      {"number for a boolean", "[0,0,0,1]", {{"error", "argument 4: expected a boolean, got number"}}},
      {"number for a text", "[0,0,0,false,5]", {{"error", "argument 5: expected a string, got number"}}},
      {"object for a list", "[0,0,0,false,\"\",{}]", {{"error", "argument 6: expected an array, got object"}}},
      {"bad list element",
       "[0,0,0,false,\"\",[1,\"a\"]]",
       {{"error", "argument 6: element 1: expected an integer, got string"}}},
      {"map key not decimal",
       R"([0,0,0,false,"",[],null,{"0x1":"a"}])",
       {{"error", "argument 8: map key \"0x1\" is not a decimal integer"}}},
      {"map key with blanks",
       R"([0,0,0,false,"",[],null,{" 1":"a"}])",
       {{"error", "argument 8: map key \" 1\" is not a decimal integer"}}},
      {"bad map value",
       R"([0,0,0,false,"",[],null,{"1":2}])",
       {{"error", "argument 8: member 1: expected a string, got number"}}},
      {"bad record field",
       R"([0,0,0,false,"",[],null,{},{"Count":"x"}])",
       {{"error", "argument 9: field Count: expected an integer, got string"}}},
      {"text for a record",
       R"([0,0,0,false,"",[],null,{},"r"])",
       {{"error", "argument 9: expected an object, got string"}}},
      {"too many arguments", "[0,0,0,false,\"\",[],null,{},{},1]", {{"error", "too many arguments: got 10, takes 9"}}},
      {"arguments not a list", "{}", {{"error", "arguments: expected an array, got object"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(Json::parse(c.args)), c.want) << c.what;
}

TEST(DecodeArgs, NarrowIntegersAreRangeChecked) {
  // Byte lists (pictures) must not wrap silently.
  auto ok = DecodeArgs<std::vector<uint8_t>>(Json::parse("[[0, 255]]"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<0>(*ok), (std::vector<uint8_t>{0, 255}));
  // The inner list is argument 1, and 256, one above the uint8_t maximum, stands at index 1.
  auto bad = DecodeArgs<std::vector<uint8_t>>(Json::parse("[[1, 256]]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "argument 1: element 1: number 256 out of range");
  // std::in_range compares by value, so -1 is refused here; a plain cast would turn it into
  // 4294967295.
  auto neg = DecodeArgs<uint32_t>(Json::parse("[-1]"));
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().Text(), "argument 1: number -1 out of range");
  // This is the uint64_t maximum. It has to be read as unsigned before the range check, or it
  // would look like -1 and pass.
  auto big = DecodeArgs<int64_t>(Json::parse("[18446744073709551615]"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "argument 1: number 18446744073709551615 out of range");
}

// Names in another case still reach their fields, the second filter lacks a Pattern and gets an
// empty text, and a null flag decodes like an absent one.
TEST(DecodeArgs, DialogOptions) {
  auto r = DecodeArgs<DialogOptions>(Json::parse(R"([{
      "DefaultDirectory": "/home/u", "defaultFilename": "a.dpj", "Title": "Save",
      "Filters": [{"DisplayName": "Project", "Pattern": "*.dpj;*.zip"}, {"displayname": "All"}],
      "ShowHiddenFiles": true, "CanCreateDirectories": true, "TreatPackagesAsDirectories": null}])"));
  ASSERT_TRUE(r) << r.error().Text();
  DialogOptions want;
  want.DefaultDirectory = "/home/u";
  want.DefaultFilename = "a.dpj";
  want.Title = "Save";
  want.Filters = {{"Project", "*.dpj;*.zip"}, {"All", ""}};
  want.ShowHiddenFiles = true;
  want.CanCreateDirectories = true;
  EXPECT_EQ(std::get<0>(*r), want);
}

TEST(ToOutcome, Shapes) {
  using ackx::ACK;
  ACK failed = ACK::Fail("NG_NO_NOT_FOUND");
  // An empty array still counts as set: this reply must carry data_ as [], while the plain reply
  // in the first row has no such member.
  failed.DATA_ = Json::array();
  struct Case {
    const char* what;
    Outcome got;
    Outcome want;
  };
  const utilx::Error uartNotInit = utilx::Error::New("uart not init");
  // ToOutcome unwraps layer by layer: a Result gives its value or a rejection, an optional its
  // value or null, and what remains becomes JSON. An empty optional is therefore a Value holding
  // null, which differs from the Nothing of a successful Status.
  const Case cases[] = {
      {"reply record", ToOutcome(ACK::Ok(5)), Outcome::Of(Json::parse(R"({"ok":true,"data":5})"))},
      {"failed reply keeps data_", ToOutcome(failed),
       Outcome::Of(Json::parse(R"({"ok":false,"data":"NG_NO_NOT_FOUND","data_":[]})"))},
      {"no reply is null", ToOutcome(std::optional<ACK>{}), Outcome::Of(nullptr)},
      {"some reply", ToOutcome(std::optional<ACK>{ACK::Ok(nullptr)}),
       Outcome::Of(Json::parse(R"({"ok":true,"data":null})"))},
      {"bare value", ToOutcome(utilx::Result<std::vector<int64_t>>{std::vector<int64_t>{1, 2}}),
       Outcome::Of(Json::array({1, 2}))},
      {"value and error reject", ToOutcome(utilx::Result<std::vector<int64_t>>{utilx::Fail(uartNotInit)}),
       Outcome::Reject("uart not init")},
      {"bare text", ToOutcome(std::string("a.dpj")), Outcome::Of("a.dpj")},
      {"error only, none", ToOutcome(utilx::Ok()), Outcome::None()},
      {"error only, failed", ToOutcome(utilx::Status{utilx::Fail(uartNotInit)}), Outcome::Reject("uart not init")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace tunivo::shell
