// DAT look-ups through the bridge: by device (the DAT the session binds to
// the device id), by name, and through the master mapping. The DATs are the
// shipped demo ones and a small user DAT in the working folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/app_test_rig.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/repo/repo.h"
#include "tunivo/sdk/pjcfgsdk/testing/mini_dat.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace tunivo {
namespace {

using pjcfgsdk::testing::ParamRow;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using utilx::testing::IsOk;

using namespace std::chrono_literals;
const utilx::Context bg = utilx::Context::Background();

// Sets CloseSettle to zero so that closing a session adds no settling time to the tests; the other
// settings keep their defaults.
utilx::Settings Quick() {
  utilx::Settings s;
  s.CloseSettle = 0ms;
  return s;
}

// Fixture that writes the small "mini" DAT before each test. The session is not part of SetUp: a
// test that needs one calls Session() itself, so the others can check what happens without it.
class AppDat : public testing::AppRig {
 protected:
  void SetUp() override {
    // The base class goes first, since the DAT is written below its root_ folder.
    AppRig::SetUp();
    pjcfgsdk::testing::MiniDat d;
    // The third argument names the row this one depends on, which makes a chain: 200001 needs
    // 200002, and that needs 200003. The rows are written in descending key order so that a test
    // can tell sheet order from sorted order.
    d.params = {ParamRow("2000", "03"), ParamRow("2000", "02", "200003"), ParamRow("2000", "01", "200002")};
    // Rows with a single cell open a panel and the ones after them belong to it. 200002 stands in
    // both panels on purpose, to give the default group a duplicate.
    d.panels = {{"P1 One"}, {"d1", "200001"}, {"d2", "200002"}, {"P2 Two"}, {"d3", "200002"}, {"d4", "200003"}};
    // 200003 comes both before and after 200001, so the expected group is 200003, 200001: the
    // repeat is dropped and the first position kept.
    d.varGroup = {{"All"}, {}, {"200003"}, {"200001"}, {"200003"}};
    // The heading "All" spans the first two rows, which is why the second row above is empty.
    d.varMerges = {"A1:A2"};
    pjcfgsdk::testing::WriteDat(root_, "mini", d);
  }
  // A session without a connection; device 1 uses the demo DAT, 2 the user
  // DAT, 3 a DAT that does not exist.
  void Session() {
    // The map key is the device id the page sends. ASSERT_THAT returns from this helper alone and
    // does not leave the calling test.
    ASSERT_THAT(uart::New(bg, std::nullopt, uart::DatMap{{1, {"1.12.0.2", 1}}, {2, {"mini", 2}}, {3, {"absent", 3}}}),
                IsOk());
  }
  // As a member it is constructed before SetUp runs and destroyed after TearDown, so the settings
  // cover the whole life of the test.
  utilx::ScopedSettings settings_{Quick()};
};

// No Session() call here. The cases fix the three shapes a missing session takes: data null for
// the row look-ups, a rejected call for the bare group list, and the error's text for the rest.
TEST_F(AppDat, WithoutASessionNothingIsTouched) {
  struct Case {
    const char* op;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"GetDatIXs", "[1,[],false]", R"({"ok":false,"data":null})"},
      {"GetDatIX", "[1,24641]", R"({"ok":false,"data":null})"},
      {"GetGrpIXs", R"([1,"defaultGrp"])", "<rejected: uart not init>"},
      {"SetUserUnitSetting", R"([1,1.5,"mm","mm/s","mm/s^2"])", R"({"ok":false,"data":"uart not init"})"},
      {"ResetUserUnitSetting", "[1]", R"({"ok":false,"data":"uart not init"})"},
      {"GetDatCFG", R"([1,"Error"])", R"({"ok":false,"data":"uart not init"})"},
  };
  // The whole reply is compared as text, so an added field or a changed field order fails the case
  // as well.
  for (const auto& c : cases) EXPECT_EQ(Answer(c.op, c.args), c.want) << c.op;
  EXPECT_TRUE(Logged("[APP] GetDatIXs uart not init"));
}

