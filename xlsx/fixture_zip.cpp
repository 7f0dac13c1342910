/*
 * Builds small workbook archives for tests and reads back the sizes they record. SheetXml and
 * SharedStrings produce part contents, WorkbookParts links them into a package, and Zip turns the
 * part list into bytes by way of a temporary file. Since the part list is a plain vector, a test
 * can change, add or drop parts before it calls Zip.
 */
#include "xlsx/fixture_zip.h"

#include <zip.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace xlsx::fixture {

std::vector<uint8_t> Zip(const std::vector<Part>& parts) {
  char path[] = "/tmp/xlsx-fixture-XXXXXX";
  // mkstemp writes the chosen name over the X's, so path must be a writable array.
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  int err = 0;
  // ZIP_TRUNCATE starts an empty archive whatever the file holds, here the empty file just made.
  zip_t* z = zip_open(path, ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const auto& p : parts) {
    // The last argument 0 leaves the buffer with its owner: libzip reads p.data when the archive
    // is closed, so parts must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, p.data.data(), p.data.size(), 0);
    // Without an overwrite flag a name that is already in the archive is an error, so duplicate
    // parts throw instead of replacing each other.
    zip_int64_t idx = zip_file_add(z, p.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), p.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             static_cast<zip_uint32_t>(p.level));
  }
  // Compression and writing happen in this call, so the file can be read back only after it.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  unlink(path);
  return bytes;
}

uint64_t RecordedSize(const std::vector<uint8_t>& zip, const std::string& name) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &ze);
  // Once the open succeeds the archive owns src and zip_discard releases both; if it fails src
  // still belongs to this function, which is why the null branch frees it.
  zip_t* z = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &ze);
  zip_error_fini(&ze);
  if (z == nullptr) {
    if (src != nullptr) zip_source_free(src);
    return 0;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  uint64_t size = zip_stat(z, name.c_str(), ZIP_FL_NOCASE, &st) == 0 ? st.size : 0;
  zip_discard(z);
  return size;
}

std::vector<Part> WorkbookParts(const std::vector<Sheet>& sheets, const std::string& sharedStrings,
                                bool absoluteTargets) {
  std::string types =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
  std::string root =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
      R"(</Relationships>)";
  std::string wb =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  std::string rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  std::vector<Part> parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    size_t n = i + 1;
    // The id ties the sheet's name to its part: for the first sheet n is 1, and rIdS1 here and in
    // the relationship below leads to xl/worksheets/sheet1.xml.
    wb += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rIdS{}"/>)", sheets[i].name, n, n);
    // A relative target is resolved against xl/, the folder of workbook.xml, so both forms reach
    // the same part.
    rels += fmt::format(
        R"(<Relationship Id="rIdS{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="{}worksheets/sheet{}.xml"/>)",
        n, absoluteTargets ? "/xl/" : "", n);
    parts.push_back({fmt::format("xl/worksheets/sheet{}.xml", n), sheets[i].xml});
  }
  wb += "</sheets></workbook>";
  if (!sharedStrings.empty()) {
    rels +=
        R"(<Relationship Id="rIdSS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
    parts.push_back({"xl/sharedStrings.xml", sharedStrings});
  }
  rels += "</Relationships>";
  // The four fixed parts go in front once wb and rels are complete, so the first sheet is at index
  // 4 and the shared strings, if present, come last.
  parts.insert(parts.begin(), {{"[Content_Types].xml", types},
                               {"_rels/.rels", root},
                               {"xl/workbook.xml", wb},
                               {"xl/_rels/workbook.xml.rels", rels}});
  return parts;
}

std::string SheetXml(const std::string& rows, const std::string& after) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData>" + after + "</worksheet>";
}

std::string SharedStrings(const std::string& items) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
         items + "</sst>";
}

}  // namespace xlsx::fixture
