/*
 * Checks loading a DAT workbook and switching its units, using small workbooks built in memory.
 * The loading tests start from MinimalDat and remove or replace one sheet at a time to see which
 * failures stop ReadAll and which it tolerates. The unit tests start from UnitDat, whose rows
 * cover a sheet formula with and without a dependency and no formula at all. They watch the rows,
 * the mode flag and the active setting together, since a switch must move all three or none.
 */
#include "tunivo/datx/dat_xls.h"

#include <atomic>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"
#include "tunivo/xlog/testing/app_log_file.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MinimalDat;
using testing::Param;
using testing::Workbook;
using utilx::testing::ErrText;
using utilx::testing::IsErr;

// Takes the same path as a real load, so errors arrive with the prefix that ReadAll adds.
utilx::Result<std::shared_ptr<DatXLS>> Read(const std::vector<xlsx::SheetData>& sheets) {
  auto f = Workbook(sheets);
  if (!f) return utilx::Fail(utilx::Error::New("no workbook"));
  return DatXlsReader(f).ReadAll();
}

// Works on its own copy of the list; a name that is not there removes nothing.
std::vector<xlsx::SheetData> Without(std::vector<xlsx::SheetData> sheets, const std::string& name) {
  std::erase_if(sheets, [&](const xlsx::SheetData& s) { return s.name == name; });
  return sheets;
}

// Only replaces a sheet of the same name. A sheet whose name is not in the list is not added, and
// the test would run on unchanged input.
std::vector<xlsx::SheetData> With(std::vector<xlsx::SheetData> sheets, xlsx::SheetData sheet) {
  for (auto& s : sheets)
    if (s.name == sheet.name) s = sheet;
  return sheets;
}

TEST(ReadAll, MinimalDatLoads) {
  // Index 6041 with subindex 0 is stored as key 0x604100: the subindex takes the lowest two hex
  // digits.
  auto dat = Read(MinimalDat({Param("6041", "0", "Status word", "0x10")}));
  ASSERT_TRUE(dat.has_value()) << dat.error().Text();
  const DatXLS& d = **dat;
  EXPECT_TRUE(d.IXs.contains(0x604100));
  ASSERT_EQ(d.IXPanel.size(), 1u);
  EXPECT_EQ(d.IXPanel[0].Key, "P100");  // the head row of two cells is ignored
  EXPECT_EQ(d.ScopeCFG.size(), 1u);
  EXPECT_THAT(d.ScopeODs, ElementsAre(0x60640020));
  EXPECT_EQ(d.FaultCFG.size(), 1u);
  EXPECT_EQ(d.Function.size(), 1u);
  // The config sheet may hold no rows. The factor-group lists then stay null, and unit mode starts
  // switched off.
  EXPECT_THAT(d.DatCfg, IsEmpty());
  EXPECT_EQ(d.FactorGroupODs, nullptr);
  EXPECT_FALSE(d.UserUnitMode);
}

// The first seven cases each take away one required sheet; the last two keep the sheet but spoil
// its content. Panel_Group and Config are not among them because their loss is no error.
TEST(ReadAll, SheetFailuresNameTheSheet) {
  struct Case {
    std::vector<xlsx::SheetData> sheets;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {Without(MinimalDat(), "Parameters"), "Load IXs error: "},
      {Without(MinimalDat(), "IO_Settings"), "Load IoCFG error: "},
      {Without(MinimalDat(), "Scope_AutoSettings"), "Load ScopeCFG error: "},
      {Without(MinimalDat(), "Common_ScopeOD"), "Load ScopeODCFG error: "},
      {Without(MinimalDat(), "Error"), "Load FaultCFG error: "},
      {Without(MinimalDat(), "Variable_Group"), "Load VarGroup error: "},
      {Without(MinimalDat(), "Function"), "Load Function error: "},
      {With(MinimalDat(), {"Scope_AutoSettings", {{"Num"}, {}, {"x"}}, {"A1:A2"}}), "Load ScopeCFG error: "},
      {With(MinimalDat(), {"Common_ScopeOD", {{"Index"}, {"Position"}}, {}}), "Load ScopeODCFG error: "},
  };
  for (const auto& c : cases) {
    auto dat = Read(c.sheets);
    ASSERT_FALSE(dat.has_value()) << c.prefix;
    EXPECT_TRUE(dat.error().Text().starts_with(c.prefix)) << dat.error().Text();
  }
}

