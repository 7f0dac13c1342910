// Language, parameter groups, motor configuration, free configuration
// entries and the port list: each operation forwards to its service.
#include <map>
#include <string>
#include <vector>

#include "serialx/client.h"
#include "tunivo/app.h"
#include "tunivo/repo/repo.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/sdk/pjcfgsdk/grp_cfg.h"
#include "tunivo/sdk/pjcfgsdk/mt_cfg.h"
#include "utilx/json.h"

namespace tunivo {

using utilx::logx::Args;

void App::bindCfg(shell::Bridge& b) {
  b.Register("ListCOMs", [this](std::string kind) -> ACK {
    // The page names the CAN FD adapter "pcanFD"; its ports are the PCAN
    // ones. Only that exact spelling is mapped.
    if (kind == "pcanFD") kind = "PCAN";
    auto ports = serialx::ListCOMs(kind);
    if (!deps_.extraPorts.empty()) {
      std::string upper = kind;
      for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      // Only where the drive link lists serial ports, not CAN channels.
      if (upper != "PCAN" && upper != "CXCAN")
        for (const auto& p : deps_.extraPorts) ports.Ports.try_emplace(p, "");
    }
    // A listing that failed part way still offers the ports it found.
    if (ports.Err && ports.Ports.empty()) return ackx::ToACK(Json(nullptr), ports.Err);
    return ackx::ToACK(ackx::ValueJson(ports.Ports), ports.Err);
  });

  b.Register("QuitApp", [this] {
    if (deps_.quit) deps_.quit();
  });

  b.Register("GetAppLang", [this]() -> ACK { return ACK::Ok(appsdk::GetAppLang(Ctx())); });

  b.Register("SetAppLang", [this](std::string lang) -> ACK { return ackx::ToACK(appsdk::SetAppLang(Ctx(), lang)); });

  b.Register("SetGrpCfg", [this](std::string datName, std::vector<pjcfgsdk::GrpCfgItem> items) -> ACK {
    Log().Info("[APP] save grp cfg", Args("cfg", items.size()));
    return ackx::ToACK(pjcfgsdk::SetGrpCfg(Ctx(), datName, items));
  });

  b.Register("GetGrpCfg", [this](std::string datName) -> ACK {
    auto got = pjcfgsdk::GetGrpCfg(Ctx(), datName);
    return ackx::ToACK(got.Value ? pjcfgsdk::ToJson(*got.Value) : Json(nullptr), got.Err);
  });

  b.Register("JoinGrpIXs", [this](std::string key, std::vector<int64_t> ixs) -> ACK {
    Log().Info("[APP] join grp ixs", Args("k", key, "ixs", utilx::DumpJson(Json(ixs))));
    return ackx::ToACK(repo::SaveGrpIXs(Ctx(), key, ixs));
  });

  b.Register("LeaveGrpIxs", [this](std::string key, std::vector<int64_t> ods) -> ACK {
    Log().Info("[APP] leave grp ixs", Args("k", key, "ods", utilx::DumpJson(Json(ods))));
    return ackx::ToACK(repo::DeleteGrpIx(Ctx(), key, ods));
  });

  b.Register("SetMtCfg", [this](std::map<std::string, Json> cfg) -> ACK {
    Log().Info("[APP] save mt cfg", Args("cfg", cfg.size()));
    Json obj = Json::object();
    for (auto& [k, v] : cfg) obj[k] = std::move(v);
    return ackx::ToACK(pjcfgsdk::SetMtCfg(Ctx(), obj));
  });

  b.Register("GetMtCfg", [this]() -> ACK {
    Log().Info("[APP] get mt cfg");
    auto got = pjcfgsdk::GetMtCfg(Ctx());
    return ackx::ToACK(std::move(got.Value), got.Err);
  });

  // Any domain, the ones of the language, groups and motor configuration
  // included: the page owns what it writes here.
  b.Register("PutPjCFG", [this](std::string dom, std::string text) -> ACK {
    Log().Info("[APP] Put pj cfg", Args("dom", dom));
    return ackx::ToACK(repo::PutPjCFG(Ctx(), repo::PJCfg{dom, text, 0}));
  });

  b.Register("GetPjCFG", [this](std::string dom) -> ACK {
    auto got = repo::GetPjCFG(Ctx(), dom);
    return ackx::ToACK(Json(got.value_or(std::string())), utilx::ErrOf(got));
  });
}

}  // namespace tunivo
