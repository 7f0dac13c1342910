#pragma once
// Parts read in one streaming pass: a parsed sheet (the rows that hold
// cells, and the merged ranges) and the shared strings.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilx/error.h"
#include "xlsx/xlsx.h"

namespace xlsx::detail {

struct SheetData {
  // Rows with at least one non-empty cell, by ascending row number; each
  // row's cells run to its last non-empty cell.
  std::vector<std::pair<int, std::vector<std::string>>> rows;
  std::vector<MergeCell> merges;
  // The merges that name a valid rectangle, for cell lookups.
  struct Rect {
    int col1, row1, col2, row2;
  };
  std::vector<Rect> rects;

  int LastRow() const { return rows.empty() ? 0 : rows.back().first; }
  // The text at a cell, "" when there is none.
  const std::string& At(int col, int row) const;
};

// Reads a shared-strings part (xml is taken over): each item's text with its
// rich-text runs joined and phonetic runs left out.
utilx::Result<std::vector<std::string>> ParseSharedStrings(std::string& xml, std::string_view part);

// Parses a worksheet part (xml is parsed in place) against the shared strings.
utilx::Result<SheetData> ParseSheet(std::string& xml, std::string_view part, std::span<const std::string> shared);

}  // namespace xlsx::detail
