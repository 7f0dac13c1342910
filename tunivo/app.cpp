#include "tunivo/app.h"

#include <filesystem>
#include <system_error>

#include "tunivo/datx/catalog.h"
#include "tunivo/osx/system.h"
#include "tunivo/repo/dbm/usedb.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/shell/dialog_queue.h"

namespace tunivo {

App::App(AppDeps deps) : deps_(std::move(deps)), log_(deps_.log ? deps_.log : utilx::logx::Default()) {
  // Calls overlap; their dialogs take turns instead of opening over each other.
  deps_.dialogs = shell::OneAtATime(std::move(deps_.dialogs));
  // The DATs follow the UI language; the DAT code is given it, it does not reach for it.
  datx::SetDefaultLang([] { return appsdk::GetAppSimpleLang(utilx::Context::Background()); });
}

App::~App() {
  std::lock_guard lk(reqMu_);
  for (auto& [name, rc] : reqContexts_) rc.CancelFunc();
  reqContexts_.clear();
}

void App::Bind(shell::Bridge& bridge) {
  bridge_ = &bridge;
  bindCfg(bridge);
  bindDat(bridge);
  bindUart(bridge);
  bindCmd(bridge);
  bindDriver(bridge);
  bindDpj(bridge);
  bindFiles(bridge);
  bindFirmware(bridge);
  bindSecrets(bridge);
  bindUpdate(bridge);
  bindFeedback(bridge);
}

utilx::Status App::startup(const utilx::Context& ctx) {
  ctx_ = ctx;
  {
    std::lock_guard lk(reqMu_);
    for (auto& [name, rc] : reqContexts_) rc.CancelFunc();
    reqContexts_.clear();
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return utilx::Fail(utilx::Error::New(ec.message()));
  rootPath_ = cwd.string();
  if (deps_.openDB) {
    if (auto st = deps_.openDB(ctx, rootPath_); !st)
      log_->Error("[APP] open db", utilx::logx::Args("err", st.error().Text()));
  } else {
    // The database lives until the process ends; its closer is never called.
    (void)repo::dbm::UseDB(rootPath_);
    osx::SetExtAssociation();
  }
  // Built once per process; a failure is logged where it happens and the
  // operations that need the mapping answer failures.
  (void)datx::GetDatMasterXls();
  return utilx::Ok();
}

utilx::Context App::borrowRequest(const std::string& name) {
  auto [c, cancel] = utilx::WithCancel(ctx_);
  RequestContext old;
  {
    std::lock_guard lk(reqMu_);
    auto it = reqContexts_.find(name);
    if (it != reqContexts_.end()) old = std::move(it->second);
    reqContexts_[name] = RequestContext{c, cancel};
  }
  if (old.CancelFunc) old.CancelFunc();
  return c;
}

void App::releaseRequest(const std::string& name) {
  RequestContext old;
  {
    std::lock_guard lk(reqMu_);
    auto it = reqContexts_.find(name);
    if (it == reqContexts_.end()) return;
    old = std::move(it->second);
    reqContexts_.erase(it);
  }
  if (old.CancelFunc) old.CancelFunc();
}

void App::endRequest(const std::string& name, const utilx::Context& mine) {
  RequestContext old;
  {
    std::lock_guard lk(reqMu_);
    auto it = reqContexts_.find(name);
    if (it == reqContexts_.end() || !it->second.Context.Same(mine)) return;
    old = std::move(it->second);
    reqContexts_.erase(it);
  }
  if (old.CancelFunc) old.CancelFunc();
}

shell::EventWait App::Once(const std::string& name, std::function<void(const Json&)> fn) {
  if (!bridge_) return {};
  return bridge_->Once(name, std::move(fn));
}

}  // namespace tunivo
