#pragma once
// A workbook sheet's rows as the sheet parsers read them.

#include "tunivo/datx/params/rows.h"
#include "xlsx/xlsx.h"

namespace tunivo::datx::params {

class XlsxRows final : public RowIter {
 public:
  explicit XlsxRows(xlsx::RowIterator it) : it_(std::move(it)) {}
  bool Next() override { return it_.Next(); }
  utilx::Result<std::vector<std::string>> Columns() override { return it_.Columns(); }
  utilx::Result<std::span<const std::string_view>> Views() override {
    return std::span<const std::string_view>(it_.Views());
  }

 private:
  xlsx::RowIterator it_;
};

}  // namespace tunivo::datx::params
