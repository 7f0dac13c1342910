#include "tunivo/sdk/pjcfgsdk/mt_cfg.h"

#include <nlohmann/json.hpp>

namespace tunivo::pjcfgsdk {

utilx::Status SetMtCfg(const utilx::Context& ctx, const Json& cfg) {
  if (!cfg.is_object() && !cfg.is_null())
    return utilx::Fail(utilx::Error::New(std::string("motor config: expected an object, got ") + cfg.type_name()));
  // The sorted form of the document.
  nlohmann::json sorted = cfg.is_null() ? nlohmann::json::object() : nlohmann::json::parse(cfg.dump());
  return repo::PutPjCFG(ctx, repo::PJCfg{kMtDOM, sorted.dump(), 0});
}

WithErr<Json> GetMtCfg(const utilx::Context& ctx) {
  WithErr<Json> out{Json::object(), {}};
  auto text = repo::GetPjCFG(ctx, kMtDOM);
  if (!text) {
    out.Err = text.error();
    return out;
  }
  if (text->empty()) return out;
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded()) {
    out.Err = utilx::Error::New("invalid stored motor config");
  } else if (j.is_object()) {
    out.Value = std::move(j);
  } else if (!j.is_null()) {
    out.Err = utilx::Error::New(std::string("stored motor config: expected an object, got ") + j.type_name());
  }
  return out;
}

}  // namespace tunivo::pjcfgsdk
