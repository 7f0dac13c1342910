/*
 * Checks the labels, zoom factors and formula texts of the unit code, then the switch of a row
 * between a mode formula and its sheet formula. Labels and zoom factors run through tables of
 * cases, while the formula tests compare exact strings, so a change in number formatting shows up
 * here as well as a change in the arithmetic.
 */
#include "tunivo/datx/params/unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/params/dat_ix.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx::params {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using utilx::testing::IsErr;

TEST(NewFactorGroupCFG, Labels) {
  struct Case {
    int64_t pos, speed, acc;
    std::string p, s, a;
  };
  // The speed and acceleration values may carry a unit byte of zero, as in the degree row, because
  // the unit comes from position. The last row has an unknown unit byte and so keeps just the
  // powers.
  const std::vector<Case> cases = {
      {0xFD010000, 0xFD014700, 0x00010300, "mm", "mm/min", "m/s^2"},
      {0x00B50000, 0x00B50300, 0x00B50000, "inc", "inc/s", "inc/s^2"},
      {0x00410000, 0, 0, "\xC2\xB0", "\xC2\xB0/s", "\xC2\xB0/s^2"},
      {0xFA100000, 0x01100000, 0x02100000, "10^-6rad", "10rad/s", "10^2rad/s^2"},
      {0x00B40000, 0xFE000000, 0xFF000000, "rev", "10^-2rev/s", "10^-1rev/s^2"},
      {0xFE010000, 0xFF010000, 0x01010000, "cm", "dm/s", "10m/s^2"},
      {0x00770000, 0x03000000, 0, "10^0", "10^3/s", "10^0/s^2"},
  };
  for (const auto& c : cases) {
    auto cfg = NewFactorGroupCFG(c.pos, c.speed, c.acc);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ((*cfg)->PositionUnit, c.p);
    EXPECT_EQ((*cfg)->SpeedUnit, c.s);
    EXPECT_EQ((*cfg)->AccUnit, c.a);
  }
  EXPECT_THAT(NewFactorGroupCFG(1, std::nullopt, 1), IsErr(ErrRequirePSA));
}

TEST(FactorGroupCFG, FormulaLabelsWithoutConversion) {
  FactorGroupCFG cfg{"mm", "mm/s", "mm/s^2"};
  auto f = cfg.GetFormula(kSpeed);
  // A labelling formula has no index of its own; SetMode fills OD for mode formulas only.
  EXPECT_EQ(f->OD, 0);
  EXPECT_EQ(f->BaseUnit, "");
  EXPECT_THAT(f->Rules, ElementsAre(Pair("[RAW mm/s]", "N"), Pair("[mm/s RAW]", "N")));
  EXPECT_THAT(f->Units, ElementsAre("mm/s", "RAW"));
  ASSERT_EQ(f->FormulaRules.size(), 1u);
  EXPECT_FALSE(f->FormulaRules[0]->HasTrigger);
  EXPECT_EQ(f->FormulaRules[0]->UnitRules, f->Rules);
  EXPECT_THAT(f->FormulaRules[0]->IxUnits, ElementsAre("mm/s", "RAW"));
}

TEST(ModeConfig, ZoomFactor) {
  struct Case {
    int kind;
    std::string pu, unit;
    double zoom;
  };
  // The position case stays 1 despite "/min", since that kind returns before the unit is looked
  // at. "MM/S" matches after lowering, whereas the position unit "M" does not match "m".
  const std::vector<Case> cases = {
      {kPosition, "m", "mm/min", 1}, {kSpeed, "m", "mm/min", 60000}, {kSpeed, "m", "MM/S", 1000},
      {kSpeed, "M", "mm/s", 1},      {kAcc, "mm", "m/s^2", 0.001},   {kAcc, "mm", "mm/s^2", 1},
      {kSpeed, "mm", "mm/min", 60},
  };
  for (const auto& c : cases) {
    ModeConfig m{c.kind, 1, c.pu, c.unit};
    EXPECT_DOUBLE_EQ(m.getUnitZoomFactor(), c.zoom) << c.pu << " " << c.unit;
  }
}

TEST(ModeConfig, UserUnitRules) {
  ModeConfig speed{kSpeed, 10, "mm", "mm/s"};
  auto f = speed.getFormula();
  // The factor 1000 / 16384 = 0.06103515625 is written with six decimals, hence 0.061035.
  EXPECT_THAT(f->Rules, ElementsAre(Pair("[RAW mm/s]", "N*0.061035*1.000000*(10.000000/[64100320])"),
                                    Pair("[mm/s RAW]", "N/0.061035/1.000000/(10.000000/[64100320])")));
  EXPECT_THAT(f->Units, ElementsAre("mm/s", "RAW"));
  ModeConfig acc{kAcc, 2.5, "mm", "mm/s^2"};
  // Acceleration uses 1000000 / 16384 = 61.03515625, written as 61.035156.
  EXPECT_EQ(acc.getFormula()->Rules.at("[RAW mm/s^2]"), "N*61.035156*1.000000*(2.500000/[64100320])");
}

TEST(SetMode, SwitchesBetweenUnitAndSheetFormulas) {
  DatIX ix;
  ix.Index = 0x607A00;
  // The row's own dependency and formula are set first so that the null call below has something
  // to return to.
  ix.RelyIndex = {"2A1100"};
  auto sheet = formula::NewFormula("[RAW inc]N");
  ASSERT_TRUE(sheet.has_value());
  ix.Formula = *sheet;

  ModeConfig pos{kPosition, 5, "mm", "mm"};
  ASSERT_TRUE(ix.SetMode(&pos).has_value());
  ASSERT_NE(ix.UsingFormula, nullptr);
  EXPECT_EQ(ix.UsingFormula->OD, 0x607A00);
  EXPECT_THAT(ix.UsingDepODs, ElementsAre("641003"));

  ASSERT_TRUE(ix.SetMode(nullptr).has_value());
  // Compares pointers: null brings back the same formula object, not an equal copy.
  EXPECT_EQ(ix.UsingFormula, ix.Formula);
  EXPECT_THAT(ix.UsingDepODs, ElementsAre("2A1100"));
}

}  // namespace
}  // namespace tunivo::datx::params
