/*
 * Keeps the motor configuration as one JSON object under kMtDOM. SetMtCfg and GetMtCfg both take
 * null as an empty object and refuse other types.
 */
#include "tunivo/sdk/pjcfgsdk/mt_cfg.h"

#include <nlohmann/json.hpp>

#include "utilx/json.h"

namespace tunivo::pjcfgsdk {

utilx::Status SetMtCfg(const utilx::Context& ctx, const Json& cfg) {
  if (!cfg.is_object() && !cfg.is_null())
    return utilx::Fail(utilx::Error::New(std::string("motor config: expected an object, got ") + cfg.type_name()));
  // The sorted form of the document.
  utilx::Result<nlohmann::json> sorted = nlohmann::json::object();
  // Json keeps insertion order while nlohmann::json sorts its members, so {"b":1,"a":2} is stored
  // as {"a":2,"b":1} and equal documents give equal text.
  if (!cfg.is_null()) sorted = utilx::ParseJson<nlohmann::json>(utilx::DumpJson(cfg));
  if (!sorted) return utilx::Fail(sorted.error());
  return repo::PutPjCFG(ctx, repo::PJCfg{kMtDOM, utilx::DumpJson(*sorted), 0});
}

WithErr<Json> GetMtCfg(const utilx::Context& ctx) {
  // Starting with {} means that a caller finds an object in Value even when Err is set.
  WithErr<Json> out{Json::object(), {}};
  auto text = repo::GetPjCFG(ctx, kMtDOM);
  if (!text) {
    out.Err = text.error();
    return out;
  }
  // Nothing stored yet gives the empty object without an error.
  if (text->empty()) return out;
  auto parsed = utilx::ParseJson<Json>(*text);
  if (!parsed) {
    out.Err = utilx::Errorf("invalid stored motor config: %w", parsed.error());
    return out;
  }
  Json j = std::move(*parsed);
  if (j.is_object()) {
    out.Value = std::move(j);
  } else if (!j.is_null()) {
    out.Err = utilx::Error::New(std::string("stored motor config: expected an object, got ") + j.type_name());
  }
  return out;
}

}  // namespace tunivo::pjcfgsdk
