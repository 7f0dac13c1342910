#pragma once
// Tests only: what projects run on when their drives are simulated drives
// on an in-process line.

#include <memory>
#include <string_view>

#include "serialx/client.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tools/drivesim/inprocess.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/sdk/dpjsdk/scan.h"

namespace tunivo::dpjsdk::testing {

// Every session's client over `line`; the catalogue file "demo" is `dat`
// and no other exists; the identity read names no catalogue file. The
// session's events are the caller's to set.
inline ProjectDeps SimProjectDeps(std::shared_ptr<drivesim::InProcessLine> line, std::shared_ptr<datx::DatXLS> dat) {
  ProjectDeps deps;
  deps.session.getDat = [dat](std::string_view name) -> utilx::Result<std::shared_ptr<datx::DatXLS>> {
    if (name != "demo") return utilx::Fail(utilx::Wrap(datx::ErrNotExist, "file does not exist"));
    return dat;
  };
  deps.session.newClient = [line](const uart::ConnectParam&) -> utilx::Result<uart::SessionClientPtr> {
    auto c = std::make_shared<serialx::Client>(
        serialx::handler::NewAdapter(std::make_shared<serialx::testing::SimDriver>(line)), serialx::Params{});
    return std::make_shared<uart::SessionClient>(c);
  };
  deps.identify = [](uart::SessionClient& c, int station, int rate) {
    return getDTX(c, station, rate, [](const std::string&) { return std::string(); });
  };
  return deps;
}

}  // namespace tunivo::dpjsdk::testing
