#include "xlsx/sheet_data.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "utilx/text.h"
#include "xlsx/xml_scanner.h"

namespace xlsx::detail {

void TextStore::Grow(size_t n) {
  // A new block after the last one's offsets; a text longer than a block
  // gets one of its own. The rest of the last block stays unused.
  const size_t size = std::max(kBlock, (n + kBlock - 1) / kBlock * kBlock);
  const size_t start = base_.size() * kBlock;
  blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), start, size});
  for (size_t k = 0; k < size / kBlock; ++k) base_.push_back(blocks_.back().mem.get() + k * kBlock);
  end_ = start;
  limit_ = start + size;
}

void TextStore::Truncate(size_t end) {
  room_ = nullptr;
  if (end >= end_) return;
  end_ = end;
  // Blocks that now hold nothing go; the last one kept ends the store.
  while (!blocks_.empty() && blocks_.back().start >= end_ && blocks_.back().start > 0) {
    base_.resize(blocks_.back().start / kBlock);
    blocks_.pop_back();
  }
  limit_ = blocks_.empty() ? 0 : blocks_.back().start + blocks_.back().size;
}

void TextStore::Trim() {
  room_ = nullptr;
  if (blocks_.empty()) return;
  Block& last = blocks_.back();
  const size_t used = end_ > last.start ? end_ - last.start : 0;
  if (used == last.size) return;
  auto mem = std::make_unique_for_overwrite<char[]>(std::max<size_t>(used, 1));
  if (used > 0) std::memcpy(mem.get(), last.mem.get(), used);
  last.mem = std::move(mem);
  for (size_t k = 0; k < last.size / kBlock; ++k)
    base_[last.start / kBlock + k] = last.mem.get() + std::min(used, k * kBlock);
  // No room is left: a later text opens a block of its own, after the
  // offsets this one had.
  last.size = used;
  limit_ = end_;
}

namespace {

utilx::Error BadSheet(std::string_view part, std::string_view what) {
  return utilx::Wrap(ErrBadXml, fmt::format("xlsx: part {}: {}", part, what));
}

bool ParseInt(std::string_view s, long long& out) {
  // Mostly a few plain digits.
  if (!s.empty() && s.size() <= 9) {
    long long v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
    if (i == s.size()) {
      out = v;
      return true;
    }
  }
  s = utilx::Trim(s, " \t");
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The column of a cell reference, as CellNameToCoordinates takes it; 0 when
// it does not parse. Every cell has one, so this skips building a result.
int ReferenceColumn(std::string_view ref) {
  size_t i = 0;
  int col = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    if (col > kMaxColumns) return 0;
  }
  if (i == 0 || i == ref.size()) return 0;
  int row = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c < '0' || c > '9') return 0;
    row = row * 10 + (c - '0');
    if (row > kMaxRows) return 0;
  }
  return row == 0 ? 0 : col;
}

// The elements the readers look at; names are compared once, when a tag opens.
enum El : uint8_t { kOther, kSheetData, kMergeCells, kRow, kMergeCell, kC, kV, kIs, kT, kR, kSi };

El Classify(std::string_view n) {
  switch (n.size()) {
    case 1:
      return n[0] == 'c' ? kC : n[0] == 'v' ? kV : n[0] == 't' ? kT : n[0] == 'r' ? kR : kOther;
    case 2:
      return n == "is" ? kIs : n == "si" ? kSi : kOther;
    case 3:
      return n == "row" ? kRow : kOther;
    case 9:
      return n == "sheetData" ? kSheetData : n == "mergeCell" ? kMergeCell : kOther;
    case 10:
      return n == "mergeCells" ? kMergeCells : kOther;
    default:
      return kOther;
  }
}

struct Path {
  std::vector<El> els;  // from the root down
  bool At(size_t depth, El e) const { return els.size() > depth && els[depth] == e; }
  size_t size() const { return els.size(); }
};

