/*
 * Turns the two language sheets of a master workbook into group, series and device trees and
 * answers which DAT belongs to a device name. newDatMasterXls builds both trees through
 * createDatDeviceMappingSheet, and an error in either one fails the whole build. A lookup goes
 * from GetDat to the sheet of the language, then to a flat name map that is derived from the tree
 * again on each call, so edits to the tree show at once. ToJson writes the same tree out. Nothing
 * here takes a lock, so a tree must not change while others read it.
 */
#include "tunivo/datx/dat_master.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/datx/params/number.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::datx {

const utilx::Error ErrUnsupportedLang = utilx::Error::New("unsupported lang");
const utilx::Error ErrTitleIndexs = utilx::Error::New("titleIndexs length not equal to titles length");
const utilx::Error ErrNoMasterMapping = utilx::Error::New("dat master mapping not loaded");

namespace lg = utilx::logx;

namespace {

// All of these must stand in the first row of a sheet, spelled exactly so, in any column order.
const std::vector<std::string>& Titles() {
  static const std::vector<std::string> t = {"Group",  "Series", "Hardware",    "Power",
                                             "Flange", "IP",     "Device_Name", "Standard_DAT"};
  return t;
}

std::string DeviceText(const SeriesDevice& d) {
  return fmt::format("{{Group:{} Hardware:{} Power:{} Flange:{} Ip:{} DeviceName:{} Dat:{}}}", d.Group, d.Hardware,
                     d.Power, d.Flange, d.Ip, d.DeviceName, d.Dat);
}

}  // namespace

// Walks the tree in sheet order and assigns by name, so a repeated device name keeps the DAT of
// its last row. The group, series and device pointers are dereferenced unchecked and must not be
// null.
std::map<std::string, std::string> DatDeviceMappingSheet::GetDeviceDatMapping() const {
  std::map<std::string, std::string> out;
  for (const auto& g : SeriesGroup)
    for (const auto& s : g->Series)
      for (const auto& d : s->Devices)
        if (d->isValid()) out[d->DeviceName] = d->Dat;
  return out;
}

