// The program: start-up in its fixed order, then the window (or, without a
// display or with --serve, the page on loopback) until the user quits.
//
//   tunivo [--serve] [project.tnprj]
//
// The test build tunivo-testing is the same program with hooks for browser
// tests (startup_hooks.h), chosen when it is linked.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tunivo/app.h"
#include "tunivo/app_events.h"
#include "tunivo/envs/embedded.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/shell/page_dialogs.h"
#include "tunivo/shell/runtime_ops.h"
#include "tunivo/shell/serve.h"
#include "tunivo/smtp/smtp.h"
#include "tunivo/startup.h"
#include "tunivo/startup_hooks.h"
#include "tunivo/uart/session.h"
#include "tunivo/xlog/app_logs.h"
#include "tunivo/xlog/crash_log.h"
#include "tunivo/xlog/registry.h"
#include "utilx/logx/logger.h"

#include "tunivo/frontend/assets.h"
#include "tunivo/shell/window.h"

#ifndef TUNIVO_BUILD_MODE
#define TUNIVO_BUILD_MODE "release"
#endif

namespace {

namespace fs = std::filesystem;
using utilx::logx::Args;

// Fixed when the program is linked: "dev" keeps the launch folder.
constexpr std::string_view kBuildMode = TUNIVO_BUILD_MODE;

// Where serve mode writes its address and token (readable by the user only).
constexpr std::string_view kAddressFile = "serve-address.json";

struct Options {
  bool serve = false;
  std::string project;  // the first argument that is no option
};

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--serve") o.serve = true;
    else if (o.project.empty()) o.project = a;
  }
  return o;
}

// On the standard error (the crash log once logging runs) and, when that is
// no longer the terminal, on the terminal too.
void Report(const std::string& text) {
  std::fflush(nullptr);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  if (int original = tunivo::xlog::OriginalStderr(); original != STDERR_FILENO)
    (void)!::write(original, text.data(), text.size());
}

tunivo::shell::AssetHandler::Lookup PageLookup() {
  return [](std::string_view name) { return tunivo::frontend::ShippedFile(name); };
}

std::shared_ptr<utilx::logx::Logger> GuiLogger() {
  auto gui = tunivo::xlog::GetNamedLogger("gui");
  if (!gui) utilx::logx::Default()->Fatal("get named logger error", Args("name", "gui", "err", gui.error()));
  return utilx::logx::NewLogger(*gui);
}

// The test build's scripted dialogs; a script that cannot be read ends the run.
std::shared_ptr<tunivo::shell::Dialogs> TestDialogs() {
  auto d = tunivo::hooks::ScriptedDialogs();
  if (!d) {
    Report("Error: " + d.error().Text() + "\n");
    std::_Exit(1);
  }
  return *d;
}

// A refusal that a user who started the program from the desktop (a
// package opened from the file manager) would otherwise never see: shown in
// a message window when the program would have opened its own.
void TellUser(const Options& opts, const std::string& text) {
  if (opts.serve || !tunivo::CanShowNotice()) return;
  if (tunivo::hooks::RecordNotice(text)) return;
  tunivo::ShowNotice("Tunivo", text);
}

// What every run mode shares: the application object bound to the bridge,
// and the start-up hook behind the bridge's gate.
struct Program {
  std::shared_ptr<utilx::logx::Logger> log;
  std::shared_ptr<utilx::logx::Logger> gui;
  tunivo::shell::Bridge bridge;
  std::unique_ptr<tunivo::App> app;
  std::function<bool()> windowMaximised;  // none in serve mode
  std::atomic<bool> hookFailed{false};
  utilx::Error hookErr;

  explicit Program(std::shared_ptr<utilx::logx::Logger> guiLog) : gui(guiLog), bridge(std::move(guiLog)) {}

  void Make(std::shared_ptr<tunivo::shell::Dialogs> dialogs, std::function<void()> quit) {
    tunivo::AppDeps deps;
    deps.log = log;
    deps.dialogs = std::move(dialogs);
    deps.quit = quit;
    deps.extraPorts = tunivo::hooks::ExtraPorts();
    app = std::make_unique<tunivo::App>(std::move(deps));
    app->Bind(bridge);
    tunivo::shell::RegisterRuntimeOps(bridge, tunivo::shell::RuntimeDeps{gui, {}, windowMaximised});
    tunivo::hooks::Bind(bridge);
    tunivo::SetSessionEvents(std::make_shared<tunivo::BridgeEvents>(bridge));
    // The sessions that projects open report to the page.
    auto projects = tunivo::dpjsdk::GetProjectDeps();
    projects.session = tunivo::DefaultSessionDeps();
    tunivo::dpjsdk::SetProjectDeps(std::move(projects));
    bridge.Start([this, quit](const utilx::Context& ctx) {
      if (auto st = app->startup(ctx); !st) {
        hookErr = st.error();
        hookFailed = true;
        quit();
      }
    });
  }