// A cell's parts while it is read; the strings keep their capacity from cell to cell.
struct CellParts {
  std::string type;
  bool hasValue = false;
  bool hasInline = false;
  std::string value;       // <v>
  std::string inlineText;  // <is>: its text and rich-text runs, phonetic runs left out

  void Reset(std::string_view t) {
    type.assign(t);
    hasValue = hasInline = false;
    value.clear();
    inlineText.clear();
  }
};

using RawCell = SheetData::Cell;

// Inline-string texts, a recurring one kept once: a sheet with inline
// strings repeats its texts as often as one with shared strings refers to
// them, and should not hold more for it. A table of the texts seen last,
// one per slot of their hash, finds a text again while it recurs among a
// few thousand others; it never grows, so unique texts cost one look.
class InlineTexts {
 public:
  explicit InlineTexts(TextStore& store) : store_(store), slots_(kSlots, 0) {}

  // A text as written, with entities to decode (not empty): its offset and
  // length in the store. Writers give every character outside ASCII as a
  // reference, so a recurring text is also found by how it is written,
  // without decoding it again; it is decoded straight into the store's room.
  void AddWritten(std::string_view raw, uint32_t& off, uint32_t& len) {
    Written* slot = nullptr;
    if (raw.size() <= sizeof(Written::raw)) {
      if (!written_) written_ = std::make_unique<Written[]>(kWritten);
      slot = &written_[Hash(raw) & (kWritten - 1)];
      if (slot->rawLen == raw.size() && std::memcmp(slot->raw, raw.data(), raw.size()) == 0) {
        off = slot->off;
        len = slot->len;
        return;
      }
    }
    char* room = store_.Room(raw.size());
    const std::string_view s(room, DecodeText(raw, room));
    off = Add(s);
    len = static_cast<uint32_t>(s.size());
    if (slot != nullptr) {
      *slot = {off, len, static_cast<uint8_t>(raw.size()), {}};
      std::memcpy(slot->raw, raw.data(), raw.size());
    }
  }

  // The offset of s (not empty) in the store; added when it is not found.
  // A text decoded straight into the store's room is kept where it is.
  // A text added for a row that is then read again is found the second time.
  uint32_t Add(std::string_view s) {
    const uint64_t h = Hash(s);
    uint64_t& slot = slots_[h & (kSlots - 1)];
    // A slot holds the offset, the length and 16 more bits of the hash.
    const uint64_t tag = (h >> 48) & 0xFFFF;
    if (s.size() <= 0xFFFF && (slot & 0xFFFFFFFF) == ((s.size() << 16) | tag) &&
        store_.View(static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(s.size())) == s)
      return static_cast<uint32_t>(slot >> 32);
    const uint32_t off = store_.InRoom(s) ? store_.Keep(s.size()) : store_.Append(s);
    if (s.size() <= 0xFFFF) slot = (uint64_t{off} << 32) | (s.size() << 16) | tag;
    return off;
  }

 private:
  static constexpr size_t kSlots = 4096;

  static uint64_t Hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
  }

  TextStore& store_;
  std::vector<uint64_t> slots_;  // 0 is free: no text is empty
  // Short texts as last written, one per slot of their hash; made when the
  // first is seen. A free slot has no length: no text is empty.
  struct Written {
    uint32_t off, len;
    uint8_t rawLen;
    char raw[55];
  };
  static constexpr size_t kWritten = 512;
  std::unique_ptr<Written[]> written_;
};