TEST(ReadAll, MissingHeadAndVarGroupMismatch) {
  auto sheets = MinimalDat();
  // Cutting the last title off the first sheet makes the parameter head incomplete.
  sheets[0].rows[0].pop_back();
  EXPECT_THAT(Read(sheets), ErrText("Load IXs error: NG_HEAD"));
  // The added prefix must not hide the original error from callers who compare by error value.
  EXPECT_THAT(Read(sheets), IsErr(params::ErrNGHead));

  // One heading stands over two columns of keys, so the second column belongs to no item.
  auto stray = With(MinimalDat(), {"Variable_Group", {{"Drive"}, {}, {"604100", "607A00"}}, {"A1:A2"}});
  EXPECT_THAT(Read(stray), ErrText("Load VarGroup error: var group data and items not match"));
}

// Both sheets are dropped together here, and the load still succeeds with the two lists empty.
TEST(ReadAll, OptionalSheets) {
  auto noPanel = Read(Without(Without(MinimalDat(), "Panel_Group"), "Config"));
  ASSERT_TRUE(noPanel.has_value());
  EXPECT_THAT((*noPanel)->IXPanel, IsEmpty());
  EXPECT_THAT((*noPanel)->DatCfg, IsEmpty());

  // An unreadable panel sheet leaves the panels empty; the DAT still loads.
  auto badPanel = Read(With(MinimalDat(), {"Panel_Group", {{"P100 Motion"}, {"d01", "zz"}}, {}}));
  ASSERT_TRUE(badPanel.has_value());
  EXPECT_THAT((*badPanel)->IXPanel, IsEmpty());
}

TEST(ReadAll, FactorGroupRow) {
  // Both spellings match because case is ignored. The first row wins, so the position list holds
  // 607A00 and not the 000001 of the second.
  auto good = Read(With(MinimalDat(), {"Config",
                                       {{"Config", "Value"},
                                        {"Pulse_Mode", "1"},
                                        {"factor_group", R"({"position":["607A00"],"speed":["60FF00"]})"},
                                        {"Factor_Group", R"({"position":["000001"]})"}},
                                       {}}));
  ASSERT_TRUE(good.has_value());
  ASSERT_NE((*good)->FactorGroupODs, nullptr);
  EXPECT_THAT((*good)->FactorGroupODs->Position, ElementsAre(0x607A00));

  // Must exist before the read, since the warning is logged during it.
  xlog::testing::AppLogFile log;
  auto bad = Read(With(MinimalDat(), {"Config", {{"Config", "Value"}, {"Factor_Group", "{not json"}}, {}}));
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ((*bad)->FactorGroupODs, nullptr);
  // The row itself is kept; only the lists parsed from it are missing.
  EXPECT_EQ((*bad)->DatCfg.size(), 1u);
  EXPECT_THAT(log.Lines(),
              ::testing::Contains(::testing::StartsWith("level=WARN msg=\"Factor_Group parase err\" err=")));
}

// The rows valued "0x10" and "7" land in group 100, while "N" and a missing value stay out. The
// group is in ascending key order, not sheet order: 0x200001 comes before 0x604100 although its
// row is later.
TEST(ReadAll, ModbusGroupFromParameterRows) {
  auto dat = Read(With(MinimalDat({Param("6041", "0", "a", "0x10"), Param("6040", "0", "b", "N"),
                                   Param("2000", "1", "c", "7"), Param("607A", "0")}),
                       {"Variable_Group", {{"Drive", "RS485"}, {}, {"604100", "604000"}}, {"A1:A2", "B1:B2"}}));
  ASSERT_TRUE(dat.has_value()) << dat.error().Text();
  const auto& items = (*dat)->VarGroup.Items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].Key, "1,100");
  EXPECT_THAT((*dat)->VarGroup.Data.at(100), ElementsAre(0x200001u, 0x604100u));
}