// The exact name is tried first, so a listed device whose own name ends in a number is never
// shortened.
std::optional<std::string> DatDeviceMappingSheet::GetDeviceDatMappingByXN(std::string_view deviceName) const {
  auto m = GetDeviceDatMapping();
  if (auto it = m.find(std::string(deviceName)); it != m.end()) return it->second;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t p = deviceName.find('-', start);
    parts.push_back(deviceName.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  // "AAA-BB-12" splits into three parts and is retried as "AAA-BB". "AAA-12" has only two parts
  // and stays unknown even when "AAA" is listed. Just one part is dropped: "A-B-1-2" is retried as
  // "A-B-1" and no further.
  if (parts.size() > 2 && params::ParseInt(parts.back(), 10)) {
    std::string shorter = fmt::format("{}", fmt::join(parts.begin(), parts.end() - 1, "-"));
    if (auto it = m.find(shorter); it != m.end()) return it->second;
  }
  return std::nullopt;
}

// Codes are compared exactly, so "zh" is refused. A sheet that was never set gives the same error
// as an unknown language, which means a returned pointer is not null.
utilx::Result<std::shared_ptr<DatDeviceMappingSheet>> DatMasterXls::GetMappingSheet(std::string_view lang) const {
  if (lang == "EN" && ENDatDeviceMappingSheet) return ENDatDeviceMappingSheet;
  if (lang == "ZH" && ZHDatDeviceMappingSheet) return ZHDatDeviceMappingSheet;
  lg::Structured()->Error("unsupported lang", lg::Args("lang", lang));
  return utilx::Fail(ErrUnsupportedLang);
}

utilx::Result<std::optional<std::string>> DatMasterXls::GetDat(std::string_view lang,
                                                               std::string_view deviceName) const {
  auto sheet = GetMappingSheet(lang);
  if (!sheet) return utilx::Fail(sheet.error());
  // An unknown device is a success that holds nullopt; only the language can make this call fail.
  return (*sheet)->GetDeviceDatMappingByXN(deviceName);
}

utilx::Result<std::shared_ptr<DatDeviceMappingSheet>> createDatDeviceMappingSheet(const xlsx::File& f,
                                                                                  std::string_view lang) {
  // The language is upper-cased here, so "zh" and "ZH" name the same sheet.
  std::string sheetName = fmt::format("DAT对应关系({})", utilx::ToUpper(lang));
  auto rows = f.GetRows(sheetName);
  if (!rows) return utilx::Fail(rows.error());

  // Zero-based column of each known title. Other columns are ignored, and a title that appears
  // twice keeps its last column.
  std::map<std::string, size_t> titleIdx;
  if (!rows->empty()) {
    const auto& head = rows->front();
    for (size_t c = 0; c < head.size(); ++c) {
      if (std::find(Titles().begin(), Titles().end(), head[c]) != Titles().end()) titleIdx[head[c]] = c;
    }
  }
  // Only known titles get into the map, so equal sizes mean that none is missing. An empty sheet
  // finds 0 of 8 and fails here too.
  if (titleIdx.size() != Titles().size()) {
    std::string found;
    for (const auto& [t, c] : titleIdx) found += fmt::format("{}{}:{}", found.empty() ? "" : " ", t, c);
    lg::Structured()->Error(ErrTitleIndexs.Text(), lg::Args("titleIndexs", fmt::format("map[{}]", found), "titles",
                                                            fmt::format("[{}]", fmt::join(Titles(), " "))));
    return utilx::Fail(ErrTitleIndexs);
  }

  auto sheet = std::make_shared<DatDeviceMappingSheet>();
  sheet->SheetName = sheetName;
  // The second row holds the captions, stored under the lower-cased title, as in "Device_Name" to
  // "device_name". A missing row or short row gives an empty caption.
  for (const auto& [t, c] : titleIdx) {
    sheet->NameMapping[utilx::ToLower(t)] = rows->size() > 1 && c < (*rows)[1].size() ? (*rows)[1][c] : std::string();
  }

  // Device values are read cell by cell rather than from the rows above, because GetCellValue
  // gives a cell inside a merge the value of that merge. The stored column is zero-based and the
  // cell name wants one-based, so column 0 in row 3 becomes "A3".
  auto cell = [&](const std::string& title, int row) -> utilx::Result<std::string> {
    auto name = xlsx::CoordinatesToCellName(static_cast<int>(titleIdx.at(title)) + 1, row);
    if (!name) {
      lg::Structured()->Error("CoordinatesToCellName error", lg::Args("err", name.error()));
      return utilx::Fail(name.error());
    }
    auto v = f.GetCellValue(sheetName, *name);
    if (!v) {
      lg::Structured()->Error("GetCellValue error", lg::Args("err", v.error()));
      return utilx::Fail(v.error());
    }
    return v;
  };

  // Sheet rows count from 1 and the first two are titles and captions. With no third row the loop
  // does not run and the sheet is valid but empty.
  for (int r = 3; r <= static_cast<int>(rows->size()); ++r) {
    auto groupName = cell("Group", r);
    if (!groupName) continue;
    auto seriesName = cell("Series", r);
    if (!seriesName) continue;

    // Groups, and series within a group, are matched by name and kept in order of first
    // appearance, so rows of one group need not be adjacent. Both are created before the device is
    // checked, so a rejected row can leave a series without devices.
    auto g = std::find_if(sheet->SeriesGroup.begin(), sheet->SeriesGroup.end(),
                          [&](const auto& x) { return x->GroupName == *groupName; });
    std::shared_ptr<datx::SeriesGroup> group;
    if (g == sheet->SeriesGroup.end()) {
      group = std::make_shared<datx::SeriesGroup>();
      group->GroupName = *groupName;
      sheet->SeriesGroup.push_back(group);
    } else {
      group = *g;
    }
    auto s = std::find_if(group->Series.begin(), group->Series.end(),
                          [&](const auto& x) { return x->SeriesName == *seriesName; });
    std::shared_ptr<datx::Series> series;
    if (s == group->Series.end()) {
      series = std::make_shared<datx::Series>();
      series->SeriesName = *seriesName;
      group->Series.push_back(series);
    } else {
      series = *s;
    }

    auto d = std::make_shared<SeriesDevice>();
    d->Group = *groupName;
    // A failed read leaves the field empty and the row goes on. Only an empty device name or DAT
    // then gets the row rejected below.
    auto fill = [&](const std::string& title, std::string& out) {
      if (auto v = cell(title, r)) out = std::move(*v);
    };
    fill("Hardware", d->Hardware);
    fill("Power", d->Power);
    fill("Flange", d->Flange);
    fill("IP", d->Ip);
    fill("Device_Name", d->DeviceName);
    fill("Standard_DAT", d->Dat);
    if (!d->isValid()) {
      lg::Structured()->Error("device is invalid", lg::Args("device", DeviceText(*d)));
      continue;
    }
    series->Devices.push_back(std::move(d));
  }
  return sheet;
}

utilx::Result<std::shared_ptr<DatMasterXls>> newDatMasterXls(const xlsx::File& f) {
  auto m = std::make_shared<DatMasterXls>();
  auto zh = createDatDeviceMappingSheet(f, "ZH");
  if (!zh) return utilx::Fail(zh.error());
  auto en = createDatDeviceMappingSheet(f, "EN");
  if (!en) return utilx::Fail(en.error());
  m->ZHDatDeviceMappingSheet = std::move(*zh);
  m->ENDatDeviceMappingSheet = std::move(*en);
  return m;
}

nlohmann::ordered_json ToJson(const SeriesDevice& d) {
  return nlohmann::ordered_json{{"group", d.Group},
                                {"series", d.Series},
                                {"control_mode", d.ControlMode},
                                {"hardware", d.Hardware},
                                {"votage", d.Votage},
                                {"power", d.Power},
                                {"flange", d.Flange},
                                {"ip", d.Ip},
                                {"device_name", d.DeviceName},
                                {"dat", d.Dat}};
}

nlohmann::ordered_json ToJson(const DatDeviceMappingSheet& s) {
  nlohmann::ordered_json j;
  j["sheet_name"] = s.SheetName;
  nlohmann::ordered_json names = nlohmann::ordered_json::object();
  // The map is sorted, so the names come out in key order and not in column order.
  for (const auto& [k, v] : s.NameMapping) names[k] = v;
  j["name_mapping"] = names;
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& g : s.SeriesGroup) {
    nlohmann::ordered_json series = nlohmann::ordered_json::array();
    for (const auto& se : g->Series) {
      nlohmann::ordered_json devices = nlohmann::ordered_json::array();
      for (const auto& d : se->Devices) devices.push_back(ToJson(*d));
      // An empty list is written as null, not as []. The braces become a JSON object because each
      // inner pair starts with a string.
      series.push_back({{"series_name", se->SeriesName}, {"devices", se->Devices.empty() ? nullptr : devices}});
    }
    groups.push_back({{"group_name", g->GroupName}, {"series", g->Series.empty() ? nullptr : series}});
  }
  j["series_group"] = s.SeriesGroup.empty() ? nlohmann::ordered_json(nullptr) : groups;
  return j;
}

}  // namespace tunivo::datx