// The text a cell shows, from its type and stored value (<v>) or inline
// text (<is>); false when it shows none.
utilx::Result<bool> CellText(std::string_view type, bool hasValue, std::string_view value, bool hasInline,
                             std::string_view inlineText, std::string_view part, const SharedStrings& shared,
                             TextStore& arena, InlineTexts& inlined, RawCell& out) {
  auto own = [&](std::string_view s) {
    if (s.empty()) return false;
    out.src = RawCell::kArena;
    out.off = arena.Append(s);
    out.len = static_cast<uint32_t>(s.size());
    return true;
  };
  if (type == "inlineStr") {
    std::string_view s = hasInline ? inlineText : value;
    if (s.empty()) return false;
    out.src = RawCell::kInline;
    out.off = inlined.Add(s);
    out.len = static_cast<uint32_t>(s.size());
    return true;
  }
  if (!hasValue) return false;
  if (type == "s") {
    if (value.empty()) return false;
    long long idx = -1;
    if (!ParseInt(value, idx) || idx < 0 || static_cast<unsigned long long>(idx) >= shared.Size())
      return utilx::Fail(BadSheet(part, fmt::format("shared string index \"{}\" out of range", value)));
    out.src = RawCell::kShared;
    out.off = static_cast<uint32_t>(idx);
    return !shared.Item(out.off).empty();
  }
  if (type == "b") {
    if (value == "1" || value == "0") {
      out.src = value == "1" ? RawCell::kTrue : RawCell::kFalse;
      return true;
    }
  }
  // Numbers, errors, formula strings and dates show as stored.
  return own(value);
}

utilx::Result<bool> CellText(const CellParts& c, std::string_view part, const SharedStrings& shared, TextStore& arena,
                             InlineTexts& inlined, RawCell& out) {
  return CellText(c.type, c.hasValue, c.value, c.hasInline, c.inlineText, part, shared, arena, inlined, out);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Byte classes of the plain row reader: blanks, bytes that end an attribute
// name, and bytes of a value that only the general scanner decodes or refuses.
constexpr uint8_t kBlank = 1, kNameStop = 2, kDecode = 4;
constexpr auto kByte = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kBlank | kNameStop;
  for (unsigned char c : {'=', '"', '\'', '<', '>', '/', '&'}) t[c] = kNameStop;
  for (unsigned char c : {'<', '&', '\r'}) t[c] |= kDecode;
  return t;
}();

// Rows of the usual form read straight from the document, without the
// general scanner: <row> elements whose cells hold at most a <v> of plain
// text or, in an inline-string cell, an <is> of one <t>, attributes without
// entities. Only whole rows are taken; at the first
// row with anything else (inline strings, formulas, entities, comments, a
// prefix, an error to report) it stops before that row, and the general
// scanner reads on from there, so both give the same cells. A row that runs
// past the end of the document it was given is not taken either, and
// RanOut tells the caller to come back with more of the document.
class PlainRows {
 public:
  PlainRows(std::string_view doc, const SharedStrings& shared, TextStore& arena, InlineTexts& inlined,
            std::deque<RawCell>& cells)
      : d_(doc), shared_(shared), arena_(arena), inlined_(inlined), cells_(cells) {}

  // Reads rows after row number rowNum; returns the bytes taken, and updates
  // rowNum and ordered as the general reader would.
  size_t Take(int& rowNum, bool& ordered) {
    size_t taken = 0;
    while (Row(taken, rowNum, ordered)) {
    }
    return taken;
  }
  // Whether Take stopped because a row ran past the end of the document.
  bool RanOut() const { return ranOut_; }

 private:
  struct Attrs {
    std::string_view r, t;
    bool hasR = false, hasT = false;
  };

  // Every check that looks past the end notes it.
  bool At(size_t p, std::string_view s) const {
    if (p > d_.size() || d_.size() - p < s.size()) return Out();
    return std::memcmp(d_.data() + p, s.data(), s.size()) == 0;
  }
  bool NameEnds(size_t p) const {
    if (p >= d_.size()) return Out();
    return IsBlank(d_[p]) || d_[p] == '>' || d_[p] == '/';
  }
  bool Out() const {
    ranOut_ = true;
    return false;
  }
  void SkipBlanks(size_t& p) const {
    while (p < d_.size() && IsBlank(d_[p])) ++p;
  }