// A DAT whose Config lists user-unit and factor-group objects.
std::shared_ptr<DatXLS> UnitDat(std::string userUnit, std::shared_ptr<ActiveUnitSetting> units) {
  // 607A00 has a formula and a dependency in the sheet, 60FF00 a formula only, and the other two
  // have neither. The factor-group lists overlap on purpose, to test which kind wins.
  auto sheets = With(MinimalDat({Param("607A", "0", "target position", "N", "[RAW inc]N", "2A1100"),
                                 Param("60FF", "0", "target speed", "N", "[RAW rpm]N"),
                                 Param("6083", "0", "acceleration"), Param("6041", "0", "status")}),
                     {"Config",
                      {{"Config", "Value"},
                       {"User_Unit", userUnit},
                       {"Factor_Group", R"({"position":["607A00","60FF00"],"speed":["60FF00","608300"],)"
                                        R"("acceleration":["608300"]})"}},
                      {}});
  auto dat = Read(sheets);
  EXPECT_TRUE(dat.has_value()) << (dat ? "" : dat.error().Text());
  if (!dat) return nullptr;
  (*dat)->Units = std::move(units);
  // Resetting after the load puts the rows on their sheet formulas, the known starting point for
  // the tests. It happens after Units is replaced, so it touches the test's own setting and not
  // the default one.
  EXPECT_TRUE((*dat)->ResetUnitMode().has_value());
  return *dat;
}

// Goes from sheet formulas to user units and back, checking rows, flag and active setting at each
// stop.
TEST(Units, UserUnitsAndReset) {
  auto units = std::make_shared<ActiveUnitSetting>();
  auto dat =
      UnitDat(R"({"position":["607A00","60FF00"],"speed":["60FF00","608300"],"acceleration":["608300"]})", units);
  ASSERT_NE(dat, nullptr);
  EXPECT_THAT(dat->GetIX(0x607A00)->UsingDepODs, ElementsAre("2A1100"));

  ASSERT_TRUE(dat->SetUnitMode("mm", "mm/s", "mm/s^2", 10).has_value());
  EXPECT_TRUE(dat->IsUserUnitMode());
  auto pos = dat->GetIX(0x607A00);
  // The sheet's dependency 2A1100 is replaced, not added to. The reset further down must bring it
  // back.
  EXPECT_THAT(pos->UsingDepODs, ElementsAre("641003"));
  EXPECT_EQ(pos->UsingFormula->OD, 0x607A00);
  EXPECT_TRUE(pos->UsingFormula->Rules.contains("[RAW mm]"));
  // A key in two lists takes the later kind: position+speed is speed,
  // speed+acceleration is acceleration.
  EXPECT_EQ(dat->GetIX(0x60FF00)->UsingFormula->Rules.at("[RAW mm/s]"), "N*0.061035*1.000000*(10.000000/[64100320])");
  EXPECT_TRUE(dat->GetIX(0x608300)->UsingFormula->Rules.contains("[RAW mm/s^2]"));
  // This row is in no list and has no sheet formula, so it is still without one after the switch.
  EXPECT_EQ(dat->GetIX(0x604100)->UsingFormula, nullptr);

  auto active = units->Get();
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->Enable);
  EXPECT_EQ(active->SpeedUnit, "mm/s");
  EXPECT_EQ(active->GetFeed(), 10.0f);

  ASSERT_TRUE(dat->ResetUnitMode().has_value());
  EXPECT_FALSE(dat->IsUserUnitMode());
  pos = dat->GetIX(0x607A00);
  // The reset has to bring back the formula the row was loaded with, which is why the two fields
  // are compared with each other.
  EXPECT_EQ(pos->UsingFormula, pos->Formula);
  EXPECT_THAT(pos->UsingDepODs, ElementsAre("2A1100"));
  // A reset keeps the last setting and only marks it as not enabled, so Get does not return null
  // here.
  ASSERT_NE(units->Get(), nullptr);
  EXPECT_FALSE(units->Get()->Enable);
}

TEST(Units, UserUnitConfigErrorsChangeNothing) {
  auto units = std::make_shared<ActiveUnitSetting>();
  auto none = UnitDat("", units);
  ASSERT_NE(none, nullptr);
  // Removing the row after loading works because SetUnitMode looks it up on each call.
  std::erase_if(none->DatCfg, [](const dat_cfg::DatCfg& c) { return c.Key == "User_Unit"; });
  EXPECT_THAT(none->SetUnitMode("mm", "mm/s", "mm/s^2", 1), ErrText("User_Unit config not found"));

  auto bad = UnitDat("{oops", units);
  ASSERT_NE(bad, nullptr);
  auto st = bad->SetUnitMode("mm", "mm/s", "mm/s^2", 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("Unmarshal User_Unit config error: ")) << st.error().Text();
  EXPECT_FALSE(bad->IsUserUnitMode());
  EXPECT_THAT(bad->GetIX(0x607A00)->UsingDepODs, ElementsAre("2A1100"));
  // No switch has succeeded yet, and the reset in UnitDat does not create a setting, so there is
  // still none to return.
  EXPECT_EQ(units->Get(), nullptr);
}

