// tunivo-serve-fixture FOLDER [--address-file PATH]
//
// The loopback server over a folder of page files, with operations that let a
// browser test exercise every kind of answer and event: Echo (its arguments),
// Fail(text), Nothing, Slow(ms, value), EmitSeq(n[, name]) (events 1..n, then
// n), Wait(name) (the arguments of that page event), Quit, and the shell's log
// operations with Logs to read them back. Prints the address to open (with the
// token) on its first line and runs until SIGTERM, SIGINT or Quit.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tunivo/shell/bridge.h"
#include "tunivo/shell/serve.h"

namespace fs = std::filesystem;
using tunivo::shell::Json;
using tunivo::shell::Outcome;

namespace {

std::atomic<bool> gQuit{false};

// A name from the request: relative, no parent steps, no odd characters.
bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (char c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Files of the folder, read once and kept, since answers borrow their bytes.
class FolderFiles {
 public:
  explicit FolderFiles(fs::path root) : root_(std::move(root)) {}
  std::optional<std::span<const uint8_t>> Get(std::string_view name) {
    if (!SafeName(name)) return std::nullopt;
    std::lock_guard lk(mu_);
    auto it = cache_.find(std::string(name));
    if (it == cache_.end()) {
      fs::path p = root_ / std::string(name);
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) return std::nullopt;
      std::ifstream in(p, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      it = cache_.emplace(std::string(name), std::move(data)).first;
    }
    return std::span<const uint8_t>(it->second);
  }

 private:
  fs::path root_;
  std::mutex mu_;
  std::map<std::string, std::vector<uint8_t>> cache_;
};

const Json& Arg(const Json& args, size_t i) {
  static const Json null;
  return args.is_array() && i < args.size() ? args[i] : null;
}

void RegisterTestOperations(tunivo::shell::Bridge& bridge, std::shared_ptr<std::vector<std::string>> logs,
                            std::shared_ptr<std::mutex> logMu) {
  bridge.RegisterOperation("Echo", [](const Json& args) { return Outcome::Of(args.is_null() ? Json::array() : args); });
  bridge.RegisterOperation("Fail", [](const Json& args) {
    const Json& t = Arg(args, 0);
    return Outcome::Reject(t.is_string() ? t.get<std::string>() : "failed");
  });
  bridge.RegisterOperation("Nothing", [](const Json&) { return Outcome::None(); });
  bridge.RegisterOperation("Slow", [&bridge](const Json& args) {
    const Json& ms = Arg(args, 0);
    int wait = ms.is_number_integer() ? std::clamp(ms.get<int>(), 0, 10000) : 200;
    if (bridge.Ctx().WaitFor(std::chrono::milliseconds(wait))) return Outcome::Reject("context canceled");
    return Outcome::Of(Arg(args, 1));
  });
  bridge.RegisterOperation("EmitSeq", [&bridge](const Json& args) {
    const Json& n = Arg(args, 0);
    int count = n.is_number_integer() ? std::clamp(n.get<int>(), 0, 100000) : 0;
    const Json& name = Arg(args, 1);
    const std::string event = name.is_string() ? name.get<std::string>() : "seq";
    for (int i = 1; i <= count; ++i) bridge.Emit(event, i);
    return Outcome::Of(count);
  });
  bridge.RegisterOperation("Wait", [&bridge](const Json& args) {
    const Json& n = Arg(args, 0);
    if (!n.is_string()) return Outcome::Reject("Wait: an event name is needed");
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Json> got;
    };
    auto slot = std::make_shared<Slot>();
    auto wait = bridge.Once(n.get<std::string>(), [slot](const Json& a) {
      std::lock_guard lk(slot->mu);
      slot->got = a;
      slot->cv.notify_all();
    });
    std::unique_lock lk(slot->mu);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slot->got && !bridge.Ctx().Done()) {
      if (slot->cv.wait_until(lk, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until)
        break;
    }
    if (!slot->got) return Outcome::Reject("Wait: no event");
    return Outcome::Of(*slot->got);
  });
  bridge.RegisterOperation("Quit", [](const Json&) {
    gQuit = true;
    return Outcome::None();
  });
  // The shell's log operations: the lines are kept for the test to read back.
  for (const char* level : {"LogDebug", "LogInfo", "LogWarning", "LogError"}) {
    bridge.RegisterOperation(level, [logs, logMu, level = std::string(level)](const Json& args) {
      const Json& t = Arg(args, 0);
      std::lock_guard lk(*logMu);
      logs->push_back(level + " " + (t.is_string() ? t.get<std::string>() : t.dump()));
      return Outcome::None();
    });
  }
  bridge.RegisterOperation("Logs", [logs, logMu](const Json&) {
    std::lock_guard lk(*logMu);
    return Outcome::Of(Json(*logs));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tunivo-serve-fixture FOLDER [--address-file PATH]\n");
    return 2;
  }
  fs::path folder = argv[1];
  fs::path addressFile;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--address-file") addressFile = argv[i + 1];
  }

  // Signals are taken by sigtimedwait below, on the main thread only.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  auto files = std::make_shared<FolderFiles>(folder);
  auto logs = std::make_shared<std::vector<std::string>>();
  auto logMu = std::make_shared<std::mutex>();

  tunivo::shell::Bridge bridge;
  RegisterTestOperations(bridge, logs, logMu);

  tunivo::shell::ServeOptions opts;
  opts.addressFile = addressFile;
  opts.files = std::make_shared<tunivo::shell::AssetHandler>(
      [files](std::string_view name) { return files->Get(name); }, nullptr);
  auto srv = tunivo::shell::ServeTransport::Open(bridge, opts);
  if (!srv) {
    std::fprintf(stderr, "tunivo-serve-fixture: %s\n", srv.error().Text().c_str());
    return 1;
  }
  bridge.SetTransport(*srv);
  bridge.Start(nullptr);
  std::printf("%s\n", (*srv)->OpenURL().c_str());
  std::fflush(stdout);

  timespec tick{0, 50 * 1000 * 1000};
  while (!gQuit.load()) {
    int sig = sigtimedwait(&sigs, nullptr, &tick);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  bridge.Shutdown();
  (*srv)->Stop();
  return 0;
}
