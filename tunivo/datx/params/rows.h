#pragma once
// The row source every sheet parser reads: a sheet's rows in order, every
// row number up to the last, a row without cells as an empty list.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace tunivo::datx::params {

class RowIter {
 public:
  virtual ~RowIter() = default;
  // Steps to the next row; false after the last one.
  virtual bool Next() = 0;
  // The current row's cells up to its last non-empty cell.
  virtual utilx::Result<std::vector<std::string>> Columns() = 0;
  // The same cells as views, valid until the next call of Next, for readers
  // that copy only what they keep.
  virtual utilx::Result<std::span<const std::string_view>> Views() {
    auto cells = Columns();
    if (!cells) return utilx::Fail(cells.error());
    held_ = std::move(*cells);
    views_.assign(held_.begin(), held_.end());
    return std::span<const std::string_view>(views_);
  }

 private:
  std::vector<std::string> held_;
  std::vector<std::string_view> views_;
};

// Rows held in memory (parsers of already read sheets, tests).
class VectorRows final : public RowIter {
 public:
  explicit VectorRows(std::vector<std::vector<std::string>> rows) : rows_(std::move(rows)) {}
  bool Next() override { return ++pos_ < rows_.size(); }
  utilx::Result<std::vector<std::string>> Columns() override { return rows_.at(pos_); }

 private:
  std::vector<std::vector<std::string>> rows_;
  size_t pos_ = static_cast<size_t>(-1);
};

}  // namespace tunivo::datx::params
