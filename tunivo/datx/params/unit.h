#pragma once
// Unit formulas of rows: labels of the drive's SI units (factor group) and
// user units (position, speed and acceleration with a feed).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tunivo/datx/params/formula/formula.h"
#include "utilx/error.h"

namespace tunivo::datx::params {

extern const utilx::Error ErrRequirePSA;  // "require psa"

// Unit kinds of a row.
inline constexpr int kPosition = 1;
inline constexpr int kSpeed = 2;
inline constexpr int kAcc = 3;

struct FactorGroupCFG {
  std::string PositionUnit;
  std::string SpeedUnit;
  std::string AccUnit;
  // The labelling formula of a kind: RAW and the label, no conversion.
  std::shared_ptr<formula::Formula> GetFormula(int kind) const;
};

// From the raw values of 0x60A8, 0x60A9 and 0x60AA.
utilx::Result<std::shared_ptr<FactorGroupCFG>> NewFactorGroupCFG(std::optional<int64_t> position,
                                                                 std::optional<int64_t> speed,
                                                                 std::optional<int64_t> acc);
// The label of unit byte u with prefix p ("mm", "rev", "10^-6m", "10^0").
std::string getPositionFactorUnit(uint8_t u, int8_t p);

struct ModeConfig {
  int t = kPosition;
  float feed = 0;
  std::string positionUnit;
  std::string unit;

  double getInnerFactor() const;
  double getUnitZoomFactor() const;
  std::string getUserFactorFormula() const;
  std::shared_ptr<formula::Formula> getFormula() const;
};

}  // namespace tunivo::datx::params
