#pragma once
// Saved wave records: one file per record in the folder "wave" of the
// project working folder, named by the record's id. The web UI writes the
// whole record; the program reads only its head.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::dpjsdk {

// An id that is not a plain file name ("a/b", "..", ...) is refused.
extern const utilx::Error ErrBadWaveID;  // "invalid wave record id"

struct WaveCfg {
  std::string Name;  // "name"
  std::string Ts;    // "ts": "2006-01-02 15-04-05"
  std::string ID;    // "id"
};
nlohmann::ordered_json ToJson(const WaveCfg& w);
[[nodiscard]] utilx::Result<WaveCfg> WaveCfgFromJson(std::string_view text);

[[nodiscard]] utilx::Status SaveWaveRecord(const utilx::Context& ctx, const std::string& rootPath,
                                           const std::string& id, const std::string& text);
// Makes the folder hold exactly the map's ids: other files go; an empty
// text leaves its record as it is.
[[nodiscard]] utilx::Status SaveWaveRecords(const utilx::Context& ctx, const std::string& rootPath,
                                            const std::map<std::string, std::string>& records);
[[nodiscard]] utilx::Result<std::string> GetWaveRecord(const utilx::Context& ctx, const std::string& rootPath,
                                                       const std::string& id);
[[nodiscard]] utilx::Status DeleteWaveRecord(const utilx::Context& ctx, const std::string& rootPath,
                                             const std::string& id);
// The heads of every readable record, oldest first; records whose time
// does not read come last. Fails when the folder does not exist.
[[nodiscard]] utilx::Result<std::vector<WaveCfg>> GetAllWaveRecords(const utilx::Context& ctx,
                                                                    const std::string& rootPath);

}  // namespace tunivo::dpjsdk
