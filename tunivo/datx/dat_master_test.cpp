/*
 * Checks the device mapping on workbooks built in memory: how rows become a tree, how names are
 * looked up, and which workbooks are refused. The last two tests go through Catalog, with a table
 * that counts reads standing in for the shipped files, to show that concurrent callers share one
 * build and that an absent workbook becomes an error.
 */
#include "tunivo/datx/dat_master.h"

#include <latch>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/catalog.h"
#include "tunivo/datx/testing/fixture.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::Row;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

// "Firmware" is a column the loader does not know and must skip. It also shifts the later ones, so
// Standard_DAT sits in column I, which the merge ranges below rely on.
const Row kTitles = {"Group", "Series", "Firmware", "Hardware", "Power", "Flange", "IP", "Device_Name", "Standard_DAT"};
const Row kCaptions = {"Product group", "Series", "FW", "HW", "Power (W)", "Flange", "IP rating", "Device", "DAT"};

// Titles and captions fill rows 1 and 2, so the first device is row 3 and merge ranges count from
// there.
xlsx::SheetData Sheet(const std::string& lang, std::vector<Row> devices, std::vector<std::string> merges = {}) {
  std::vector<Row> rows = {kTitles, kCaptions};
  for (auto& d : devices) rows.push_back(std::move(d));
  return {"DAT对应关系(" + lang + ")", std::move(rows), std::move(merges)};
}

// Both languages get the same devices. A failed build returns null, so each caller asserts on the
// pointer before using it.
std::shared_ptr<DatMasterXls> Master(std::vector<Row> devices, std::vector<std::string> merges = {}) {
  auto f = testing::Workbook({Sheet("ZH", devices, merges), Sheet("EN", devices, merges)});
  if (!f) return nullptr;
  auto m = newDatMasterXls(*f);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  return m ? *m : nullptr;
}

TEST(Master, GroupsSeriesAndMergedCells) {
  auto m = Master(
      {
          {"Servo", "S1", "fw", "H1", "100", "40", "IP65", "AAA-BB", "1.0.0.2"},
          {"", "", "fw", "H2", "200", "60", "IP65", "AAA-CC", ""},  // group and series from the merge; DAT too
          {"", "S2", "fw", "H3", "400", "80", "IP54", "AAA-DD", ""},
          {"Stepper", "T1", "fw", "H4", "50", "42", "IP20", "BBB-EE", "2.0.0.1"},
          {"Stepper", "T1", "fw", "H5", "50", "42", "IP20", "", "2.0.0.1"},  // no device name: dropped
          {"Stepper", "T1", "fw", "H6", "60", "42", "IP20", "AAA-BB", "3.0.0.1"},
      },
      {"A3:A5", "B3:B4", "I3:I5"});
  ASSERT_NE(m, nullptr);
  auto sheet = m->GetMappingSheet("EN");
  ASSERT_TRUE(sheet.has_value());
  const auto& s = **sheet;
  EXPECT_EQ(s.SheetName, "DAT对应关系(EN)");
  // Nine columns give eight names because the unknown one is left out.
  EXPECT_EQ(s.NameMapping.size(), 8u);
  EXPECT_EQ(s.NameMapping.at("device_name"), "Device");
  EXPECT_EQ(s.NameMapping.at("ip"), "IP rating");

  ASSERT_EQ(s.SeriesGroup.size(), 2u);
  const auto& servo = *s.SeriesGroup[0];
  EXPECT_EQ(servo.GroupName, "Servo");
  ASSERT_EQ(servo.Series.size(), 2u);
  ASSERT_EQ(servo.Series[0]->Devices.size(), 2u);
  EXPECT_EQ(servo.Series[0]->Devices[1]->Group, "Servo");
  EXPECT_EQ(servo.Series[0]->Devices[1]->Dat, "1.0.0.2");
  EXPECT_EQ(servo.Series[1]->SeriesName, "S2");
  // The dropped device's series stays with its other devices.
  EXPECT_EQ(s.SeriesGroup[1]->Series[0]->Devices.size(), 2u);

  // The later of two rows with one device name wins the map.
  EXPECT_THAT(s.GetDeviceDatMapping(), ElementsAre(Pair("AAA-BB", "3.0.0.1"), Pair("AAA-CC", "1.0.0.2"),
                                                   Pair("AAA-DD", "1.0.0.2"), Pair("BBB-EE", "2.0.0.1")));

  // The dump is compared as text, so this also pins the order of the keys.
  auto j = ToJson(s);
  EXPECT_EQ(j["series_group"][0]["series"][0]["devices"][0].dump(),
            R"({"group":"Servo","series":"","control_mode":"","hardware":"H1","votage":"","power":"100",)"
            R"("flange":"40","ip":"IP65","device_name":"AAA-BB","dat":"1.0.0.2"})");
}