  // The attributes of a start tag up to its '>' or "/>"; false for anything
  // the general scanner should see.
  bool ReadAttrs(size_t& p, Attrs& a, bool& empty) const {
    const char* d = d_.data();
    const size_t n = d_.size();
    for (;;) {
      size_t before = p;
      while (p < n && (kByte[static_cast<unsigned char>(d[p])] & kBlank)) ++p;
      if (p >= n) return Out();
      if (d[p] == '>') {
        ++p;
        empty = false;
        return true;
      }
      if (d[p] == '/') {
        if (p + 1 >= n) return Out();
        if (d[p + 1] != '>') return false;
        p += 2;
        empty = true;
        return true;
      }
      if (p == before) return false;
      size_t start = p;
      while (p < n && !(kByte[static_cast<unsigned char>(d[p])] & kNameStop)) ++p;
      if (p + 1 >= n) return Out();
      if (p == start || d[p] != '=' || d[p + 1] != '"') return false;
      std::string_view name(d + start, p - start);
      p += 2;
      size_t end = p;
      uint8_t seen = 0;
      while (end < n && d[end] != '"') seen |= kByte[static_cast<unsigned char>(d[end++])];
      if (end >= n) return Out();
      if (seen & kDecode) return false;
      std::string_view value(d + p, end - p);
      if (name.size() == 1) {
        if (name[0] == 'r' && !a.hasR) {
          a.r = value;
          a.hasR = true;
        } else if (name[0] == 't' && !a.hasT) {
          a.t = value;
          a.hasT = true;
        }
      } else if (name.find(':') != std::string_view::npos) {
        return false;  // prefixed names are rare: the general scanner takes them
      }
      p = end + 1;
    }
  }

  // The cell start tag writers mostly produce, after its "<c": ` r="B12"`,
  // then ` s="digits"` and ` t="letters"` if present, then '>' or "/>".
  // Reads it without the attribute loop and takes the column from the
  // reference; false (p unchanged) for anything else, which ReadAttrs then
  // reads, so both accept and refuse the same tags.
  bool QuickCellTag(size_t& p, int& col, std::string_view& type, bool& empty) const {
    const char* d = d_.data();
    const size_t n = d_.size();
    auto lit = [&](size_t i, const char(&s)[5]) { return n - i >= 4 && std::memcmp(d + i, s, 4) == 0; };
    size_t i = p;
    if (!lit(i, " r=\"")) return false;
    i += 4;
    int c = 0;
    const size_t letters = i;
    for (; i < n && d[i] >= 'A' && d[i] <= 'Z'; ++i) {
      c = c * 26 + (d[i] - 'A' + 1);
      if (c > kMaxColumns) return false;
    }
    if (i == letters) return false;
    int r = 0;
    const size_t digits = i;
    for (; i < n && d[i] >= '0' && d[i] <= '9'; ++i) {
      r = r * 10 + (d[i] - '0');
      if (r > kMaxRows) return false;
    }
    if (i == digits || r == 0 || i >= n || d[i] != '"') return false;
    ++i;
    if (lit(i, " s=\"")) {
      i += 4;
      while (i < n && d[i] >= '0' && d[i] <= '9') ++i;
      if (i >= n || d[i] != '"') return false;
      ++i;
    }
    std::string_view t;
    if (lit(i, " t=\"")) {
      i += 4;
      const size_t start = i;
      if (n - i > 9 && d[i] == 'i' && std::memcmp(d + i, "inlineStr", 9) == 0) i += 9;
      while (i < n && ((d[i] >= 'a' && d[i] <= 'z') || (d[i] >= 'A' && d[i] <= 'Z'))) ++i;
      if (i >= n || d[i] != '"') return false;
      t = std::string_view(d + start, i - start);
      ++i;
    }
    if (i < n && d[i] == '>') {
      empty = false;
      p = i + 1;
    } else if (n - i >= 2 && d[i] == '/' && d[i + 1] == '>') {
      empty = true;
      p = i + 2;
    } else {
      return false;
    }
    col = c;
    type = t;
    return true;
  }

