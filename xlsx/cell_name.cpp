/*
 * Translates between cell names such as AB12 and one-based column and row numbers, refusing
 * whatever lies outside the sheet's limits.
 */
#include <algorithm>

#include <fmt/format.h>

#include "xlsx/xlsx.h"

namespace xlsx {

utilx::Result<std::pair<int, int>> CellNameToCoordinates(std::string_view name) {
  auto bad = [&] {
    return utilx::Fail(utilx::Wrap(ErrInvalidCellName, fmt::format("invalid cell name \"{}\"", name)));
  };
  size_t i = 0;
  int col = 0;
  for (; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    // Checked after each letter, so a long run of letters is refused before col can overflow.
    if (col > kMaxColumns) return bad();
  }
  if (i == 0 || i == name.size()) return bad();
  int row = 0;
  for (; i < name.size(); ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return bad();
    row = row * 10 + (c - '0');
    if (row > kMaxRows) return bad();
  }
  if (row == 0) return bad();
  return std::pair{col, row};
}

utilx::Result<std::string> CoordinatesToCellName(int col, int row) {
  if (col < 1 || col > kMaxColumns || row < 1 || row > kMaxRows)
    return utilx::Fail(utilx::Wrap(ErrInvalidCoordinates, fmt::format("invalid cell coordinates [{}, {}]", col, row)));
  char letters[4];
  int n = 0;
  // No letter stands for zero, hence the 1 taken off: 28 gives B, then (28 - 1) / 26 = 1 gives A,
  // and the reversal below makes AB.
  for (int c = col; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  std::string out(letters, letters + n);
  std::reverse(out.begin(), out.end());
  out += std::to_string(row);
  return out;
}

}  // namespace xlsx
