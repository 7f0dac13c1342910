#pragma once
// Object rows of a "Parameters" sheet: one DatIX per index and subindex,
// keyed by the OD key (index << 8) | subindex.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/params/formula/formula.h"
#include "tunivo/datx/params/rows.h"
#include "tunivo/datx/params/text.h"
#include "tunivo/datx/params/ux/ux.h"
#include "utilx/error.h"

namespace tunivo::datx::params {

extern const utilx::Error ErrNGHead;       // "NG_HEAD"
extern const utilx::Error ErrIndexNil;     // "index is nil"
extern const utilx::Error ErrSubIndexNil;  // "sub index is nil"
extern const utilx::Error ErrLookCycle;    // "ux look cycle"
extern const utilx::Error ErrDepCycle;     // "od dependency cycle"

// The text of one cell.
struct ColVal {
  std::string Text;
  // "0x..." is always hexadecimal; anything else is read in base. None for
  // an empty or unreadable text (the latter logged).
  std::optional<int64_t> ToInt(int base) const;
  const std::string& ToTxt() const { return Text; }
};

class DatIxTb;
struct ModeConfig;

struct DatIX {
  int64_t RowNum = 0;
  int64_t Index = 0;
  int64_t innerIndex = 0;
  int64_t innerSubIndex = 0;
  Text Attribute;
  std::optional<int64_t> MaxValue;
  std::optional<int64_t> MinValue;
  Text ModBusAddr;
  Text ObjectName;
  Text FormulaTxt;
  std::vector<std::string> RelyIndex;
  std::shared_ptr<formula::Formula> Formula;
  std::vector<std::string> UsingDepODs;
  std::shared_ptr<formula::Formula> UsingFormula;
  std::vector<std::string> RawType;
  Text UxType;
  std::string DataType;
  ux::CommentUX CommentCH;
  Text Comment;
  std::shared_ptr<ux::IxUX> UX;
  bool R = false, W = false, L = false, P = false, T = false, B = false, N = false, M = false;

  // Stores one cell by its head.
  utilx::Status ADD(std::string_view head, const ColVal& value);
  // Completes the row after all its cells were added.
  utilx::Status Build(DatIxTb& tb);
  // Puts a unit formula in force (or, with none, the sheet formula back).
  utilx::Status SetMode(const ModeConfig* cfg);
};

using IXMap = std::map<int64_t, DatIX>;

// The table one "Parameters" sheet is read into.
class DatIxTb {
 public:
  utilx::Status AppendRow(int64_t rowNum, const std::vector<std::string>& cells);

  std::map<int64_t, int64_t> UXLooks;  // borrowing row's key → key it borrows from

 private:
  friend utilx::Result<DatIxTb> newDatTb(const std::vector<std::string>& heads);
  friend utilx::Result<IXMap> LoadIXs(RowIter& rows);
  friend struct DatIX;
  utilx::Status appendRow(int64_t rowNum, std::span<const std::string_view> cells);
  // Rows repeat formula and widget texts: each distinct one is parsed once.
  utilx::Result<std::shared_ptr<formula::Formula>> formulaOf(std::string_view text);
  utilx::Result<std::shared_ptr<ux::IxUX>> widgetOf(const ux::CommentUX& desc, std::string_view objectType);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename T>
  using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  std::map<std::string, size_t> headsIndex;
  // headsIndex in its order, each head resolved to the field it fills.
  std::vector<std::pair<uint8_t, size_t>> columns;
  IXMap rows;
  TextMap<std::shared_ptr<const formula::Formula>> formulas;
  TextMap<std::shared_ptr<ux::IxUX>> widgets;  // by object type, NUL, description
  std::string widgetKey;
  TextPool texts;  // the row texts that repeat
};

// The fourteen heads a "Parameters" sheet must carry.
const std::vector<std::string>& RequiredHeads();

utilx::Result<DatIxTb> newDatTb(const std::vector<std::string>& heads);
std::string cleanExcelValue(std::string_view s);
// Reads a whole "Parameters" sheet: heads in row 1, captions in row 2.
utilx::Result<IXMap> LoadIXs(RowIter& rows);

// The objects a row depends on through its dependency list in use, at any
// depth: depth-first in list order, each key once, the row itself not
// included. Keys without a row end their branch; a key that depends on
// itself fails instead of being followed round.
utilx::Result<std::vector<int64_t>> DepODs(const IXMap& rows, int64_t key);

// The OD key "%04x%02x" of index and subindex, read back in base 16.
utilx::Result<int64_t> ODKey(int64_t index, int64_t subIndex);

nlohmann::ordered_json ToJson(const DatIX& ix);

}  // namespace tunivo::datx::params
