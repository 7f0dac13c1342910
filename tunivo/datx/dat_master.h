#pragma once
// The device-to-DAT master mapping: per language, every known device with
// its product group, series and standard DAT.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilx/error.h"
#include "xlsx/xlsx.h"

namespace tunivo::datx {

extern const utilx::Error ErrUnsupportedLang;  // "unsupported lang"
extern const utilx::Error ErrTitleIndexs;      // "titleIndexs length not equal to titles length"
extern const utilx::Error ErrNoMasterMapping;  // "dat master mapping not loaded"

struct SeriesDevice {
  std::string Group, Series, ControlMode, Hardware, Votage, Power, Flange, Ip, DeviceName, Dat;
  bool isValid() const { return !DeviceName.empty() && !Dat.empty(); }
};

struct Series {
  std::string SeriesName;
  std::vector<std::shared_ptr<SeriesDevice>> Devices;
};

struct SeriesGroup {
  std::string GroupName;
  std::vector<std::shared_ptr<datx::Series>> Series;
};

struct DatDeviceMappingSheet {
  std::string SheetName;
  std::map<std::string, std::string> NameMapping;
  std::vector<std::shared_ptr<datx::SeriesGroup>> SeriesGroup;

  // Device name → DAT over every valid device; a later device name wins.
  std::map<std::string, std::string> GetDeviceDatMapping() const;
  // Exact name, else for "A-B-12" the name without its numeric last part.
  std::optional<std::string> GetDeviceDatMappingByXN(std::string_view deviceName) const;
};

struct DatMasterXls {
  std::shared_ptr<DatDeviceMappingSheet> ZHDatDeviceMappingSheet;
  std::shared_ptr<DatDeviceMappingSheet> ENDatDeviceMappingSheet;

  utilx::Result<std::shared_ptr<DatDeviceMappingSheet>> GetMappingSheet(std::string_view lang) const;
  // The DAT of a device; nullopt when not found.
  utilx::Result<std::optional<std::string>> GetDat(std::string_view lang, std::string_view deviceName) const;
};

utilx::Result<std::shared_ptr<DatDeviceMappingSheet>> createDatDeviceMappingSheet(const xlsx::File& f,
                                                                                  std::string_view lang);
// Both language sheets of a master workbook, "ZH" first.
utilx::Result<std::shared_ptr<DatMasterXls>> newDatMasterXls(const xlsx::File& f);

nlohmann::ordered_json ToJson(const SeriesDevice& d);
nlohmann::ordered_json ToJson(const DatDeviceMappingSheet& s);

}  // namespace tunivo::datx