TEST_F(AppDat, RowsOfADevice) {
  Session();
  auto all = Call("GetDatIXs", "[2,[],false]");
  ASSERT_EQ(all.value["ok"], true);
  auto dat = datx::GetDatXLS("mini");
  ASSERT_THAT(dat, IsOk());
  // The count is compared with the DAT's own rows instead of a fixed number, so it holds for
  // whatever the loader makes of the fixture.
  EXPECT_EQ(all.value["data"].size(), (*dat)->CopyIXs().size()) << "an empty list is every row";
  // 0x200003 is the first row written but the highest key; a sorted answer would begin with
  // 0x200001.
  EXPECT_EQ(all.value["data"][0]["index"], 0x200003) << "in row order";

  struct Case {
    const char* args;
    std::string want;
  };
  // An explicit null and a left-out argument must read alike, and both differ from the empty list
  // tested above. Devices 9 and 3 fail at different steps yet give the page the same reply.
  const Case cases[] = {
      {"[2,null,true]", R"({"ok":true,"data":[]})"},  // no list: no rows
      {"[2]", R"({"ok":true,"data":[]})"},
      {"[9,[],false]", R"({"ok":false,"data":null})"},  // unknown device
      {"[3,[],false]", R"({"ok":false,"data":null})"},  // its DAT does not load
  };
  for (const auto& c : cases) EXPECT_EQ(Answer("GetDatIXs", c.args), c.want) << c.args;
  // Since the replies are equal, the log is what separates the two failures: this line stems from
  // unknown device 9, the next from device 3.
  EXPECT_TRUE(Logged("[APP] GetDatIXs Get using dat err=NG_NO_NOT_FOUND"));
  EXPECT_TRUE(Logged("[APP] GetDatIXs Load dat ixs"));

  // The arguments are built as Json because JSON text has no hexadecimal numbers; 0x200001 is sent
  // as 2097153.
  auto withDeps = Call("GetDatIXs", Json::array({2, Json::array({0x200001}), true}).dump());
  std::vector<int64_t> keys;
  for (const auto& r : withDeps.value["data"]) keys.push_back(r["index"].get<int64_t>());
  // One key was asked for and three come back, as the chain 200001, 200002, 200003 is followed to
  // its end. In this DAT the sheet order also puts a needed row before the row that needs it.
  EXPECT_EQ(keys, (std::vector<int64_t>{0x200003, 0x200002, 0x200001}));
}

TEST_F(AppDat, GroupKeysComeOnceInFirstSeenOrder) {
  Session();
  struct Case {
    const char* key;
    std::vector<int64_t> want;
  };
  // The default group joins both panels, 1, 2, 2, 3, and must come out as 1, 2, 3. "P2" picks the
  // panel headed "P2 Two", and "var_grp:0" the first group of the variable sheet.
  const Case cases[] = {
      {"defaultGrp", {0x200001, 0x200002, 0x200003}},
      {"var_grp:0", {0x200003, 0x200001}},
      {"P2", {0x200002, 0x200003}},
  };
  for (const auto& c : cases) {
    auto got = Call("GetGrpIXs", Json::array({2, c.key}).dump());
    // The expected outcome is the bare list, not an object with ok and data, because getGrpIXs
    // returns a plain result.
    EXPECT_EQ(got, shell::Outcome::Of(Json(c.want))) << c.key;
  }
  EXPECT_TRUE(Logged("[APP] Get grp ixs mcId=2 grpKey=P2"));
  EXPECT_EQ(Answer("GetGrpIXs", R"([9,"P2"])"), "<rejected: NG_NO_NOT_FOUND>");
  EXPECT_TRUE(Logged("[APP] GetGrpIXs Get using dat err=NG_NO_NOT_FOUND"));
  // Just the start of the text is compared. The _ZH in the path shows that the DAT is looked up in
  // the UI language, which is Chinese unless a test changes it.
  EXPECT_THAT(Answer("GetGrpIXs", R"([3,"P2"])"), StartsWith("<rejected: open assert/absent_ZH.dat"));
}

