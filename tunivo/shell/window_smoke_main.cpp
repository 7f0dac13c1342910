// Opens the desktop window on one of the test pages and lets the page drive
// the bridge; the page reports what it saw through "Finish". Exit status 0
// when every check held (and the screenshot, when asked for, was taken).
//
//   tunivo_window_smoke --root DIR --page NAME [--shot FILE] [--data DIR]
//                       [--expect-count N] [--page-closes]

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tunivo/shell/bridge.h"
#include "tunivo/shell/resources.h"
#include "tunivo/shell/runtime_ops.h"
#include "tunivo/shell/window.h"
#include "utilx/task_group.h"

// Serves a directory of test pages to a WindowShell, registers operations the page can call over
// the bridge, and turns what came back into an exit status. main reads the flags, loads the pages
// into memory, wires up the bridge and then blocks in Run until the Finish handler, the page or
// the watchdog ends the window. The handlers leave their findings in atomics, which main judges
// once Run has returned and the watchdog, the bridge and the tasks have been wound up, in that
// order.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tunivo::shell::Json;

// Only a bound on a hung page: a loaded machine starts the web process slowly.
constexpr auto kWatchdog = std::chrono::seconds(90);

struct Flags {
  fs::path root, shot, data;
  std::string page = "index.html";
  std::optional<int> expectCount;
  bool pageCloses = false;
};

// Apart from --page-closes, an option takes the next argument as its value. A missing value, an
// unknown option or an absent --root gives nullopt, which main answers with the usage text and
// status 64.
std::optional<Flags> Parse(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "--page-closes") {
      f.pageCloses = true;
      continue;
    }
    if (!(v = value())) return std::nullopt;
    if (a == "--root") f.root = *v;
    else if (a == "--page") f.page = *v;
    else if (a == "--shot") f.shot = *v;
    else if (a == "--data") f.data = *v;
    else if (a == "--expect-count") f.expectCount = std::stoi(*v);
    else return std::nullopt;
  }
  if (f.root.empty()) return std::nullopt;
  return f;
}

// Every file under root, by its path relative to root.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[fs::relative(e.path(), root).generic_string()] =
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

bool Screenshot(const fs::path& file) {
  std::error_code ec;
  // An old picture is removed first, so that a leftover from an earlier run does not satisfy the
  // size check at the end.
  fs::remove(file, ec);
  std::string out = file.string();
  const char* argv[] = {"import", "-window", "root", out.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "import", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return fs::exists(file, ec) && fs::file_size(file, ec) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = Parse(argc, argv);
  if (!flags) {
    std::cerr << "usage: tunivo_window_smoke --root DIR --page NAME [--shot FILE] [--data DIR] "
                 "[--expect-count N] [--page-closes]\n";
    return 64;
  }
  // Stable rendering without a GPU (and under Xvfb).
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The final 0 keeps a value already set in the environment. Both variables are set ahead of the
  // first WindowShell call.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  if (!tunivo::shell::WindowShell::Available()) {
    std::cerr << "no display\n";
    return 5;
  }
  tunivo::shell::WindowOptions opts;
  opts.dataDir = flags->data;
  auto shell = tunivo::shell::WindowShell::Create(opts);
  if (!shell) {
    std::cerr << "create: " << shell.error().Text() << "\n";
    return 3;
  }

  auto files = ReadTree(flags->root);
  // A request for index.html is answered with the --page file: with --page storage.html the key
  // becomes "storage.html". The spans point into files, which therefore has to stay unchanged
  // while the handler is in use.
  auto lookup = [&files, page = flags->page](std::string_view name) -> std::optional<std::span<const uint8_t>> {
    std::string key = name == "index.html" ? page : std::string(name);
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return std::span<const uint8_t>(it->second);
  };
  auto handler =
      std::make_shared<tunivo::shell::AssetHandler>(lookup, std::make_shared<tunivo::shell::ResourceHandler>(lookup));

  // shotOk starts out true when no screenshot was asked for, so the final check needs no special
  // case.
  std::atomic<bool> finished{false}, reportOk{false}, hello{false}, forged{false}, shotOk{flags->shot.empty()};
  tunivo::shell::Bridge bridge;
  auto& sh = **shell;
  bridge.Register("Echo", [&](std::string text) {
    for (int i = 1; i <= 20; ++i) bridge.Emit("seq", i);
    bridge.Emit("echoed", text);
    return text;
  });
  // Answers its key and reports under it from a task, as the batch reads
  // and writes do.
  utilx::TaskGroup tasks;
  bridge.Register("Batch", [&](std::string key) {
    // key is copied into both lambdas because the parameter itself ends with the call, while the
    // task may run later.
    tunivo::shell::Bridge::AfterReply([&, key] { tasks.Go([&, key] { bridge.Emit("w_" + key, 1); }); });
    return key;
  });
  tunivo::shell::RegisterRuntimeOps(bridge,
                                    tunivo::shell::RuntimeDeps{nullptr, {}, [&sh] { return sh.IsMaximised(); }});
  bridge.Register("Nothing", [] {});
  bridge.Register("Fail", []() -> utilx::Status { return utilx::Fail(utilx::Error::New("it failed")); });
  bridge.Register("Finish", [&](Json report) {
    std::cerr << "page report: " << report.dump() << "\n";
    bool ok = report.value("ok", false);
    // A report without a count reads as -1, so under --expect-count 2 a missing count fails just
    // as a count of 1 does.
    if (flags->expectCount && report.value("count", -1) != *flags->expectCount) ok = false;
    reportOk = ok;
    // The picture is taken before Quit, while the window is still up.
    if (!flags->shot.empty()) shotOk = Screenshot(flags->shot);
    finished = true;
    if (!flags->pageCloses) sh.Quit();
  });
  auto helloWait = bridge.Once("hello", [&](const Json& args) { hello = args == Json::array({"page", 1}); });
  auto earlyWait = bridge.Once("early", [&](const Json&) { bridge.Emit("early-reply", 7); });
  auto forgedWait = bridge.Once("forged", [&](const Json&) { forged = true; });
  bridge.Start(nullptr);

  auto [done, stop] = utilx::WithCancel(utilx::Context::Background());
  std::atomic<bool> timedOut{false};
  std::jthread watchdog([&, done = done] {
    if (!done.WaitFor(kWatchdog)) {
      timedOut = true;
      sh.Quit();
    }
  });

  auto st = sh.Run(bridge, handler);
  // Cancelling done wakes the watchdog; without it the join below could last for the rest of the
  // 90 seconds.
  stop();
  watchdog.join();
  bridge.Shutdown();
  // Batch tasks hold references to bridge and other locals, so they are waited for before main can
  // return.
  tasks.Wait();
  if (!st) {
    std::cerr << "run: " << st.error().Text() << "\n";
    return 3;
  }
  if (timedOut) {
    std::cerr << "the page did not finish\n";
    return 2;
  }
  // The hello event is demanded of index.html alone; a forged event fails the run on whatever page
  // it arrives.
  bool needHello = flags->page == "index.html";
  if (!finished || !reportOk || forged || (needHello && !hello) || !shotOk) {
    std::cerr << "failed: finished=" << finished << " report=" << reportOk << " forged=" << forged << " hello=" << hello
              << " shot=" << shotOk << "\n";
    return 1;
  }
  return 0;
}
