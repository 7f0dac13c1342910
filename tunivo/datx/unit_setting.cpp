/*
 * Computes and checks the feed of a unit setting, converts the setting to and from JSON and holds
 * the active one. The holder does not alter a stored record: Set swaps the pointer under the mutex
 * and Disable swaps in a changed copy, so a snapshot from Get stays usable without the lock.
 */
#include "tunivo/datx/unit_setting.h"

#include <cmath>

namespace tunivo::datx {

const utilx::Error ErrBadFeed = utilx::Error::New("invalid feed");

utilx::Status CheckFeed(float feed) {
  if (!std::isfinite(feed) || feed == 0) return utilx::Fail(ErrBadFeed);
  return utilx::Ok();
}

utilx::Result<float> DatUnitSetting::GetFeed() const {
  if (LoadAxisRotation == 0) return utilx::Fail(ErrBadFeed);
  float feed = FeedConstant / LoadAxisRotation;
  // A nonzero rotation is not enough: as floats, 1e-30 / 1e30 underflows to 0 and 1e30 / 1e-30
  // overflows to infinity, and both fail here.
  if (auto st = CheckFeed(feed); !st) return utilx::Fail(st.error());
  return feed;
}

nlohmann::ordered_json ToJson(const DatUnitSetting& s) {
  nlohmann::ordered_json j;
  j["enable"] = s.Enable;
  j["position_unit"] = s.PositionUnit;
  j["speed_unit"] = s.SpeedUnit;
  j["acceleration_unit"] = s.AccUnit;
  j["feed"] = s.Feed;
  j["feed_constant"] = s.FeedConstant;
  j["load_axis_rotation"] = s.LoadAxisRotation;
  return j;
}

DatUnitSetting UnitSettingFromJson(const nlohmann::json& j) {
  DatUnitSetting s;
  if (!j.is_object()) return s;
  auto b = [&](const char* k, bool& out) {
    // A value of the wrong type counts as missing, so {"feed": "2"} leaves Feed at 0. The contains
    // test must come first, because operator[] on a const object requires the key to exist.
    if (j.contains(k) && j[k].is_boolean()) out = j[k].get<bool>();
  };
  auto t = [&](const char* k, std::string& out) {
    if (j.contains(k) && j[k].is_string()) out = j[k].get<std::string>();
  };
  auto f = [&](const char* k, float& out) {
    if (j.contains(k) && j[k].is_number()) out = j[k].get<float>();
  };
  b("enable", s.Enable);
  t("position_unit", s.PositionUnit);
  t("speed_unit", s.SpeedUnit);
  t("acceleration_unit", s.AccUnit);
  f("feed", s.Feed);
  f("feed_constant", s.FeedConstant);
  f("load_axis_rotation", s.LoadAxisRotation);
  return s;
}

std::shared_ptr<const DatUnitSetting> ActiveUnitSetting::Get() const {
  std::lock_guard lk(mu_);
  return cur_;
}

void ActiveUnitSetting::Set(std::shared_ptr<const DatUnitSetting> s) {
  std::lock_guard lk(mu_);
  cur_ = std::move(s);
}

void ActiveUnitSetting::Disable() {
  std::lock_guard lk(mu_);
  if (!cur_) return;
  auto off = std::make_shared<DatUnitSetting>(*cur_);
  off->Enable = false;
  cur_ = std::move(off);
}

const std::shared_ptr<ActiveUnitSetting>& DefaultUnitSetting() {
  // Allocated and not freed, so the reference stays valid during static destruction at exit.
  static const auto* s = new std::shared_ptr<ActiveUnitSetting>(std::make_shared<ActiveUnitSetting>());
  return *s;
}

void UseDatUnitSetting(std::shared_ptr<const DatUnitSetting> s) { DefaultUnitSetting()->Set(std::move(s)); }

}  // namespace tunivo::datx
