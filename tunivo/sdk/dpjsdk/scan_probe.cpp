// The probe of one station and the serial rate search.

#include <chrono>

#include "serialx/handler/errors.h"
#include "tunivo/sdk/dpjsdk/rates.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "serialx/types/objects.h"

namespace tunivo::dpjsdk {

namespace {

using SteadyClock = std::chrono::steady_clock;

using serialx::types::kRS485StationOD;
using serialx::types::kStationOD;

// Decides how the probe treats the wildcard: a plain line may keep it, RS485 has a second station
// object to fall back on, Other has neither.
enum class Link { PlainSerial, RS485, Other };

Link linkOf(const uart::SessionClient& c) {
  const serialx::Params p = c.GetParams();
  if (const auto* s = std::get_if<serialx::driver::rs232::Rs232Param>(&p))
    return s->Rs485 ? Link::RS485 : Link::PlainSerial;
  return Link::Other;
}

}  // namespace

// Greets the station first, and reads a station number only if the greeting leaves it open. A
// named station that answers is returned without a read. With 127 on RS485, the number comes from
// 0x100B:00, say 4, or from 0x2F80:01 if that read fails.
utilx::Result<int> testDeviceNoWithClientLogged(const utilx::Context& ctx, uart::SessionClient& client, int station,
                                                utilx::logx::SlogPtr logger) {
  const auto log = logger ? logger : utilx::logx::DefaultSlog();
  const auto readStep = [&](const char* step, uint32_t od) {
    log->Info("classic CAN device probe step start", "step", step);
    const auto start = SteadyClock::now();
    auto r = client.RInt(ctx, station, "Unsigned8", od);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start);
    log->Info("classic CAN device probe step done", "step", step, "result", r ? "success" : "failed", "value",
              r ? *r : int64_t(0), "err", utilx::ErrOf(r), "elapsed", elapsed);
    return r;
  };

  log->Info("classic CAN device probe step start", "step", "hi_bootloader");
  auto hb = client.HiBootLoader(ctx, {station});
  // An application rejects the boot loader greeting with this error, which still proves that a
  // drive is there.
  const bool application = !hb && utilx::Is(hb.error(), serialx::handler::ErrHaveBootloader);
  log->Info("classic CAN device probe step done", "step", "hi_bootloader", "result",
            hb ? "success" : (application ? "reachable_application" : "failed"), "err", utilx::ErrOf(hb));
  const bool reached = hb.has_value() || application;
  const Link link = linkOf(client);

  if (reached && station != kAnyStation) return station;
  // One drive on a plain line: the wildcard is as good as its number.
  if (reached && link == Link::PlainSerial) return kAnyStation;

  // An unanswered greeting is not yet a miss: the number is still asked, and the drive's own value
  // is returned, not the one passed in.
  auto no = readStep("read_0x100b_00", kStationOD);
  if (no) {
    utilx::logx::DefaultSlog()->Info("test device no success", "no", station, "0x100B_00", *no);
    return static_cast<int>(*no);
  }
  if (link != Link::RS485) return utilx::Fail(no.error());
  auto alt = readStep("read_0x2f80_01", kRS485StationOD);
  if (!alt) return utilx::Fail(alt.error());
  utilx::logx::DefaultSlog()->Info("test device no success", "no", station, "0x2f80_01", *alt);
  return static_cast<int>(*alt);
}

// Opens and closes a client of its own. p.No changes only on success, so after a miss the next
// rate is probed with the number first asked.
utilx::Status testDeviceNo(uart::ConnectParam& p, const ClientFactory& newClient) {
  auto c = newClient ? newClient(p) : uart::NewClient(p);
  if (!c) return utilx::Fail(c.error());
  uart::SessionClient client(*c);
  // The background context lets a probe that has begun run to its end, whatever the caller
  // cancels.
  auto no = testDeviceNoWithClientLogged(utilx::Context::Background(), client, p.No);
  (void)client.Close();
  if (!no) return utilx::Fail(no.error());
  p.No = *no;
  return utilx::Ok();
}

// Leaves the rate last tried in p.Rate and, on success, the station found in p.No. Any probe
// error, a failed open included, just moves the search on.
utilx::Result<int> getDeviceRate(const utilx::Context& ctx, uart::ConnectParam& p, const ClientFactory& newClient) {
  const auto log = utilx::logx::DefaultSlog();
  // RS485 carries RS232 framing, so its Protocol would pick the wrong table.
  const std::string key = p.Type == "RS485" ? std::string("RS485") : p.Protocol;
  const auto rates = BaudRates(key);
  if (!rates) {
    log->Error("conn type not found", "protocol", p.Protocol);
    // A missing table is a success with rate 0, which callers must tell apart from ErrNGRate.
    return 0;
  }
  for (int rate : *rates) {
    if (auto err = ctx.Err()) {
      log->Info("scan baud rate done", "no", p.No, "rate", rate);
      return utilx::Fail(err);
    }
    p.Rate = rate;
    if (testDeviceNo(p, newClient)) return rate;
  }
  return utilx::Fail(ErrNGRate);
}

}  // namespace tunivo::dpjsdk
