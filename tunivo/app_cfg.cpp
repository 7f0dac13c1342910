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
#include "utilx/text.h"

namespace tunivo {

using utilx::logx::Args;

void App::bindCfg(shell::Bridge& b) {
  b.Register("ListCOMs", op(&App::listCOMs));
  b.Register("QuitApp", op(&App::quitApp));
  b.Register("GetAppLang", op(&App::getAppLang));
  b.Register("SetAppLang", op(&App::setAppLang));
  b.Register("SetGrpCfg", op(&App::setGrpCfg));
  b.Register("GetGrpCfg", op(&App::getGrpCfg));
  b.Register("JoinGrpIXs", op(&App::joinGrpIXs));
  b.Register("LeaveGrpIxs", op(&App::leaveGrpIxs));
  b.Register("SetMtCfg", op(&App::setMtCfg));
  b.Register("GetMtCfg", op(&App::getMtCfg));
  b.Register("PutPjCFG", op(&App::putPjCFG));
  b.Register("GetPjCFG", op(&App::getPjCFG));
}

ACK App::listCOMs(std::string kind) {
  // The page names the CAN FD adapter "pcanFD"; its ports are the PCAN
  // ones. Only that exact spelling is mapped.
  if (kind == "pcanFD") kind = "PCAN";
  auto ports = serialx::ListCOMs(kind);
  if (!deps_.extraPorts.empty()) {
    // Only where the drive link lists serial ports, not CAN channels.
    if (!utilx::EqualFold(kind, "PCAN") && !utilx::EqualFold(kind, "CXCAN"))
      for (const auto& p : deps_.extraPorts) ports.Ports.try_emplace(p, "");
  }
  // A listing that failed part way still offers the ports it found.
  if (ports.Err && ports.Ports.empty()) return ackx::ToACK(Json(nullptr), ports.Err);
  return ackx::ToACK(ackx::ValueJson(ports.Ports), ports.Err);
}

void App::quitApp() {
  if (deps_.quit) deps_.quit();
}

ACK App::getAppLang() { return ACK::Ok(appsdk::GetAppLang(Ctx())); }

ACK App::setAppLang(std::string lang) { return ackx::ToACK(appsdk::SetAppLang(Ctx(), lang)); }

ACK App::setGrpCfg(std::string datName, std::vector<pjcfgsdk::GrpCfgItem> items) {
  Log().Info("[APP] save grp cfg", Args("cfg", items.size()));
  return ackx::ToACK(pjcfgsdk::SetGrpCfg(Ctx(), datName, items));
}

ACK App::getGrpCfg(std::string datName) {
  auto got = pjcfgsdk::GetGrpCfg(Ctx(), datName);
  return ackx::ToACK(got.Value ? pjcfgsdk::ToJson(*got.Value) : Json(nullptr), got.Err);
}

ACK App::joinGrpIXs(std::string key, std::vector<int64_t> ixs) {
  Log().Info("[APP] join grp ixs", Args("k", key, "ixs", utilx::DumpJson(Json(ixs))));
  return ackx::ToACK(repo::SaveGrpIXs(Ctx(), key, ixs));
}

ACK App::leaveGrpIxs(std::string key, std::vector<int64_t> ods) {
  Log().Info("[APP] leave grp ixs", Args("k", key, "ods", utilx::DumpJson(Json(ods))));
  return ackx::ToACK(repo::DeleteGrpIx(Ctx(), key, ods));
}

ACK App::setMtCfg(std::map<std::string, Json> cfg) {
  Log().Info("[APP] save mt cfg", Args("cfg", cfg.size()));
  Json obj = Json::object();
  for (auto& [k, v] : cfg) obj[k] = std::move(v);
  return ackx::ToACK(pjcfgsdk::SetMtCfg(Ctx(), obj));
}

ACK App::getMtCfg() {
  Log().Info("[APP] get mt cfg");
  auto got = pjcfgsdk::GetMtCfg(Ctx());
  return ackx::ToACK(std::move(got.Value), got.Err);
}

// Any domain, the ones of the language, groups and motor configuration
// included: the page owns what it writes here.
ACK App::putPjCFG(std::string dom, std::string text) {
  Log().Info("[APP] Put pj cfg", Args("dom", dom));
  return ackx::ToACK(repo::PutPjCFG(Ctx(), repo::PJCfg{dom, text, 0}));
}

ACK App::getPjCFG(std::string dom) {
  auto got = repo::GetPjCFG(Ctx(), dom);
  return ackx::ToACK(Json(got.value_or(std::string())), utilx::ErrOf(got));
}

}  // namespace tunivo