  // One row from taken on; false (and nothing kept) when it is not plain.
  bool Row(size_t& taken, int& rowNum, bool& ordered) {
    ranOut_ = false;
    size_t p = taken;
    SkipBlanks(p);
    if (!At(p, "<row") || !NameEnds(p + 4)) return false;
    p += 4;
    Attrs ra;
    bool empty = false;
    if (!ReadAttrs(p, ra, empty)) return false;
    int row = rowNum + 1;
    if (ra.hasR) {
      long long n = 0;
      if (!ParseInt(ra.r, n) || n < 1 || n > kMaxRows) return false;
      row = static_cast<int>(n);
    } else if (row > kMaxRows) {
      return false;
    }
    const size_t cellsBefore = cells_.size(), arenaBefore = arena_.End();
    const bool orderedBefore = ordered;
    auto undo = [&] {
      cells_.resize(cellsBefore);
      arena_.Truncate(arenaBefore);
      ordered = orderedBefore;
      return false;
    };
    int col = 0;
    while (!empty) {
      SkipBlanks(p);
      if (At(p, "</row>")) {
        p += 6;
        break;
      }
      if (!At(p, "<c") || !NameEnds(p + 2)) return undo();
      p += 2;
      Attrs ca;
      bool cellEmpty = false;
      if (QuickCellTag(p, col, ca.t, cellEmpty)) {
      } else if (!ReadAttrs(p, ca, cellEmpty)) {
        return undo();
      } else if (ca.hasR) {
        col = ReferenceColumn(ca.r);
        if (col == 0) return undo();
      } else if (++col > kMaxColumns) {
        return undo();
      }
      bool hasValue = false, hasInline = false, decoded = false;
      std::string_view value, inlineText;
      if (!cellEmpty) {
        SkipBlanks(p);
        if (At(p, "<v>")) {
          p += 3;
          // Values are short: one loop finds their end and any byte to decode.
          size_t end = p;
          uint8_t seen = 0;
          while (end < d_.size() && d_[end] != '<') seen |= kByte[static_cast<unsigned char>(d_[end++])];
          if ((seen & kDecode) || !At(end, "</v>")) return undo();
          value = d_.substr(p, end - p);
          hasValue = true;
          p = end + 4;
          SkipBlanks(p);
        } else if (ca.t == "inlineStr" && At(p, "<is><t")) {
          // One text, its entities decoded as the scanner decodes them
          // (writers give every character outside ASCII as a reference).
          p += 6;
          constexpr std::string_view kPreserve = R"( xml:space="preserve">)";
          if (At(p, ">")) p += 1;
          else if (At(p, kPreserve)) p += kPreserve.size();
          else return undo();
          // Texts run longer than values: library searches beat a byte loop.
          const auto* lt = static_cast<const char*>(std::memchr(d_.data() + p, '<', d_.size() - p));
          const size_t end = lt == nullptr ? d_.size() : static_cast<size_t>(lt - d_.data());
          if (!At(end, "</t></is>")) return undo();
          inlineText = d_.substr(p, end - p);
          hasInline = true;
          decoded = std::memchr(inlineText.data(), '&', inlineText.size()) != nullptr ||
                    std::memchr(inlineText.data(), '\r', inlineText.size()) != nullptr;
          p = end + 9;
          SkipBlanks(p);
        }
        if (!At(p, "</c>")) return undo();
        p += 4;
      }
      RawCell rc{row, static_cast<uint16_t>(col), RawCell::kArena, 0, 0};
      bool shows = true;
      if (decoded) {
        // Not empty: no entity decodes to nothing.
        rc.src = RawCell::kInline;
        inlined_.AddWritten(inlineText, rc.off, rc.len);
      } else {
        auto text = CellText(ca.t, hasValue, value, hasInline, inlineText, {}, shared_, arena_, inlined_, rc);
        if (!text) return undo();
        shows = *text;
      }
      if (shows) {
        if (!cells_.empty() && std::pair<int, int>{cells_.back().row, cells_.back().col} >= std::pair{row, col})
          ordered = false;
        cells_.push_back(rc);
      }
    }
    rowNum = row;
    taken = p;
    return true;
  }