// A feed of zero, NaN or infinity would turn every converted value into a
// division by zero or "nan": refused, and nothing changes.
TEST(Units, UnusableFeedIsRefused) {
  auto units = std::make_shared<ActiveUnitSetting>();
  auto dat = UnitDat(R"({"position":["607A00"]})", units);
  ASSERT_NE(dat, nullptr);
  // Negative zero equals zero in a comparison, while NaN equals nothing, not even itself. A check
  // for zero alone would let NaN and the infinities through.
  const float feeds[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
  for (float f : feeds) {
    EXPECT_THAT(dat->SetUnitMode("mm", "mm/s", "mm/s^2", f), IsErr(ErrBadFeed)) << f;
    EXPECT_FALSE(dat->IsUserUnitMode()) << f;
    // Checked after each value, so a refusal that came too late, with rows already rewritten,
    // would show up here.
    auto pos = dat->GetIX(0x607A00);
    EXPECT_EQ(pos->UsingFormula, pos->Formula) << f;
    EXPECT_EQ(units->Get(), nullptr) << f;
  }
  // The refusals leave no lasting state behind: a usable feed is accepted on the same object right
  // after them.
  EXPECT_TRUE(dat->SetUnitMode("mm", "mm/s", "mm/s^2", 2.5f).has_value());
}

// Starts in user units so that the factor group has something to replace. 60FF00 is in the
// position and speed lists and 608300 in speed and acceleration; the later kind has to win in
// both.
TEST(Units, FactorGroupLabelsRows) {
  auto units = std::make_shared<ActiveUnitSetting>();
  auto dat = UnitDat(R"({"position":["607A00"]})", units);
  ASSERT_NE(dat, nullptr);
  ASSERT_TRUE(dat->SetUnitMode("mm", "mm/s", "mm/s^2", 2).has_value());
  auto cfg = params::NewFactorGroupCFG(0xFD010000, 0xFD014700, 0x00010300);
  ASSERT_TRUE(cfg.has_value());
  ASSERT_TRUE(dat->SetFactorGroupMode(*cfg).has_value());

  auto pos = dat->GetIX(0x607A00);
  // With user units this row's formula carried its own key and one dependency. The factor-group
  // formula has key 0 and nothing to depend on.
  EXPECT_EQ(pos->UsingFormula->OD, 0);
  EXPECT_THAT(pos->UsingDepODs, IsEmpty());
  EXPECT_TRUE(pos->UsingFormula->Rules.contains("[RAW mm]"));
  EXPECT_TRUE(dat->GetIX(0x60FF00)->UsingFormula->Rules.contains("[RAW mm/min]"));
  EXPECT_TRUE(dat->GetIX(0x608300)->UsingFormula->Rules.contains("[RAW m/s^2]"));
  // Other rows get their sheet formulas back; the user-unit mark stays.
  EXPECT_EQ(dat->GetIX(0x604100)->UsingFormula, nullptr);
  EXPECT_TRUE(dat->IsUserUnitMode());
}

// One thread reads a row while this one switches modes back and forth, to show that a lookup gets
// a whole row.
TEST(Units, RowLookupsDuringUnitSwitches) {
  auto units = std::make_shared<ActiveUnitSetting>();
  auto dat = UnitDat(R"({"position":["607A00"]})", units);
  ASSERT_NE(dat, nullptr);
  // Atomic because both threads use it. It is declared before the thread, so it still exists when
  // the thread is joined.
  std::atomic<bool> stop{false};
  std::jthread reader([&] {
    while (!stop) {
      auto ix = dat->GetIX(0x607A00);
      ASSERT_TRUE(ix.has_value());
      // Either mode, never a half-switched row.
      if (ix->UsingDepODs == params::TextList{"641003"}) {
        // The dependency list tells which mode the copy belongs to, and the formula must agree
        // with it. If the two fields could be read between their updates, one of these checks
        // would fail.
        EXPECT_NE(ix->UsingFormula, ix->Formula);
      } else {
        EXPECT_EQ(ix->UsingFormula, ix->Formula);
      }
    }
  });
  // Repeated many times because a torn read depends on timing and a single switch would seldom
  // meet the reader.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(dat->SetUnitMode("mm", "mm/s", "mm/s^2", 1).has_value());
    ASSERT_TRUE(dat->ResetUnitMode().has_value());
  }
  // Ends the reader's loop; the thread is then joined when it goes out of scope, and without this
  // the join would wait forever.
  stop = true;
}

}  // namespace
}  // namespace tunivo::datx
