#pragma once
// Workbook (XLSX) reader: opens a workbook from bytes and reads its sheets as
// rows of cell texts, its merged ranges and single cells. Every cell reads as
// the text the workbook stores (numbers as written, booleans as TRUE/FALSE).
//
// Files from outside are read with bounded work: the whole archive has a
// size cap, highly compressed parts are refused, parts read whole (the
// workbook and its relationships) have a cap of their own, and XML with a
// document type declaration is refused. Sheets and shared strings are read as
// streams, so they may be as large as the archive's cap allows.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilx/error.h"

namespace xlsx {

// Failures; each returned error is, or wraps, one of these.
extern const utilx::Error ErrNotWorkbook;         // not a zip archive, or a damaged one
extern const utilx::Error ErrMissingPart;         // a part the workbook needs is absent
extern const utilx::Error ErrPartTooLarge;        // a part or the whole archive exceeds its size cap
extern const utilx::Error ErrCompressionRatio;    // a part compressed beyond the ratio cap
extern const utilx::Error ErrSizeMismatch;        // a part's data disagrees with its recorded size
extern const utilx::Error ErrDoctype;             // XML with a document type declaration
extern const utilx::Error ErrBadXml;              // malformed XML or an unreadable cell
extern const utilx::Error ErrSheetNotExist;       // no sheet of that name (the text names it)
extern const utilx::Error ErrInvalidCellName;     // a cell name such as "B3" that does not parse
extern const utilx::Error ErrInvalidCoordinates;  // column or row out of the sheet's range

// Limits of what a workbook may hold.
inline constexpr uint64_t kMaxPartSize = 64ull << 20;    // uncompressed, per part read whole
inline constexpr uint64_t kMaxTotalSize = 256ull << 20;  // uncompressed, all parts
inline constexpr uint64_t kRatioCheckFrom = 1ull << 20;  // parts above this size...
inline constexpr uint64_t kMaxCompressionRatio = 200;    // ...may not exceed this ratio
inline constexpr int kMaxColumns = 16384;                // column XFD
inline constexpr int kMaxRows = 1048576;

// One merged range: Range as written ("A1:B2"), its start and end cell, and
// the text of its top-left cell.
struct MergeCell {
  std::string Range;
  std::string Start;
  std::string End;
  std::string Value;
};

namespace detail {
struct SheetData;
}

// Walks a sheet's rows in order: every row number from 1 to the last row that
// holds a non-empty cell; a row without cells gives an empty list. Starts
// before row 1.
class RowIterator {
 public:
  RowIterator() = default;
  // Moves to the next row; false after the last row.
  bool Next();
  // The current row's cells, up to its last non-empty cell.
  const std::vector<std::string>& Columns() const;
  // The same cells as views into the sheet, which they share with the
  // iterator (valid while it or a copy lives); no text is copied.
  const std::vector<std::string_view>& Views() const { return views_; }
  // The current row's number (0 before the first Next).
  int RowNumber() const { return row_; }

 private:
  friend class File;
  explicit RowIterator(std::shared_ptr<const detail::SheetData> data);
  std::shared_ptr<const detail::SheetData> data_;
  int row_ = 0;
  int lastRow_ = 0;
  size_t next_ = 0;                           // index of the next stored cell
  std::vector<std::string_view> views_;       // the current row, refilled in place
  mutable std::vector<std::string> current_;  // views_ as strings, made when asked for
  mutable bool filled_ = false;
};

// An opened workbook. Safe to share between threads; read-only.
class File {
 public:
  static utilx::Result<std::shared_ptr<File>> OpenBytes(std::span<const uint8_t> data);
  static utilx::Result<std::shared_ptr<File>> OpenFile(const std::string& path);

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Sheet names in workbook order.
  std::vector<std::string> GetSheetList() const;
  utilx::Result<RowIterator> Rows(std::string_view sheet) const;
  // All rows, as Rows gives them.
  utilx::Result<std::vector<std::vector<std::string>>> GetRows(std::string_view sheet) const;
  utilx::Result<std::vector<MergeCell>> GetMergeCells(std::string_view sheet) const;
  // One cell by name ("B3"); a cell inside a merged range reads the range's
  // top-left value; a cell without a value reads "".
  utilx::Result<std::string> GetCellValue(std::string_view sheet, std::string_view cell) const;

  struct Impl;

 private:
  explicit File(std::unique_ptr<Impl> impl);
  // Both openings end here; the archive takes the bytes over.
  static utilx::Result<std::shared_ptr<File>> Open(std::vector<uint8_t> bytes);
  std::unique_ptr<Impl> impl_;
};

// "B3" -> {2, 3} (column, row; both from 1). Letters may be of either case.
utilx::Result<std::pair<int, int>> CellNameToCoordinates(std::string_view name);
// {2, 3} -> "B3".
utilx::Result<std::string> CoordinatesToCellName(int col, int row);

}  // namespace xlsx