TEST_F(AppDat, OneRowOfADevice) {
  Session();
  auto got = Call("GetDatIX", "[1,6308096]");  // 0x604100
  ASSERT_EQ(got.value["ok"], true);
  EXPECT_EQ(got.value["data"]["index"], 0x604100);
  EXPECT_EQ(got.value["data"]["data_type"], "Unsigned16");

  struct Case {
    const char* args;
    const char* want;
  };
  // One case for each step of the look-up: 1193046 is 0x123456, a key the DAT lacks; device 9 is
  // unknown to the session; the DAT of device 3 cannot be opened.
  const Case cases[] = {
      {"[1,1193046]", R"({"ok":false,"data":"not found"})"},
      {"[9,6308096]", R"({"ok":false,"data":"NG_NO_NOT_FOUND"})"},
      {"[3,6308096]", R"({"ok":false,"data":"open assert/absent_ZH.dat: file does not exist"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer("GetDatIX", c.args), c.want) << c.args;
}

TEST_F(AppDat, UnitSettingAndSheetsOfADevice) {
  Session();
  EXPECT_EQ(Answer("SetUserUnitSetting", R"([1,4,"mm","mm/s","mm/s^2"])"), R"({"ok":true,"data":null})");
  // Fetched by name after the setting was made through device 1. It sees the user mode because the
  // look-up hands out the same loaded object.
  auto dat = datx::GetDatXLS("1.12.0.2");
  ASSERT_THAT(dat, IsOk());
  EXPECT_TRUE((*dat)->IsUserUnitMode());
  EXPECT_EQ(Answer("ResetUserUnitSetting", "[1]"), R"({"ok":true,"data":null})");
  // The pointer is not fetched again, so this also shows that the reset changed the loaded DAT in
  // place.
  EXPECT_FALSE((*dat)->IsUserUnitMode());
  EXPECT_TRUE(Logged("[APP] Reset user unit setting mcId=1"));

  struct Case {
    const char* op;
    const char* args;
    const char* want;
  };
  // 1e39 lies beyond the largest float, about 3.4e38, and is refused like zero. Device 2 fails for
  // another reason: its small DAT has no unit configuration. Of the two sheet cases, just the one
  // that gets as far as the sheet look-up carries data_.
  const Case cases[] = {
      // The page's NaN and infinity reach the program as null, which reads as 0.
      {"SetUserUnitSetting", R"([1,0,"mm","mm/s","mm/s^2"])", R"({"ok":false,"data":"invalid feed"})"},
      {"SetUserUnitSetting", R"([1,null,"mm","mm/s","mm/s^2"])", R"({"ok":false,"data":"invalid feed"})"},
      {"SetUserUnitSetting", R"([1,1e39,"mm","mm/s","mm/s^2"])", R"({"ok":false,"data":"invalid feed"})"},
      {"SetUserUnitSetting", R"([2,4,"mm","mm/s","mm/s^2"])", R"({"ok":false,"data":"User_Unit config not found"})"},
      {"SetUserUnitSetting", R"([9,4,"mm","mm/s","mm/s^2"])", R"({"ok":false,"data":"NG_NO_NOT_FOUND"})"},
      {"SetUserUnitSetting", R"([3,4,"mm","mm/s","mm/s^2"])",
       R"({"ok":false,"data":"open assert/absent_ZH.dat: file does not exist"})"},
      {"ResetUserUnitSetting", "[9]", R"({"ok":false,"data":"NG_NO_NOT_FOUND"})"},
      {"GetDatCFG", R"([1,"Bogus"])", R"({"ok":false,"data":"NG_SHEET","data_":null})"},
      {"GetDatCFG", R"([9,"Error"])", R"({"ok":false,"data":"NG_NO_NOT_FOUND"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.op, c.args), c.want) << c.op << " " << c.args;
  // The mode was reset before the cases ran, so a refused call that had still switched it would
  // show up here.
  EXPECT_FALSE((*dat)->IsUserUnitMode()) << "a refused feed leaves the rows as they were";
  EXPECT_TRUE(Logged("[APP] SetUserUnitSetting Get dat xls"));
  EXPECT_TRUE(Logged("[APP] ResetUserUnitSetting Get using dat err=NG_NO_NOT_FOUND"));
  EXPECT_TRUE(Logged("[APP] GetDatCFG Get using dat err=NG_NO_NOT_FOUND"));

  auto faults = Call("GetDatCFG", R"([1,"Error"])");
  EXPECT_EQ(faults.value["ok"], true);
  EXPECT_TRUE(faults.value["data"].is_array());
  EXPECT_TRUE(Logged("[APP] Get dat cfg datName=1.12.0.2 sheet=Error mcId=1"));
}

TEST_F(AppDat, NamedDats) {
  // In the order asked, absent keys skipped; needs no session.
  auto rows =
      Call("GetSpecialDatIXs", Json::array({"1.12.0.2", "EN", {0x608100, 0x123456, 0x604100, 0x606000}}).dump());
  ASSERT_EQ(rows.value["ok"], true) << rows.value.dump();
  std::vector<int64_t> keys;
  for (const auto& r : rows.value["data"]) keys.push_back(r["index"].get<int64_t>());
  // 0x123456 has no row and is left out. The rest keeps the order of the request, which is not
  // ascending, so sorted output would fail.
  EXPECT_EQ(keys, (std::vector<int64_t>{0x608100, 0x604100, 0x606000}));

  struct Case {
    const char* op;
    Json args;
    const char* want;
  };
  // The arguments are Json because they mix strings and lists. ListUserDats answers file names
  // with language and extension, "mini_ZH.dat", whereas the option list further down offers the
  // plain name "mini".
  const Case cases[] = {
      {"IsDatExist", {"1.12.0.2"}, R"({"ok":true,"data":true})"},
      {"IsDatExist", {"mini"}, R"({"ok":true,"data":true})"},
      {"IsDatExist", {"9.9.9.9"}, R"({"ok":true,"data":false})"},
      // Names from the page never reach a path unless they are plain names.
      {"IsDatExist", {"../dat/mini"}, R"({"ok":true,"data":false})"},
      {"IsDatExist", {"mini\n"}, R"({"ok":true,"data":false})"},
      {"GetSpecialDatIXs", {"../mini", "ZH", {1}}, R"({"ok":false,"data":"invalid dat name"})"},
      {"GetSpecialDatIXs", {"1.12.0.2", "E/", {1}}, R"({"ok":false,"data":"unsupported lang"})"},
      {"GetExcelCFG", {"orig", "zh-CN"}, R"({"ok":false,"data":"NG_EXCEL","data_":null})"},
      {"GetExcelCFG", {"../orig.xlsx", "zh-CN"}, R"({"ok":false,"data":"NG_EXCEL","data_":null})"},
      {"ListUserDats", Json::array(), R"({"ok":true,"data":["mini_ZH.dat"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.op, c.args.dump()), c.want) << c.op << " " << c.args.dump();
  EXPECT_TRUE(Logged("[APP] Is dat exist dat=1.12.0.2"));

  auto homing = Call("GetExcelCFG", R"(["orig.xlsx","zh-CN"])");
  ASSERT_EQ(homing.value["ok"], true) << homing.value.dump();
  // Compared with a number, so the cell must arrive as a number and not as text.
  EXPECT_EQ(homing.value["data"][0]["Mode"], 1);
  EXPECT_TRUE(Logged("[APP] Get excel cfg excelName=orig.xlsx sheet=zh-CN"));

  auto opts = Call("GetDatsOption");
  ASSERT_EQ(opts.value["ok"], true);
  // Contains is used because the list also holds other DATs, whose names and order do not matter
  // here.
  EXPECT_THAT(opts.value["data"], ::testing::Contains(Json{{"label", "mini"}, {"value", "mini"}, {"disabled", false}}));
  EXPECT_THAT(opts.value["data"],
              ::testing::Contains(Json{{"label", "1.12.0.2"}, {"value", "1.12.0.2"}, {"disabled", false}}));
  EXPECT_TRUE(Logged("[APP] Get dat option datNames="));
}

TEST_F(AppDat, DatsFollowTheUiLanguage) {
  // The application gives the DAT code its UI language: a DAT asked for by
  // name alone is the one of the current language.
  const struct {
    const char* appLang;
    const char* datLang;
  } cases[] = {{"en-US", "EN"}, {"zh-CN", "ZH"}};
  // Both languages are run in turn, so the second pass also shows that a DAT loaded for the first
  // language is not handed out again after the switch.
  for (const auto& c : cases) {
    ASSERT_EQ(Answer("SetAppLang", Json::array({c.appLang}).dump()), R"({"ok":true,"data":null})");
    auto byName = datx::GetDatXLS("1.12.0.2");
    auto inLang = datx::GetSpecialDatXLS("1.12.0.2", c.datLang);
    ASSERT_TRUE(byName.has_value() && inLang.has_value()) << c.appLang;
    // Compares addresses, not contents: the look-up by name and the one by language must share one
    // loaded object.
    EXPECT_EQ(byName->get(), inLang->get()) << c.appLang;
  }
}

TEST_F(AppDat, MasterMappingByUiLanguage) {
  auto sheet = Call("GetDatSeriesMappingSheet");
  ASSERT_EQ(sheet.value["ok"], true);
  // No language has been set yet in this test, so this fixes Chinese as the starting language.
  EXPECT_EQ(sheet.value["data"]["sheet_name"], "DAT对应关系(ZH)");
  auto match = Call("GetDatMatchDats");
  ASSERT_EQ(match.value["ok"], true);
  EXPECT_EQ(match.value["data"]["TD3-4R5"], "1.12.0.2");
  EXPECT_EQ(match.value["data"]["TD2-1R6"], "1.10.3.1");

  struct Case {
    const char* mach;
    const char* want;
  };
  // "TD3-2R8-7" is matched as "TD3-2R8". "XX-1" has no mapping, and the reply is still ok.
  const Case cases[] = {
      {"TD3-2R8", R"({"ok":true,"data":"1.12.0.2"})"},
      {"TD3-2R8-7", R"({"ok":true,"data":"1.12.0.2"})"},  // a numeric last part is dropped
      {"XX-1", R"({"ok":true,"data":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer("GetDefaultDatByMach", Json::array({c.mach}).dump()), c.want) << c.mach;
  EXPECT_TRUE(Logged("[APP] get uart default dat by mach mach=TD3-2R8"));

  // A UI language without a mapping sheet.
  ASSERT_EQ(Answer("SetAppLang", R"(["fr-FR"])"), R"({"ok":true,"data":null})");
  // Setting the language succeeded above; the missing sheet shows up when the mapping is read. The
  // three calls report the same error, but just GetDatSeriesMappingSheet adds a null data_.
  EXPECT_EQ(Answer("GetDatMatchDats"), R"({"ok":false,"data":"unsupported lang"})");
  EXPECT_EQ(Answer("GetDatSeriesMappingSheet"), R"({"ok":false,"data":"unsupported lang","data_":null})");
  EXPECT_EQ(Answer("GetDefaultDatByMach", R"(["TD3-2R8"])"), R"({"ok":false,"data":"unsupported lang"})");
}

}  // namespace
}  // namespace tunivo
