/*
 * Turns packed unit settings into labels and builds the text formulas that convert a row between
 * its raw value and a display unit. NewFactorGroupCFG unpacks three integers into labels, and
 * GetFormula wraps one of them in a formula that leaves the number as it is. ModeConfig instead
 * derives scaling factors and a feed expression, and SetMode puts the result on a row or goes back
 * to the row's own formula. Both routes end in UnitFormula, so their results have the same shape.
 */
#include "tunivo/datx/params/unit.h"

#include <algorithm>
#include <cctype>

#include <fmt/printf.h>

#include "tunivo/datx/params/dat_ix.h"
#include "utilx/text.h"

namespace tunivo::datx::params {

const utilx::Error ErrRequirePSA = utilx::Error::New("require psa");

namespace {

// A formula of one group without trigger converting between RAW and unit.
std::shared_ptr<formula::Formula> UnitFormula(const std::string& unit, std::string toUnit, std::string toRaw) {
  auto f = std::make_shared<formula::Formula>();
  f->Rules = {{fmt::sprintf("[RAW %s]", unit), std::move(toUnit)}, {fmt::sprintf("[%s RAW]", unit), std::move(toRaw)}};
  f->Units = {unit, "RAW"};
  auto g = std::make_shared<formula::FormulaRule>();
  // Copied after Rules is filled, so the group holds the same two conversions as the formula
  // itself.
  g->UnitRules = f->Rules;
  g->IxUnits = {unit, "RAW"};
  f->FormulaRules.push_back(std::move(g));
  return f;
}

}  // namespace

std::string getPositionFactorUnit(uint8_t u, int8_t p) {
  const char* name = nullptr;
  switch (u) {
    case 0x01:
      name = "m";
      break;
    case 0x10:
      name = "rad";
      break;
    case 0x41:
      name = "\xC2\xB0";
      break;  // degree sign
    case 0xB4:
      name = "rev";
      break;
    case 0xB5:
      name = "inc";
      break;
    default:
      // An unknown unit byte still gives a label, the bare power, even for exponent zero: 10^0.
      return fmt::sprintf("10^%d", p);
  }
  // Metres have short names for -3 to -1 only; other exponents take the general path, so -6 gives
  // 10^-6m.
  if (u == 0x01) {
    if (p == -3) return "mm";
    if (p == -2) return "cm";
    if (p == -1) return "dm";
  }
  if (p == 0) return name;
  if (p == 1) return std::string("10") + name;
  return fmt::sprintf("10^%d%s", p, name);
}

utilx::Result<std::shared_ptr<FactorGroupCFG>> NewFactorGroupCFG(std::optional<int64_t> position,
                                                                 std::optional<int64_t> speed,
                                                                 std::optional<int64_t> acc) {
  if (!position || !speed || !acc) return utilx::Fail(ErrRequirePSA);
  auto byteAt = [](int64_t v, int shift) { return static_cast<uint8_t>((static_cast<uint64_t>(v) >> shift) & 0xFF); };
  // The unit byte is taken from position alone and reused for speed and acceleration, whose own
  // unit bytes are ignored. For 0xFD010000 it is 0x01 and the top byte 0xFD is -3 as int8_t, which
  // gives mm.
  uint8_t u = byteAt(*position, 16);
  auto prefix = [&](int64_t v) { return static_cast<int8_t>(byteAt(v, 24)); };
  auto cfg = std::make_shared<FactorGroupCFG>();
  cfg->PositionUnit = getPositionFactorUnit(u, prefix(*position));
  // Any byte other than 0x47 here means seconds.
  cfg->SpeedUnit = getPositionFactorUnit(u, prefix(*speed)) + "/" + (byteAt(*speed, 8) == 0x47 ? "min" : "s");
  cfg->AccUnit = getPositionFactorUnit(u, prefix(*acc)) + "/" + "s^2";
  return cfg;
}

std::shared_ptr<formula::Formula> FactorGroupCFG::GetFormula(int kind) const {
  const std::string& label = kind == kAcc ? AccUnit : kind == kSpeed ? SpeedUnit : PositionUnit;
  return UnitFormula(label, "N", "N");
}

double ModeConfig::getInnerFactor() const {
  if (t == kSpeed) return 1000.0 / 16384.0;
  if (t == kAcc) return 1000000.0 / 16384.0;
  return 1;
}

// The unit is compared in lower case but positionUnit exactly as given, so "M" gets no length
// factor.
double ModeConfig::getUnitZoomFactor() const {
  if (t == kPosition) return 1;
  const std::string u = utilx::ToLower(unit);
  double z = 1;
  if (positionUnit == "m" && u.starts_with("mm/")) {
    z = 1000;
  } else if (positionUnit == "mm" && u.starts_with("m/")) {
    z = 0.001;
  }
  // Multiplies onto the length factor: "m" with "mm/min" gives 1000 * 60 = 60000.
  if (u.find("/min") != std::string::npos) z *= 60;
  return z;
}

std::string ModeConfig::getUserFactorFormula() const { return fmt::sprintf("%f/[64100320]", feed); }

std::shared_ptr<formula::Formula> ModeConfig::getFormula() const {
  double inner = getInnerFactor(), zoom = getUnitZoomFactor();
  std::string feedTxt = getUserFactorFormula();
  // The parentheses keep the feed quotient whole; without them the reverse rule would divide by
  // [64100320] instead of by the quotient.
  return UnitFormula(unit, fmt::sprintf("N*%f*%f*(%s)", inner, zoom, feedTxt),
                     fmt::sprintf("N/%f/%f/(%s)", inner, zoom, feedTxt));
}

utilx::Status DatIX::SetMode(const ModeConfig* cfg) {
  if (cfg) {
    auto f = cfg->getFormula();
    // The index goes on a freshly built formula, so the shared sheet formula stays unchanged and
    // null can restore it.
    f->OD = Index;
    UsingFormula = std::move(f);
    UsingDepODs = {"641003"};
  } else {
    UsingFormula = Formula;
    UsingDepODs = RelyIndex;
  }
  return utilx::Ok();
}

}  // namespace tunivo::datx::params