  std::string_view d_;
  const SharedStrings& shared_;
  TextStore& arena_;
  InlineTexts& inlined_;
  std::deque<RawCell>& cells_;
  mutable bool ranOut_ = false;
};

const SharedStrings kNoShared;

}  // namespace

std::string_view SheetData::Text(const Cell& c) const {
  switch (c.src) {
    case Cell::kArena:
      return arena.View(c.off, c.len);
    case Cell::kShared:
      return shared->Item(c.off);
    case Cell::kInline:
      return inlined.View(c.off, c.len);
    case Cell::kTrue:
      return "TRUE";
    case Cell::kFalse:
      return "FALSE";
  }
  return {};
}

std::string_view SheetData::At(int col, int row) const {
  // By index: block iterators cost more to step in a binary search.
  size_t lo = 0, hi = cells.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const Cell& c = cells[mid];
    if (c.row < row || (c.row == row && c.col < col)) lo = mid + 1;
    else hi = mid;
  }
  if (lo == cells.size() || cells[lo].row != row || cells[lo].col != col) return {};
  return Text(cells[lo]);
}

void SheetData::FillRow(size_t first, size_t end, std::vector<std::string>& out) const {
  if (first >= end) {
    out.clear();
    return;
  }
  out.resize(static_cast<size_t>(cells[end - 1].col));
  // Iterators: indexing blocks costs more than walking them.
  auto k = cells.begin() + static_cast<std::ptrdiff_t>(first);
  const auto stop = cells.begin() + static_cast<std::ptrdiff_t>(end);
  for (size_t i = 0; i < out.size(); ++i) {
    if (k != stop && static_cast<size_t>(k->col) == i + 1) out[i].assign(Text(*k++));
    else out[i].clear();
  }
}

void SheetData::FillRow(size_t first, size_t end, std::vector<std::string_view>& out) const {
  if (first >= end) {
    out.clear();
    return;
  }
  out.assign(static_cast<size_t>(cells[end - 1].col), std::string_view());
  const auto stop = cells.begin() + static_cast<std::ptrdiff_t>(end);
  for (auto k = cells.begin() + static_cast<std::ptrdiff_t>(first); k != stop; ++k)
    out[static_cast<size_t>(k->col) - 1] = Text(*k);
}

namespace {

// Shared-string items of the usual form, <si><t>text</t></si>, read straight
// from the document; like PlainRows it stops before the first item of any
// other form (rich text, entities, blanks inside), or one that runs past the
// end of d (ranOut), and leaves it to the general scanner. Returns the bytes
// taken.
size_t PlainItems(std::string_view d, std::string& arena, std::vector<uint32_t>& starts, bool& ranOut) {
  ranOut = false;
  auto at = [d, &ranOut](size_t p, std::string_view s) {
    if (d.size() - p < s.size()) {
      ranOut = true;
      return false;
    }
    return d.compare(p, s.size(), s) == 0;
  };
  size_t taken = 0;
  for (;;) {
    size_t p = taken;
    while (p < d.size() && IsBlank(d[p])) ++p;
    if (!at(p, "<si><t")) return taken;
    p += 6;
    if (at(p, ">")) {
      p += 1;
    } else if (at(p, R"( xml:space="preserve">)")) {
      p += 22;
    } else {
      return taken;
    }
    size_t end = p;
    uint8_t seen = 0;
    while (end < d.size() && d[end] != '<') seen |= kByte[static_cast<unsigned char>(d[end++])];
    if ((seen & kDecode) || !at(end, "</t></si>")) return taken;
    starts.push_back(static_cast<uint32_t>(arena.size()));
    arena.append(d.substr(p, end - p));
    taken = end + 9;
  }
}

}  // namespace

