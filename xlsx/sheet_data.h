#pragma once
// Parts read in one streaming pass: a parsed sheet (the cells that hold a
// text, and the merged ranges) and the shared strings. Texts are kept end to
// end in large blocks or buffers and referenced by offset, so a sheet costs a
// few allocations per 64 KiB of text rather than one per cell.

#include <cstdint>
#include <cstring>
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

// Texts end to end in blocks that never move, so a store that grows costs no
// copies of what it holds; a text never spans two blocks. Offsets count as if
// the blocks lay end to end, each taking a whole number of kBlock.
class TextStore {
 public:
  static constexpr size_t kBlock = 64 << 10;

  std::string_view View(uint32_t off, uint32_t len) const { return {base_[off / kBlock] + off % kBlock, len}; }
  // Room for up to n bytes at the end, valid until the next change.
  char* Room(size_t n) {
    if (limit_ - end_ < n) Grow(n);
    room_ = base_[end_ / kBlock] + end_ % kBlock;
    return room_;
  }
  // Keeps k bytes (k no more than the last Room gave) and returns their offset.
  uint32_t Keep(size_t k) {
    const auto off = static_cast<uint32_t>(end_);
    end_ += k;
    room_ = nullptr;
    return off;
  }
  uint32_t Append(std::string_view s) {
    if (!s.empty()) std::memcpy(Room(s.size()), s.data(), s.size());
    return Keep(s.size());
  }
  // Whether s starts where the last Room did (a text written there, not kept yet).
  bool InRoom(std::string_view s) const { return room_ != nullptr && s.data() == room_; }
  // Where the next text would start; Truncate(End()) later drops what came after.
  size_t End() const { return end_; }
  void Truncate(size_t end);
  // Gives back the unused room of the last block.
  void Trim();

 private:
  void Grow(size_t n);  // a new block with room for n

  struct Block {
    std::unique_ptr<char[]> mem;
    size_t start, size;  // in offsets
  };
  std::vector<Block> blocks_;
  std::vector<char*> base_;  // the memory of each kBlock of offsets
  size_t end_ = 0;           // offset of the end of the texts
  size_t limit_ = 0;         // offset of the end of the last block
  char* room_ = nullptr;     // what the last Room gave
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
  // a UTF-16 part grows by half at most in UTF-8), which the archive's cap
  // bounds; the store's blocks leave less room unused than they hold.
  static_assert(kMaxColumns <= UINT16_MAX && kMaxTotalSize / 2 * 3 * 2 + TextStore::kBlock <= UINT32_MAX);
  // Cells with a non-empty text, by ascending row and then column; one per
  // position (the last one the part gives). In blocks rather than one array:
  // they grow without copies (the count is not known before the part is
  // read) and a row reader can give back the blocks it has read.
  std::deque<Cell> cells;
  TextStore arena;                              // numbers and other texts stored in the sheet
  TextStore inlined;                            // inline strings, a recurring text once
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
