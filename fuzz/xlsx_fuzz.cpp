// The workbook reader: the archive, the shared strings and the sheets.
//
// Input: mode; mode 0 is the workbook's bytes as they are; mode 1 gives a
// sheet name, the rows (sheetData's content), what follows them (merged
// ranges) and the shared-string items, each with a 16-bit length, wrapped
// in a sound archive with the other parts a workbook needs.

#include "fuzz/common.h"
#include "fuzz/stored_zip.h"
#include "xlsx/fixture_zip.h"
#include "xlsx/xlsx.h"

namespace {

std::vector<uint8_t> structured(fuzz::Input& in) {
  auto text = [&] { return in.Text(in.U16()); };
  std::string name = text(), rows = text(), after = text(), strings = text();
  if (name.empty()) name.push_back('S');  // a sheet needs a name
  auto parts = xlsx::fixture::WorkbookParts({{name, xlsx::fixture::SheetXml(rows, after)}},
                                            strings.empty() ? "" : xlsx::fixture::SharedStrings(strings));
  std::vector<std::pair<std::string, std::string>> members;
  for (auto& p : parts) members.emplace_back(std::move(p.name), std::move(p.data));
  return fuzz::StoredZip(members);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool wrap = in.Byte() & 1;
  const std::vector<uint8_t> bytes = wrap ? structured(in) : in.Rest();
  auto file = xlsx::File::OpenBytes(bytes);
  if (!file) return 0;
  for (const std::string& sheet : (*file)->GetSheetList()) {
    auto rows = (*file)->GetRows(sheet);
    auto merges = (*file)->GetMergeCells(sheet);
    auto it = (*file)->Rows(sheet);
    FUZZ_CHECK(rows.has_value() == it.has_value());
    if (!rows) continue;
    // The row walk and the whole read agree, row by row, view by view.
    size_t n = 0;
    while (it->Next()) {
      FUZZ_CHECK(n < rows->size());
      FUZZ_CHECK(it->RowNumber() == static_cast<int>(n) + 1);
      const auto& cols = it->Columns();
      FUZZ_CHECK(cols == (*rows)[n]);
      FUZZ_CHECK(it->Views().size() == cols.size());
      for (size_t c = 0; c < cols.size(); ++c) FUZZ_CHECK(it->Views()[c] == cols[c]);
      ++n;
    }
    FUZZ_CHECK(n == rows->size());
    // Outside merged ranges a cell reads as its row gives it.
    if (merges && merges->empty()) {
      for (size_t r = 0; r < rows->size() && r < 8; ++r)
        for (size_t c = 0; c < (*rows)[r].size() && c < 8; ++c) {
          auto name = xlsx::CoordinatesToCellName(static_cast<int>(c) + 1, static_cast<int>(r) + 1);
          FUZZ_CHECK(name.has_value());
          auto v = (*file)->GetCellValue(sheet, *name);
          FUZZ_CHECK(v && *v == (*rows)[r][c]);
        }
    }
    if (merges)
      for (const auto& m : *merges) {
        auto v = (*file)->GetCellValue(sheet, m.Start);
        if (v) FUZZ_CHECK(*v == m.Value);
      }
  }
  (void)(*file)->GetCellValue("no such sheet", "A1");
  return 0;
}
