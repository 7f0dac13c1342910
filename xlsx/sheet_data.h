#pragma once
// Parts read in one streaming pass: a parsed sheet (the cells that hold a
// text, and the merged ranges) and the shared strings. Texts are kept in a
// few large buffers and referenced by view, so a sheet costs a handful of
// allocations rather than one per cell.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"
#include "xlsx/part_stream.h"
#include "xlsx/xlsx.h"
#include "xlsx/xml_scanner.h"

namespace xlsx::detail {

struct SharedStrings {
  std::string arena;             // every item's text, end to end
  std::vector<uint32_t> starts;  // each item's offset into arena; it ends where the next starts

  size_t Size() const { return starts.size(); }
  std::string_view Item(size_t i) const {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : arena.size();
    return std::string_view(arena).substr(starts[i], end - starts[i]);
  }
};

struct SheetData {
  // 16 bytes a cell: large sheets hold many.
  struct Cell {
    int row;
    uint16_t col;
    enum Source : uint8_t { kArena, kShared, kTrue, kFalse, kInline } src;
    uint32_t off;  // into arena or inlined, or the shared item's index
    uint32_t len;  // kArena and kInline only
  };
  // A sheet's texts are no longer than its part (entities only shorten them;
  // a UTF-16 part grows by half at most in UTF-8), which the archive's cap bounds.
  static_assert(kMaxColumns <= UINT16_MAX && kMaxTotalSize / 2 * 3 <= UINT32_MAX);
  // Cells with a non-empty text, by ascending row and then column; one per
  // position (the last one the part gives). In blocks rather than one array:
  // they grow without copies (the count is not known before the part is
  // read) and a row reader can give back the blocks it has read.
  std::deque<Cell> cells;
  std::string arena;                            // numbers and other texts stored in the sheet
  std::string inlined;                          // inline strings, a recurring text once
  std::shared_ptr<const SharedStrings> shared;  // keeps the views into it valid
  std::vector<MergeCell> merges;
  // The merges that name a valid rectangle, for cell lookups.
  struct Rect {
    int col1, row1, col2, row2;
  };
  std::vector<Rect> rects;

  int LastRow() const { return cells.empty() ? 0 : cells.back().row; }
  std::string_view Text(const Cell& c) const;
  // The text at a cell, "" when there is none.
  std::string_view At(int col, int row) const;
  // The row's cells, up to its last non-empty one, into out (its strings are reused).
  void FillRow(size_t first, size_t end, std::vector<std::string>& out) const;
  // The same as views into the sheet's buffers.
  void FillRow(size_t first, size_t end, std::vector<std::string_view>& out) const;
};

// Reads a shared-strings part from in: each item's text with its rich-text
// runs joined and phonetic runs left out. chunkSize is the scanner's.
utilx::Result<std::shared_ptr<const SharedStrings>> ParseSharedStrings(PartStream& in, std::string_view part,
                                                                       size_t chunkSize = XmlScanner::kChunkSize);

// Parses a worksheet part from in against the shared strings.
utilx::Result<std::shared_ptr<const SheetData>> ParseSheet(PartStream& in, std::string_view part,
                                                           std::shared_ptr<const SharedStrings> shared,
                                                           size_t chunkSize = XmlScanner::kChunkSize);

}  // namespace xlsx::detail