utilx::Result<std::shared_ptr<const SharedStrings>> ParseSharedStrings(PartStream& in, std::string_view part,
                                                                       size_t chunkSize) {
  XmlScanner scan(in, part, chunkSize);
  Path path;
  auto out = std::make_shared<SharedStrings>();
  bool plainNext = false;  // under the root, after its start or an item's end
  for (;;) {
    if (plainNext) {
      plainNext = false;
      // Plain items are read until one is not, or one runs past the window
      // and more of the part is read for it.
      for (bool ranOut = true; ranOut;) {
        scan.Advance(PlainItems(scan.Rest(), out->arena, out->starts, ranOut));
        if (ranOut && !scan.More()) break;
      }
    }
    auto kind = scan.Next();
    if (!kind) return utilx::Fail(kind.error());
    if (*kind == XmlScanner::Kind::Eof) break;
    switch (*kind) {
      case XmlScanner::Kind::Start:
        path.els.push_back(Classify(scan.Name()));
        if (path.size() == 2 && path.At(1, kSi)) out->starts.push_back(static_cast<uint32_t>(out->arena.size()));
        plainNext = path.size() == 1;
        break;
      case XmlScanner::Kind::End:
        path.els.pop_back();
        plainNext = path.size() == 1;
        break;
      case XmlScanner::Kind::Text:
        if (!path.At(1, kSi)) break;
        if ((path.size() == 3 && path.At(2, kT)) || (path.size() == 4 && path.At(2, kR) && path.At(3, kT)))
          out->arena += scan.Text();
        break;
      case XmlScanner::Kind::Eof:
        break;
    }
  }
  out->arena.shrink_to_fit();
  out->starts.shrink_to_fit();
  return std::shared_ptr<const SharedStrings>(std::move(out));
}

