#pragma once
// The active user-unit setting: one record that every DAT entering the DAT
// cache receives, replaced by SetUnitMode, switched off by ResetUnitMode and
// cleared when the cache is emptied.

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace tunivo::datx {

// The feed of a setting would be infinite or zero.
extern const utilx::Error ErrBadFeed;  // "invalid feed"

// Every converted value is multiplied or divided by the feed: zero, NaN and
// infinity fail with ErrBadFeed.
utilx::Status CheckFeed(float feed);

struct DatUnitSetting {
  bool Enable = false;
  std::string PositionUnit;
  std::string SpeedUnit;
  std::string AccUnit;
  float Feed = 0;
  float FeedConstant = 0;
  float LoadAxisRotation = 0;

  // FeedConstant / LoadAxisRotation. A zero rotation (or a setting without
  // these fields) would divide every converted value by zero, so a feed
  // that is zero or not finite fails.
  utilx::Result<float> GetFeed() const;
};

nlohmann::ordered_json ToJson(const DatUnitSetting& s);
// Missing fields read as false, "" and 0.
DatUnitSetting UnitSettingFromJson(const nlohmann::json& j);

// The holder of the active setting; readers get a snapshot.
class ActiveUnitSetting {
 public:
  std::shared_ptr<const DatUnitSetting> Get() const;
  void Set(std::shared_ptr<const DatUnitSetting> s);
  // Keeps the record active with Enable false.
  void Disable();
  void Clear() { Set(nullptr); }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const DatUnitSetting> cur_;
};

// The process's active setting.
const std::shared_ptr<ActiveUnitSetting>& DefaultUnitSetting();
// Makes the given record (possibly none) the process's active setting.
void UseDatUnitSetting(std::shared_ptr<const DatUnitSetting> s);

}  // namespace tunivo::datx
