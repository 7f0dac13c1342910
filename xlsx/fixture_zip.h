#pragma once
// Test helper: small hand-made workbooks, zipped part by part.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xlsx::fixture {

struct Part {
  std::string name;
  std::string data;
  bool store = false;  // stored instead of deflated
  int level = 9;       // the deflate level (large benchmark sheets take a faster one)
};

// A zip archive holding the parts in order.
std::vector<uint8_t> Zip(const std::vector<Part>& parts);

struct Sheet {
  std::string name;
  std::string xml;  // the worksheet part
};

// The uncompressed size an archive records for one part; 0 when it has none.
uint64_t RecordedSize(const std::vector<uint8_t>& zip, const std::string& name);

// The parts of a minimal workbook. Sheet targets are written relative
// ("worksheets/sheetN.xml") or absolute ("/xl/worksheets/sheetN.xml").
// sharedStrings is the whole sst part, left out when empty.
std::vector<Part> WorkbookParts(const std::vector<Sheet>& sheets, const std::string& sharedStrings = "",
                                bool absoluteTargets = false);

// A worksheet part around sheetData's content (rows) and optional extra
// elements after it (mergeCells).
std::string SheetXml(const std::string& rows, const std::string& after = "");
// A shared-strings part around its <si> items.
std::string SharedStrings(const std::string& items);

}  // namespace xlsx::fixture
