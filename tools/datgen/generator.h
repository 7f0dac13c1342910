#pragma once

// Builds the shipped workbooks from the source tree: one DAT per firmware
// folder and language ("%s_%s.dat"), plus the workbooks listed in
// workbooks.tbl (master.xlsx, orig.xlsx, the position tables).

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/datgen/source.h"
#include "tools/datgen/workbook_out.h"
#include "utilx/error.h"

namespace datgen {

inline constexpr std::string_view kLangs[] = {"EN", "ZH"};

// The sheets of a DAT in their fixed order; the optional ones may be absent.
inline constexpr std::string_view kDatSheets[] = {"Parameters",
                                                  "Panel_Group",
                                                  "IO_Settings",
                                                  "Scope_AutoSettings",
                                                  "Common_ScopeOD",
                                                  "Error",
                                                  "Variable_Group",
                                                  "Function",
                                                  "Config",
                                                  "Motor",
                                                  "Info"};
bool IsOptionalDatSheet(std::string_view sheet);

// Columns of a "Parameters" sheet, in the order they are written.
inline constexpr std::string_view kParameterColumns[] = {
    "Index",  "Sub_Index", "Object_Name", "Attribute",          "Data_Type", "Default",   "Min",    "Max",
    "Modbus", "Raw_Type",  "Object_Type", "Object_Description", "Formula",   "Reference", "Comment"};

// A "Parameters" sheet from object records, after checking them: known
// fields, a valid data type, limits that fit the type, LOOK and Reference
// targets that exist among objects. References may also name the keys in
// referable: a workbook merged into DATs relies on the DATs' objects.
utilx::Result<SheetOut> BuildParametersSheet(const std::vector<ObjectRecord>& objects, std::string_view lang,
                                             const std::set<uint32_t>& referable = {});

struct Output {
  std::string name;  // relative, "/"-separated, e.g. "extends/position-table_EN.xlsx"
  std::vector<SheetOut> sheets;
};

utilx::Result<std::vector<SheetOut>> BuildDat(const SourceTree& tree, std::string_view name, std::string_view lang);

// Every shipped workbook.
utilx::Result<std::vector<Output>> BuildAll(const SourceTree& tree);

// Writes every output below dir, making folders as needed. Output names are
// checked first: relative, no empty, "." or ".." part, no backslash or
// control character.
utilx::Status WriteAll(const std::vector<Output>& outputs, const std::filesystem::path& dir);

bool IsSafeOutputName(std::string_view name);

}  // namespace datgen
