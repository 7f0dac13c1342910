// The identity read of one station.

#include "serialx/handler/errors.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "utilx/json.h"
#include "serialx/types/objects.h"

namespace tunivo::dpjsdk {

namespace {

using serialx::types::kFirmwareIdOD;
using serialx::types::kMachineOD;
using serialx::types::kNameOD;
using serialx::types::kSerialOD;
using serialx::types::kStationOD;
using serialx::types::kVersionOD;

// A failed text read leaves its field empty and is only logged.
std::string readText(uart::SessionClient& c, int station, uint32_t od, const char* failMsg) {
  auto r = c.RTxt(utilx::Context::Background(), station, od);
  if (r) return *r;
  utilx::logx::DefaultSlog()->Error(failMsg, "err", r.error());
  return {};
}

// A failed read gives 0, so a caller cannot tell it from a drive that really answers 0.
int readInt(uart::SessionClient& c, int station, uint32_t od, const char* type, const char* failMsg) {
  auto r = c.RInt(utilx::Context::Background(), station, type, od);
  if (r) return static_cast<int>(*r);
  utilx::logx::DefaultSlog()->Error(failMsg, "err", r.error());
  return 0;
}

}  // namespace

const utilx::Error ErrNGRate = utilx::Error::New("NG_RATE");
const utilx::Error ErrNGDTX = utilx::Error::New("NG_DTX");
const utilx::Error ErrMcNo404 = utilx::Error::New("MC_NO_404");

// An empty name returns before the language and catalog are asked. A failed lookup and a name with
// no default entry both give an empty string, but only the failure is logged.
std::string DefaultDatLookup(const std::string& driveName) {
  if (driveName.empty()) return {};
  const std::string lang = appsdk::GetAppSimpleLang(utilx::Context::Background());
  auto dat = datx::DefaultCatalog().GetDefaultDat(lang, driveName);
  if (!dat) {
    utilx::logx::DefaultSlog()->Error("scan dtx dat lookup fail", "err", dat.error(), "name", driveName);
    return {};
  }
  return dat->value_or("");
}

DTXRead getDTX(uart::SessionClient& client, int station, int rate) { return getDTX(client, station, rate, nullptr); }

DTXRead getDTX(uart::SessionClient& client, int station, int rate, const DatLookup& datName) {
  const auto log = utilx::logx::DefaultSlog();
  log->Info("Get Dtx info by no start", "no", station);
  uart::UartDTX d;
  d.BaudRate = rate;

  // Asked before any object is read. A failed greeting is not an error here: it is dropped and the
  // station is read as an application.
  if (auto hb = client.HiBootLoader(utilx::Context::Background(), {station})) {
    // The boot loader knows no objects: its greeting is all there is.
    d.Version = *hb;
    d.HiBoot = *hb;
    d.McNO = -1;
    return {d, {}};
  }

  d.XN = readText(client, station, kNameOD, "scan dtx name fail");
  // An empty datName, as the three-argument overload passes, selects the catalog lookup. The
  // lookup also runs when the name read failed, so a caller's function must accept an empty name.
  d.Dat = datName ? datName(d.XN) : DefaultDatLookup(d.XN);
  d.Version = readText(client, station, kVersionOD, "scan dtx version fail");
  d.SN = readText(client, station, kSerialOD, "scan dtx sn name fail");
  // One text is enough to go on. Only when all three are empty does the read end, and then the
  // record still goes back beside the error, with Ng set to the same text.
  if (d.XN.empty() && d.Version.empty() && d.SN.empty()) {
    d.Ng = ErrNGDTX.Text();
    return {d, ErrNGDTX};
  }

  // These two may fail without ending the read; the field is then 0.
  d.Sc = readInt(client, station, kFirmwareIdOD, "Unsigned32", "scan dtx sc name fail");
  d.Mach = readInt(client, station, kMachineOD, "Unsigned16", "scan dtx mach name fail");

  const auto bg = utilx::Context::Background();
  // Unlike the reads above, a failure here discards the whole record, texts included.
  auto no = client.RInt(bg, station, "Unsigned8", kStationOD);
  if (!no) {
    log->Error("scan dtx no name fail", "err", no.error());
    return {std::nullopt, ErrMcNo404};
  }
  // Asked twice; both answers must come.
  auto again = client.RInt(bg, station, "Unsigned8", kStationOD);
  if (!again) {
    log->Error("scan dtx no by noNow fail", "err", again.error(), "mcNo", *no);
    return {std::nullopt, ErrMcNo404};
  }
  // The first answer is kept, and it may differ from the station asked: a read at 127 can give 9.
  d.McNO = static_cast<int>(*no);
  log->Info("Get Dtx info by no end", "dtx", utilx::DumpJson(uart::ToJson(d)), "mcNo", *no);
  return {d, {}};
}

}  // namespace tunivo::dpjsdk