  // Background work ends before anything it uses goes: the bridge's calls,
  // the batch reads and writes they started, then the drive session, then
  // the event sink.
  void End() {
    bridge.Shutdown();
    if (app) app->StopCmdTasks();
    if (app) app->StopScanTasks();
    if (auto u = tunivo::uart::Instance()) u->Close(true);
    tunivo::SetSessionEvents(nullptr);
  }
};

int RunServe(Program& p, tunivo::StopSignal& stop, const fs::path& root) {
  std::shared_ptr<tunivo::shell::Dialogs> dialogs = TestDialogs();
  // Without a window of its own the program has the page draw its dialogs
  // over the home folder.
  std::shared_ptr<tunivo::shell::PageDialogs> pageDialogs;
  if (!dialogs) {
    pageDialogs = std::make_shared<tunivo::shell::PageDialogs>(p.bridge, tunivo::shell::HomeFolder());
    dialogs = pageDialogs;
  }
  p.Make(dialogs, [&stop] { stop.Quit(); });
  if (pageDialogs) tunivo::shell::RegisterPageDialogOps(p.bridge, pageDialogs);
  tunivo::shell::ServeOptions so;
  so.files = tunivo::PageFiles(PageLookup(), p.log);
  so.addressFile = root / kAddressFile;
  auto t = tunivo::shell::ServeTransport::Open(p.bridge, so);
  if (!t) {
    p.End();
    Report("Error: " + t.error().Text() + "\n");
    return 1;
  }
  p.bridge.SetTransport(*t);
  p.log->Info("[APP] serve", Args("address", (*t)->Address(), "address_file", so.addressFile.string()));
  std::printf("%s\n", (*t)->OpenURL().c_str());
  std::fflush(stdout);

  int sig = stop.Wait();
  p.log->Info("[APP] quit", Args("signal", sig));
  p.End();
  (*t)->Stop();
  std::error_code ec;
  fs::remove(so.addressFile, ec);
  return 0;
}

int RunWindow(Program& p, tunivo::StopSignal& stop, const fs::path& root) {
  tunivo::shell::WindowOptions wo;
  wo.dataDir = root / "data" / "webview";
  auto w = tunivo::shell::WindowShell::Create(wo);
  if (!w) {
    // As any other error of the window shell: reported, and the run ends
    // as after the window closed.
    Report("Error: " + w.error().Text() + "\n");
    return 0;
  }
  std::shared_ptr<tunivo::shell::WindowShell> window = *w;
  std::shared_ptr<tunivo::shell::Dialogs> dialogs = window->NativeDialogs();
  if (auto d = TestDialogs()) dialogs = d;
  p.windowMaximised = [window] { return window->IsMaximised(); };
  p.Make(dialogs, [window] { window->Quit(); });
  // SIGINT and SIGTERM close the window as its close button does.
  std::jthread watcher([&stop, window] {
    if (stop.Wait() != 0) window->Quit();
  });
  auto st = window->Run(p.bridge, tunivo::PageFiles(PageLookup(), p.log));
  if (!st) Report("Error: " + st.error().Text() + "\n");
  stop.Quit();
  watcher.join();
  p.log->Info("[APP] quit");
  p.End();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: the stop signals go to one descriptor only.
  tunivo::StopSignal stop;
  ::signal(SIGPIPE, SIG_IGN);
  const Options opts = ParseArgs(argc, argv);
  // Before anything could start a program.
  if (auto st = tunivo::hooks::Load(); !st) {
    Report("Error: " + st.error().Text() + "\n");
    return 1;
  }

  std::error_code launchErr;
  const fs::path launchDir = fs::current_path(launchErr);
  auto boot = utilx::logx::Default();
  tunivo::CheckFolderRights(*boot);
  tunivo::setWorkDir(kBuildMode, *boot);
  std::error_code ec;
  const fs::path root = fs::current_path(ec);
  if (ec) {
    Report("Error: " + ec.message() + "\n");
    return 1;
  }
  auto lock = tunivo::LockWorkDir(root);
  if (!lock) {
    if (utilx::Is(lock.error(), tunivo::ErrFolderInUse)) {
      Report(tunivo::FolderInUseMessage(root));
      TellUser(opts, tunivo::FolderInUseNotice(root));
    } else {
      Report("Error: " + lock.error().Text() + "\n");
    }
    return 1;
  }

  tunivo::xlog::WithApp();
  auto log = utilx::logx::Default();
  // Of the program's own threads only the log cleaner runs yet, and it first
  // wakes long after this: none reads the environment while it changes.
  if (!tunivo::loadEnv(tunivo::envs::EmbeddedEnvFile(), *log)) return 1;
  tunivo::RequireSettings(tunivo::kMailSettings);
  tunivo::smtp::UseSmtp();
  tunivo::SetOsDpj(tunivo::LaunchRelativePath(opts.project, launchDir));

  Program p(GuiLogger());
  p.log = log;
  int status = 0;
  // Without GTK the window library is a stand-in that is never available.
  if (!opts.serve && tunivo::shell::WindowShell::Available()) status = RunWindow(p, stop, root);
  else status = RunServe(p, stop, root);
  if (p.hookFailed) {
    Report("Error: " + p.hookErr.Text() + "\n");
    status = 1;
  }
  std::fflush(nullptr);
  return status;
}