utilx::Result<std::shared_ptr<const SheetData>> ParseSheet(PartStream& in, std::string_view part,
                                                           std::shared_ptr<const SharedStrings> shared,
                                                           size_t chunkSize) {
  // One pass over the tokens; only the cells and merges are kept.
  auto out = std::make_shared<SheetData>();
  std::deque<RawCell>& raw = out->cells;
  const SharedStrings& strings = shared ? *shared : kNoShared;
  out->shared = std::move(shared);

  bool ordered = true;
  std::vector<std::string> mergeRefs;  // in file order
  {
    InlineTexts inlined(out->inlined);
    XmlScanner scan(in, part, chunkSize);
    Path path;
    int rowNum = 0;
    int col = 0;
    CellParts cell;
    std::string attrBuf;
    // At the start of sheetData and after each row the general scanner read,
    // plain rows are read without it.
    bool plainNext = false;
    for (;;) {
      if (plainNext) {
        plainNext = false;
        // A row that runs past the window is read again with more of the
        // part, so that the general scanner only sees unusual rows.
        for (;;) {
          PlainRows rows(scan.Rest(), strings, out->arena, inlined, raw);
          scan.Advance(rows.Take(rowNum, ordered));
          if (!rows.RanOut() || !scan.More()) break;
        }
      }
      auto kind = scan.Next();
      if (!kind) return utilx::Fail(kind.error());
      if (*kind == XmlScanner::Kind::Eof) break;
      if (*kind == XmlScanner::Kind::Text) {
        if (path.size() < 5 || !path.At(1, kSheetData) || !path.At(3, kC)) continue;
        if (path.size() == 5 && path.At(4, kV)) {
          cell.value += scan.Text();
        } else if (path.At(4, kIs) &&
                   ((path.size() == 6 && path.At(5, kT)) || (path.size() == 7 && path.At(5, kR) && path.At(6, kT)))) {
          cell.inlineText += scan.Text();
        }
        continue;
      }
      if (*kind == XmlScanner::Kind::Start) {
        path.els.push_back(Classify(scan.Name()));
        if (path.size() == 2 && path.At(1, kSheetData)) {
          plainNext = true;
        } else if (path.size() == 3 && path.At(1, kSheetData) && path.At(2, kRow)) {
          // Rows and cells without a reference follow the one before.
          if (auto r = scan.Attr("r", attrBuf)) {
            long long n = 0;
            if (!ParseInt(*r, n) || n < 1 || n > kMaxRows)
              return utilx::Fail(BadSheet(part, fmt::format("bad row number \"{}\"", *r)));
            rowNum = static_cast<int>(n);
          } else if (++rowNum > kMaxRows) {
            return utilx::Fail(BadSheet(part, "too many rows"));
          }
          col = 0;
        } else if (path.size() == 4 && path.At(1, kSheetData) && path.At(2, kRow) && path.At(3, kC)) {
          if (auto r = scan.Attr("r", attrBuf)) {
            col = ReferenceColumn(*r);
            if (col == 0) return utilx::Fail(BadSheet(part, fmt::format("bad cell reference \"{}\"", *r)));
          } else if (++col > kMaxColumns) {
            return utilx::Fail(BadSheet(part, "too many cells in a row"));
          }
          cell.Reset(scan.Attr("t", attrBuf).value_or(""));
        } else if (path.size() == 5 && path.At(1, kSheetData) && path.At(3, kC)) {
          if (path.At(4, kV)) cell.hasValue = true;
          if (path.At(4, kIs)) cell.hasInline = true;
        } else if (path.size() == 3 && path.At(1, kMergeCells) && path.At(2, kMergeCell)) {
          if (auto ref = scan.Attr("ref", attrBuf); ref && !ref->empty()) mergeRefs.emplace_back(*ref);
        }
        continue;
      }
      // End of an element.
      if (path.size() == 4 && path.At(1, kSheetData) && path.At(2, kRow) && path.At(3, kC)) {
        RawCell rc{rowNum, static_cast<uint16_t>(col), RawCell::kArena, 0, 0};
        auto shows = CellText(cell, part, strings, out->arena, inlined, rc);
        if (!shows) return utilx::Fail(shows.error());
        if (*shows) {
          if (!raw.empty() && std::pair<int, int>{raw.back().row, raw.back().col} >= std::pair{rowNum, col})
            ordered = false;
          raw.push_back(rc);
        }
      }
      path.els.pop_back();
      plainNext = path.size() == 2 && path.At(1, kSheetData);
    }
  }  // the scanner's window and the texts' table go before the cells are compacted
  if (!ordered) {
    // Rare: rows or cells out of order or repeated; the last one read for a position wins.
    std::stable_sort(raw.begin(), raw.end(), [](const RawCell& a, const RawCell& b) {
      return std::pair<int, int>{a.row, a.col} < std::pair<int, int>{b.row, b.col};
    });
    size_t kept = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i + 1 < raw.size() && raw[i + 1].row == raw[i].row && raw[i + 1].col == raw[i].col) continue;
      raw[kept++] = raw[i];
    }
    raw.resize(kept);
  }

  out->arena.Trim();
  out->inlined.Trim();

  for (auto& ref : mergeRefs) {
    MergeCell mc;
    mc.Range = std::move(ref);
    auto colon = mc.Range.find(':');
    mc.Start = mc.Range.substr(0, colon);
    mc.End = colon == std::string::npos ? mc.Start : mc.Range.substr(colon + 1);
    auto a = CellNameToCoordinates(mc.Start);
    auto b = CellNameToCoordinates(mc.End);
    if (a && b) {
      SheetData::Rect rect{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                           std::max(a->second, b->second)};
      out->rects.push_back(rect);
      mc.Value = std::string(out->At(rect.col1, rect.row1));
    }
    out->merges.push_back(std::move(mc));
  }
  return std::shared_ptr<const SheetData>(std::move(out));
}

}  // namespace xlsx::detail