// "AAA" is listed so that "AAA-12" can prove that a two-part name is not shortened. "X1" is no
// number, and "aaa-bb" shows that case counts.
TEST(Master, LookupWithNameFallback) {
  auto m = Master({{"G", "S", "", "", "", "", "", "AAA-BB", "1.0.0.2"}, {"G", "S", "", "", "", "", "", "AAA", "9"}});
  ASSERT_NE(m, nullptr);
  struct Case {
    std::string device;
    std::optional<std::string> dat;
  };
  const std::vector<Case> cases = {
      {"AAA-BB", "1.0.0.2"},       {"AAA-BB-12", "1.0.0.2"}, {"AAA-12", std::nullopt},
      {"AAA-BB-X1", std::nullopt}, {"aaa-bb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_THAT(m->GetDat("ZH", c.device), HasValue(c.dat)) << c.device;
  for (std::string l : {"zh", "zh-CN", ""}) EXPECT_THAT(m->GetDat(l, "AAA-BB"), IsErr(ErrUnsupportedLang)) << l;
}

// "Ip" differs from "IP" only in case, which is enough to leave that title missing.
TEST(Master, MissingTitleFailsTheBuild) {
  Row titles = kTitles;
  titles[6] = "Ip";
  auto f = testing::Workbook({{"DAT对应关系(ZH)", {titles, kCaptions}, {}}, Sheet("EN", {})});
  ASSERT_NE(f, nullptr);
  EXPECT_THAT(newDatMasterXls(*f), ErrText("titleIndexs length not equal to titles length"));
  // A ZH sheet with titles and no devices is accepted, so the build gets as far as the missing EN
  // sheet and returns that error.
  auto onlyZh = testing::Workbook({Sheet("ZH", {})});
  ASSERT_NE(onlyZh, nullptr);
  EXPECT_THAT(newDatMasterXls(*onlyZh), IsErr(xlsx::ErrSheetNotExist));
}

// Serves one master workbook from memory and counts how often it is handed out. Empty bytes stand
// for a workbook that is not there, and such a request is not counted.
class CountingShipped final : public ShippedTable {
 public:
  explicit CountingShipped(std::vector<uint8_t> master) : master_(std::move(master)) {}
  std::optional<std::span<const uint8_t>> File(std::string_view name) const override {
    if (name != "master.xlsx" || master_.empty()) return std::nullopt;
    ++reads;
    // The span points into this object, which must outlive its use.
    return std::span<const uint8_t>(master_);
  }
  std::vector<std::string_view> Names() const override { return {"master.xlsx"}; }
  // Mutable because File is const, atomic because it may be called from several threads.
  mutable std::atomic<int> reads{0};

 private:
  std::vector<uint8_t> master_;
};

// The latch holds the six threads until all have arrived, so their first calls overlap as much as
// possible.
TEST(Master, BuiltOnceForConcurrentCallers) {
  auto bytes = xlsx::WriteWorkbookBytes({Sheet("ZH", {{"G", "S", "", "", "", "", "", "AAA-BB", "1.0.0.2"}}),
                                         Sheet("EN", {{"G", "S", "", "", "", "", "", "AAA-BB", "1.0.0.3"}})});
  ASSERT_TRUE(bytes.has_value());
  auto shipped = std::make_shared<CountingShipped>(*bytes);
  Catalog catalog(Catalog::Options{shipped, {}, [] { return std::string("EN"); }, {}});
  constexpr int kCallers = 6;
  std::latch start(kCallers);
  std::vector<std::shared_ptr<const DatMasterXls>> got(kCallers);
  {
    // The threads join at the end of this block, so the slots are read only after each thread has
    // written its own.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = catalog.GetDatMasterXls();
      });
    }
  }
  for (const auto& m : got) {
    ASSERT_NE(m, nullptr);
    // Equal pointers show one shared object, not six equal copies.
    EXPECT_EQ(m, got[0]);
  }
  EXPECT_EQ(shipped->reads, 1);
  EXPECT_THAT(catalog.GetDefaultDat("EN", "AAA-BB-7"), HasValue(std::optional<std::string>("1.0.0.3")));
}

TEST(Master, AbsentMappingReportsAnError) {
  Catalog catalog(Catalog::Options{std::make_shared<CountingShipped>(std::vector<uint8_t>{}), {}, {}, {}});
  EXPECT_EQ(catalog.GetDatMasterXls(), nullptr);
  EXPECT_THAT(catalog.GetDefaultDat("EN", "AAA-BB"), IsErr(ErrNoMasterMapping));
}

}  // namespace
}  // namespace tunivo::datx
