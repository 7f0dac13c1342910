#pragma once

// Readers of the text sources of the shipped workbooks (see
// tunivo/datx/assert/README.md for the formats). Shared by the generator and
// the simulated drive, so both see the same objects, types and limits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilx/error.h"

namespace datgen {

// One sheet's cells, row by row, and its merged ranges ("A1:B1").
struct Table {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> merges;
};

// Parses a ".tbl" text. Errors name the line: "line 7: unknown escape \q".
utilx::Result<Table> ParseTable(std::string_view text);

// One object of a ".od" text: its address and its fields in file order. A
// field may carry a language suffix ("Object_Name.ZH") that overrides the
// plain field for that language.
struct ObjectRecord {
  uint32_t index = 0;
  uint32_t subIndex = 0;
  int line = 0;
  std::vector<std::pair<std::string, std::string>> fields;

  uint32_t Key() const { return (index << 8) | subIndex; }
  // The field for lang ("EN", "ZH"): the suffixed one when present, else the
  // plain one, else nullopt.
  std::optional<std::string> Find(std::string_view name, std::string_view lang = {}) const;
  std::string Get(std::string_view name, std::string_view lang = {}) const { return Find(name, lang).value_or(""); }
};

// Parses a ".od" text. Errors name the line.
utilx::Result<std::vector<ObjectRecord>> ParseObjects(std::string_view text);

// Records of over replace records of base with the same key; the result is
// sorted by key.
std::vector<ObjectRecord> MergeObjects(std::vector<ObjectRecord> base, const std::vector<ObjectRecord>& over);

// The source tree below root.
class SourceTree {
 public:
  explicit SourceTree(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& Root() const { return root_; }

  // Firmware names that have a folder under dats/, sorted.
  utilx::Result<std::vector<std::string>> DatNames() const;

  // The objects of a DAT: common/Parameters.od merged with the firmware's own
  // Parameters.od, sorted by key.
  utilx::Result<std::vector<ObjectRecord>> DatObjects(std::string_view name) const;

  // The table of one sheet of a DAT in a language: the firmware's own
  // "<sheet>.<LANG>.tbl" or "<sheet>.tbl", else the common one unless the
  // firmware's dat.conf omits the sheet; nullopt when there is none.
  utilx::Result<std::optional<Table>> DatSheet(std::string_view name, std::string_view sheet,
                                               std::string_view lang) const;

  // Sheets the firmware's dat.conf omits ("omit = Panel_Group Config").
  utilx::Result<std::vector<std::string>> DatOmits(std::string_view name) const;

 private:
  std::filesystem::path root_;
};

utilx::Result<std::string> ReadTextFile(const std::filesystem::path& path);

// A Min, Max or Default text as the DAT loader reads it: "0x" and hexadecimal
// digits, else a signed decimal; nullopt for anything else.
std::optional<int64_t> ParseSourceNumber(std::string_view text);

}  // namespace datgen
