// Drive-session control: connect, stop, restart and rebind the session of
// the open project. Without a session nothing is touched.
#include <map>
#include <optional>
#include <vector>

#include "tunivo/app.h"
#include "tunivo/uart/session.h"
#include "utilx/json.h"

namespace tunivo {

const utilx::Error App::ErrUartNotInit = utilx::Error::New("uart not init");

using utilx::logx::Args;

namespace {

// Argument records of the page, decoded with the session's own rules.
struct ConnectParamArg {
  uart::ConnectParam p;
};
void from_json(const Json& j, ConnectParamArg& a) {
  auto p = uart::ConnectParamFromJson(j);
  if (!p) throw shell::DecodeError(p.error().Text());
  a.p = std::move(*p);
}

struct DatArg {
  uart::Dat d;
};
void from_json(const Json& j, DatArg& a) {
  shell::ReadField(j, "dat_name", a.d.DatName);
  shell::ReadField(j, "mc_no", a.d.McNo);
}

uart::DatMap ToDatMap(const std::map<int, DatArg>& in) {
  uart::DatMap out;
  for (const auto& [id, a] : in) out.emplace(id, a.d);
  return out;
}

std::string IDsText(const std::optional<std::vector<int>>& ids) { return ids ? utilx::DumpJson(Json(*ids)) : "null"; }

}  // namespace

void App::bindUart(shell::Bridge& b) {
  // Built by hand: no session is no connection, not a failure.
  b.Register("IsCONN", []() -> ACK {
    auto u = uart::Instance();
    return ACK::Ok(u ? u->IsCONN() : false);
  });

  b.Register("StopUART", [this](std::optional<std::vector<int>> nos) -> ACK {
    Log().Info("[APP] Stop uart", Args("nos", IDsText(nos)));
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    u->Stop();
    return ACK::Ok(nullptr);
  });

  // No list: every device of the session; an empty list: none.
  b.Register("StartUART", [this](std::optional<std::vector<int>> nos) -> ACK {
    Log().Info("[APP] Start uart", Args("nos", IDsText(nos)));
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    auto r = u->Start(nos);
    Json cfg = r.params ? uart::ToJson(*r.params) : Json(nullptr);
    Log().Info("[APP] Start uart ret", Args("cfg", utilx::DumpJson(cfg), "err", r.err));
    return ackx::ToACK(std::move(cfg), r.err);
  });

  // The new station number is only logged: the drive picks its own.
  b.Register("RestartUART", [this](int mcID, int newNo) -> ACK {
    Log().Info("[APP] Restart uart", Args("mcId", mcID, "newNo", newNo));
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    auto no = u->Restart(mcID, newNo);
    return ackx::ToACK(Json(no.value_or(0)), utilx::ErrOf(no));
  });

  b.Register("NewUART", [this](ConnectParamArg cfg, std::map<int, DatArg> dats) -> ACK {
    uart::DatMap devs = ToDatMap(dats);
    Log().Info("[APP] New uart",
               Args("cfg", utilx::DumpJson(uart::ToJson(cfg.p)), "idDatMap", utilx::DumpJson(uart::ToJson(devs))));
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    u->SetCfg(cfg.p);
    // The session is started either way (with its earlier bindings when
    // these did not load), but the page learns that they were not taken.
    auto bound = u->SetDats(std::move(devs));
    if (!bound) Log().Error("[APP] New uart SetDats", Args("err", bound.error()));
    auto r = u->Start();
    if (r.err) return ackx::ToACK(r.err);
    return ackx::ToACK(bound);
  });

  b.Register("SetUARTDat", [this](std::map<int, DatArg> dats) -> ACK {
    uart::DatMap devs = ToDatMap(dats);
    Log().Info("[APP] set uart dats", Args("dats", utilx::DumpJson(uart::ToJson(devs))));
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    return ackx::ToACK(u->SetDats(std::move(devs)));
  });
}

}  // namespace tunivo
