#pragma once
// Small user DATs written as real workbooks into the `dat` folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xlsx/writer.h"

namespace tunivo::pjcfgsdk::testing {

using Row = std::vector<std::string>;

// One object row of a "Parameters" sheet; reference "" writes "None".
inline Row ParamRow(const std::string& index, const std::string& sub, const std::string& reference = "") {
  return {index,
          sub,
          "obj " + index + ":" + sub,
          "RW",
          "",
          "",
          "N",
          "",
          "DEC",
          reference.empty() ? "None" : reference,
          "Common",
          "Unsigned16",
          "",
          ""};
}

// The sheets of a small DAT; panels and var groups as the caller gives them
// (an empty list leaves the sheet empty or out).
struct MiniDat {
  std::vector<Row> params;
  std::vector<Row> panels;  // Panel_Group rows after its head row; empty: no sheet
  std::vector<Row> varGroup;
  std::vector<std::string> varMerges;

  std::vector<xlsx::SheetData> Sheets() const {
    std::vector<Row> p = {{"Index", "Sub_Index", "Object_Name", "Attribute", "Max", "Min", "Modbus", "Formula",
                           "Raw_Type", "Reference", "Object_Type", "Data_Type", "Object_Description", "Comment"},
                          {"索引"}};
    p.insert(p.end(), params.begin(), params.end());
    std::vector<xlsx::SheetData> s = {{"Parameters", p, {}}};
    if (!panels.empty()) {
      std::vector<Row> rows = {{"Display", "Index"}};
      rows.insert(rows.end(), panels.begin(), panels.end());
      s.push_back({"Panel_Group", rows, {}});
    }
    s.push_back({"IO_Settings", {{"Din_Function"}, {"In1"}}, {}});
    s.push_back({"Scope_AutoSettings",
                 {{"Num", "Template_Name", "Channel_Setting"}, {"", "", "CH1", "CH2"}, {"1", "speed", "606C0020"}},
                 {"A1:A2", "B1:B2", "C1:D1"}});
    s.push_back({"Common_ScopeOD", {{"Index", "Object_Name"}, {"60640020", "Position"}}, {}});
    s.push_back({"Error", {{"ErrorCode", "Description", "Reason", "Resolution"}, {"E01", "over", "r1", "s1"}}, {}});
    s.push_back({"Variable_Group", varGroup, varMerges});
    s.push_back({"Function", {{"Menu", "Sub_Menu", "Menu_Code", "Function_Code"}, {"Modes", "", "md", "a,b"}}, {}});
    s.push_back({"Config", {{"Config", "Value", "Comment"}}, {}});
    return s;
  }
};

// Writes <root>/dat/<name>_ZH.dat (ZH: the UI language of a fresh store).
inline void WriteDat(const std::filesystem::path& root, const std::string& name, const MiniDat& d) {
  std::filesystem::create_directories(root / "dat");
  auto st = xlsx::WriteWorkbook((root / "dat" / (name + "_ZH.dat")).string(), d.Sheets());
  ASSERT_TRUE(st.has_value()) << st.error().Text();
}

}  // namespace tunivo::pjcfgsdk::testing
