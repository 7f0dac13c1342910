#pragma once
// Object rows of a "Parameters" sheet: one DatIX per index and subindex,
// keyed by the OD key (index << 8) | subindex.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <type_traits>
#include <utility>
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
  TextList RelyIndex;
  // Rows with the same formula text share one parsed formula (never changed
  // once built), whose OD is 0; a row's JSON gives its own key as the
  // formula's "od".
  std::shared_ptr<const formula::Formula> Formula;
  TextList UsingDepODs;
  std::shared_ptr<const formula::Formula> UsingFormula;
  TextList RawType;
  Text UxType;
  Text DataType;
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

// Object rows by OD key, in key order, with the interface of a std::map.
// A DAT holds thousands of rows, so they are stored densely: in blocks that
// never move (a reference to a row stays valid while rows are added, as in a
// map), found through a list of their addresses sorted by key. Adding a row
// invalidates iterators, unlike a map.
class IXMap {
 public:
  using key_type = int64_t;
  using mapped_type = DatIX;
  using value_type = std::pair<const int64_t, DatIX>;
  using size_type = size_t;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = IXMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    operator Iter<true>() const  // NOLINT: converts as a map's iterator does
        requires(!Const) {
      return Iter<true>(at_);
    }
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    Iter& operator++() {
      ++at_;
      return *this;
    }
    Iter operator++(int) { return Iter(at_++); }
    Iter& operator--() {
      --at_;
      return *this;
    }
    Iter operator--(int) { return Iter(at_--); }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    friend class IXMap;
    friend class Iter<!Const>;
    explicit Iter(value_type* const* at) : at_(at) {}
    value_type* const* at_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  IXMap() = default;
  IXMap(std::initializer_list<value_type> rows);
  IXMap(const IXMap& o);
  IXMap(IXMap&& o) noexcept;
  IXMap& operator=(const IXMap& o);
  IXMap& operator=(IXMap&& o) noexcept;
  ~IXMap();

  iterator begin() { return iterator(order_.data()); }
  iterator end() { return iterator(order_.data() + order_.size()); }
  const_iterator begin() const { return const_iterator(order_.data()); }
  const_iterator end() const { return const_iterator(order_.data() + order_.size()); }
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  void clear();

  iterator find(int64_t key);
  const_iterator find(int64_t key) const;
  bool contains(int64_t key) const { return find(key) != end(); }
  size_t count(int64_t key) const { return contains(key) ? 1 : 0; }
  // std::out_of_range for a key without a row, as a map throws.
  DatIX& at(int64_t key);
  const DatIX& at(int64_t key) const;
  DatIX& operator[](int64_t key);

  // Adds the row unless its key has one (then nothing changes).
  std::pair<iterator, bool> emplace(int64_t key, DatIX row);
  // Adds the row, or replaces the one of its key.
  std::pair<iterator, bool> insert_or_assign(int64_t key, DatIX row);
  size_t erase(int64_t key);

 private:
  static constexpr size_t kBlockRows = 64;
  // The position in order_ where key is or would go.
  size_t lowerBound(int64_t key) const;
  // Makes the row in a new slot and lists it at position at.
  iterator add(size_t at, int64_t key, DatIX&& row);

  std::vector<value_type*> order_;   // by key
  std::vector<value_type*> blocks_;  // kBlockRows slots each
  size_t usedInLast_ = kBlockRows;   // slots taken in the last block
};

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
  utilx::Result<std::shared_ptr<const formula::Formula>> formulaOf(std::string_view text);
  utilx::Result<std::shared_ptr<ux::IxUX>> widgetOf(const ux::CommentUX& desc, std::string_view objectType);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return HashText(s); }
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
  TextPool texts;      // the row texts that repeat
  TextListPool lists;  // and the type and dependency lists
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
