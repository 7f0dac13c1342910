// The JSON forms of the project configuration and the current project.
#include <exception>

#include "tunivo/sdk/dpjsdk/dpj.h"
#include "utilx/json.h"

namespace tunivo::dpjsdk {
namespace {

// A strict reader over one object: a missing or null key keeps the field's
// zero value, a key of the wrong type fails, other keys are ignored.
class Fields {
 public:
  // Keeps a reference to j and a view of what, so a reader must not outlive either; the decoders
  // below use it as a local beside their argument.
  Fields(const Json& j, std::string_view what) : j_(j), what_(what) {}

  const Json* find(const char* key) const {
    // Null is treated like a missing key, so the typed readers below leave their output untouched
    // in both cases.
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  utilx::Status typeErr(const char* key, const Json& v, std::string_view want) const {
    // For {"no":"2"} in a drive the text is: json: cannot unmarshal string into field UartDTX.no
    // of type int.
    return utilx::Fail(utilx::Error::New(
        fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", v.type_name(), what_, key, want)));
  }
  utilx::Status Str(const char* key, std::string& out) const {
    if (auto v = find(key)) {
      if (!v->is_string()) return typeErr(key, *v, "string");
      out = v->get<std::string>();
    }
    return utilx::Ok();
  }
  template <class I>
  utilx::Status Int(const char* key, I& out) const {
    if (auto v = find(key)) {
      // Tests how the number was written, not its value: 2.5 fails, and so does 2.0, because the
      // parser stores both as floating point.
      if (!v->is_number_integer()) return typeErr(key, *v, "int");
      out = v->get<I>();
    }
    return utilx::Ok();
  }
  // Null or missing leaves the optional empty, which keeps "no station stored" apart from station
  // 0.
  utilx::Status OptInt(const char* key, std::optional<int>& out) const {
    if (auto v = find(key)) {
      if (!v->is_number_integer()) return typeErr(key, *v, "int");
      out = v->get<int>();
    }
    return utilx::Ok();
  }
  utilx::Status Bool(const char* key, bool& out) const {
    if (auto v = find(key)) {
      if (!v->is_boolean()) return typeErr(key, *v, "bool");
      out = v->get<bool>();
    }
    return utilx::Ok();
  }
  utilx::Status Float(const char* key, float& out) const {
    if (auto v = find(key)) {
      // Integers pass as well, so "feed_constant":10 is read as 10.0.
      if (!v->is_number()) return typeErr(key, *v, "float32");
      out = v->get<float>();
    }
    return utilx::Ok();
  }

 private:
  const Json& j_;
  std::string_view what_;
};

// Returns from the enclosing function with the error wrapped anew, so a Status can end a function
// that answers a Result of another type. The do/while makes it a single statement.
#define TRY(expr)                                                 \
  do {                                                            \
    if (auto _st = (expr); !_st) return utilx::Fail(_st.error()); \
  } while (0)

// Builds the message for a value that has no field name of its own; the callers use it for wrong
// lists and list elements as well as for objects.
utilx::Status notObject(std::string_view what, const Json& v) {
  return utilx::Fail(utilx::Error::New(fmt::format("json: cannot unmarshal {} into {}", v.type_name(), what)));
}

utilx::Result<uart::UartDTX> dtxFromJson(const Json& j) {
  if (!j.is_object()) return utilx::Fail(notObject("UartDTX", j).error());
  Fields f(j, "UartDTX");
  uart::UartDTX d;
  // The fields are read one after another and the first wrong one ends the decoding, so the error
  // names that field and no partly filled drive is returned.
  TRY(f.Str("uuid", d.UUID));
  TRY(f.Int("no", d.McId));
  TRY(f.OptInt("mc_no", d.McNO));
  TRY(f.Str("ble_name", d.BleName));
  TRY(f.Str("name", d.XN));
  TRY(f.Str("sn", d.SN));
  TRY(f.Str("version", d.Version));
  TRY(f.Int("mach", d.Mach));
  TRY(f.Int("sc", d.Sc));
  TRY(f.Int("baud_rate", d.BaudRate));
  TRY(f.Str("dat", d.Dat));
  TRY(f.Str("ng", d.Ng));
  TRY(f.Str("hi_boot", d.HiBoot));
  return d;
}

utilx::Result<uart::SimulatedDevice> simFromJson(const Json& j) {
  if (!j.is_object()) return utilx::Fail(notObject("SimulatedDevice", j).error());
  Fields f(j, "SimulatedDevice");
  uart::SimulatedDevice d;
  TRY(f.OptInt("mc_no", d.McNO));
  TRY(f.Str("xn", d.XN));
  TRY(f.Str("group", d.Group));
  TRY(f.Str("series", d.Series));
  TRY(f.Str("control_mode", d.ControlMode));
  TRY(f.Str("hardware", d.Hardware));
  TRY(f.Str("votage", d.Votage));
  TRY(f.Str("power", d.Power));
  TRY(f.Str("flange", d.Flange));
  TRY(f.Str("ip", d.Ip));
  TRY(f.Str("dat", d.Dat));
  TRY(f.Bool("firmware_version_latest", d.FirmwareVersionLatest));
  TRY(f.Bool("user_code_standard", d.UserCodeStandard));
  return d;
}

utilx::Result<datx::DatUnitSetting> unitFromJson(const Json& j) {
  if (!j.is_object()) return utilx::Fail(notObject("DatUnitSetting", j).error());
  Fields f(j, "DatUnitSetting");
  datx::DatUnitSetting s;
  TRY(f.Bool("enable", s.Enable));
  TRY(f.Str("position_unit", s.PositionUnit));
  TRY(f.Str("speed_unit", s.SpeedUnit));
  TRY(f.Str("acceleration_unit", s.AccUnit));
  // Feed, FeedConstant and LoadAxisRotation are stored as given; the feed itself is derived when
  // GetFeed is called, so its errors do not show up in decoding.
  TRY(f.Float("feed", s.Feed));
  TRY(f.Float("feed_constant", s.FeedConstant));
  TRY(f.Float("load_axis_rotation", s.LoadAxisRotation));
  return s;
}

template <class T, class F>
utilx::Result<std::vector<T>> listFromJson(const Json& j, std::string_view what, F&& one) {
  if (!j.is_array()) return utilx::Fail(notObject(fmt::format("[]{}", what), j).error());
  std::vector<T> out;
  for (const auto& e : j) {
    // One bad element fails the whole list, and the elements already converted are discarded with
    // it. An empty array gives an empty vector.
    auto v = one(e);
    if (!v) return utilx::Fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

Json ToJson(const CfgDPJ& c) {
  // Json is an ordered type, so keys come out in the order they are assigned here. Moving an
  // assignment changes the written text.
  Json j = Json::object();
  Json dtxs = Json::array();
  for (const auto& d : c.DTXs) dtxs.push_back(uart::ToJson(d));
  j["dtxs"] = std::move(dtxs);
  // An absent list is written as null and an empty one as [], because OpenDPJ accepts a project
  // without a connection just in the second case.
  if (c.SimulatedDevices) {
    Json sims = Json::array();
    for (const auto& d : *c.SimulatedDevices) sims.push_back(uart::ToJson(d));
    j["simulated_devices"] = std::move(sims);
  } else {
    j["simulated_devices"] = nullptr;
  }
  j["conn"] = c.CONN ? uart::ToJson(*c.CONN) : Json(nullptr);
  if (!c.WatchIxs.empty()) {
    Json w = Json::object();
    for (const auto& [k, v] : c.WatchIxs) w[k] = v;
    j["watchIXs"] = std::move(w);
  }
  if (!c.WaveCFGs.empty()) {
    Json w = Json::object();
    for (const auto& [k, v] : c.WaveCFGs) w[k] = v;
    j["waveCFGs"] = std::move(w);
  }
  if (!c.PreIvs.empty()) {
    Json w = Json::object();
    for (const auto& [k, v] : c.PreIvs) w[k] = v;
    j["dtxDatCFGs"] = std::move(w);
  }
  j["unitSettingCFG"] = c.DatUnitSetting ? Json(datx::ToJson(*c.DatUnitSetting)) : Json(nullptr);
  return j;
}

utilx::Result<CfgDPJ> CfgDPJFromJson(std::string_view text) {
  auto parsed = utilx::ParseJson<Json>(text);
  if (!parsed) return utilx::Fail(utilx::Errorf("invalid project configuration: %w", parsed.error()));
  // Moved out of the result, which avoids copying the whole tree. The pointers that field returns
  // below refer into j.
  const Json j = std::move(*parsed);
  if (!j.is_object()) return utilx::Fail(notObject("CfgDPJ", j).error());
  CfgDPJ c;
  // Follows the rule of Fields::find, so "dtxs":null and no "dtxs" at all both leave the default.
  auto field = [&](const char* key) -> const Json* {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  if (auto v = field("dtxs")) {
    auto l = listFromJson<uart::UartDTX>(*v, "UartDTX", dtxFromJson);
    if (!l) return utilx::Fail(l.error());
    c.DTXs = std::move(*l);
  }
  if (auto v = field("simulated_devices")) {
    auto l = listFromJson<uart::SimulatedDevice>(*v, "SimulatedDevice", simFromJson);
    if (!l) return utilx::Fail(l.error());
    c.SimulatedDevices = std::move(*l);
  }
  if (auto v = field("conn")) {
    if (!v->is_object()) return utilx::Fail(notObject("ConnectParam", *v).error());
    auto p = uart::ConnectParamFromJson(*v);
    if (!p) return utilx::Fail(p.error());
    c.CONN = std::move(*p);
  }
  if (auto v = field("watchIXs")) {
    if (!v->is_object()) return utilx::Fail(notObject("map[string][]int", *v).error());
    for (const auto& [k, list] : v->items()) {
      if (list.is_null()) {
        // The lookup itself creates the entry: {"1":null} becomes key "1" with an empty list, and
        // is written back as {"1":[]}.
        c.WatchIxs[k];
        continue;
      }
      if (!list.is_array()) return utilx::Fail(notObject("[]int", list).error());
      auto& out = c.WatchIxs[k];
      for (const auto& ix : list) {
        if (!ix.is_number_integer()) return utilx::Fail(notObject("int", ix).error());
        out.push_back(ix.get<int64_t>());
      }
    }
  }
  // Both keys hold the same shape, a map to free-form values, so one loop fills either member
  // through its pointer. The values are kept as they are, without a check of their type.
  for (auto [key, dst] : {std::pair{"waveCFGs", &c.WaveCFGs}, std::pair{"dtxDatCFGs", &c.PreIvs}}) {
    if (auto v = field(key)) {
      if (!v->is_object()) return utilx::Fail(notObject("map[string]interface {}", *v).error());
      for (const auto& [k, x] : v->items()) (*dst)[k] = x;
    }
  }
  if (auto v = field("unitSettingCFG")) {
    auto u = unitFromJson(*v);
    if (!u) return utilx::Fail(u.error());
    c.DatUnitSetting = std::move(*u);
  }
  return c;
}

Json ToJson(const repo::dbm::DPJRecord& r) {
  // The JSON library turns a list of pairs that start with strings into an object, here with the
  // keys in this order.
  return {{"drk", r.DRK}, {"name", r.Name}, {"file_path", r.FilePath}, {"updated_ts", r.UpdatedTs}};
}

Json ToJson(const DevDPJ& d) {
  Json j = ToJson(d.Record());
  // Held in a variable because begin and end must come from the same object. The record and the
  // configuration share no key name, so the merge overwrites nothing.
  const Json cfg = ToJson(d.Cfg());
  for (auto it = cfg.begin(); it != cfg.end(); ++it) j[it.key()] = *it;
  j["active"] = d.Active;
  return j;
}

utilx::Result<std::string> DevDPJ::GetDatName(int mcID) const {
  // A snapshot can be shared between threads; call_once lets one of them fill the map while others
  // arriving at the same time wait for it.
  std::call_once(datsOnce_, [this] {
    // For a repeated McId the later drive wins: ids 1, 2, 1 with "first", "two", "later" answer
    // "later" for 1.
    for (const auto& d : DTXs) dats_[d.McId] = d.Dat;
  });
  auto it = dats_.find(mcID);
  if (it == dats_.end()) return utilx::Fail(ErrNoDat);
  return it->second;
}

}  // namespace tunivo::dpjsdk
