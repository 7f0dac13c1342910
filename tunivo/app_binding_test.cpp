// The page reaches the program only through its binding modules: one wrapper
// per operation, each passing its arguments on unchanged. These tests read the
// wrappers from the front end's sources and hold them against the operations
// the program registers, so that a button wired to an operation the program
// lacks, or one that passes a different number of arguments, fails here
// rather than doing nothing in front of the user.

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/app.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/shell/runtime_ops.h"

namespace tunivo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Operations the page's binding already wraps whose program side is still to
// be built. This list only shrinks: an operation on it that the program
// registers fails the contract test until it is taken off.
const std::set<std::string> kNotYetBuilt = {};

// One wrapper of a binding module: the exported name, the operation it calls
// and how many arguments it passes.
struct Declared {
  std::string wrapper;
  std::string op;
  size_t args = 0;
  int line = 0;
};

struct Binding {
  std::vector<Declared> calls;
  std::vector<std::string> faults;  // what could not be read as a plain wrapper
};

bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The source with comments blanked (line ends kept, so lines still count).
std::string withoutComments(std::string_view src) {
  std::string out(src);
  char quote = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      for (; i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/'); ++i)
        if (out[i] != '\n') out[i] = ' ';
      if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
      ++i;
    }
  }
  return out;
}

// Every call of callee whose first argument is a text literal, with the
// exported constant it belongs to.
Binding ReadBinding(std::string_view source, std::string_view callee) {
  Binding b;
  const std::string src = withoutComments(source);
  auto lineAt = [&](size_t pos) { return 1 + static_cast<int>(std::count(src.begin(), src.begin() + pos, '\n')); };
  auto skipSpace = [&](size_t i) {
    while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\n' || src[i] == '\r')) ++i;
    return i;
  };
  const std::string open = std::string(callee) + "(";
  for (size_t at = src.find(open); at != std::string::npos; at = src.find(open, at + 1)) {
    if (at > 0 && (identChar(src[at - 1]) || src[at - 1] == '.')) continue;
    const int line = lineAt(at);
    size_t i = skipSpace(at + open.size());
    if (i >= src.size() || src[i] != '"') {
      // Its own definition takes the name as a parameter; any other call
      // must name its operation so that it can be checked.
      if (src.rfind("function ", at) != std::string::npos && src.rfind("function ", at) + 9 == at) continue;
      b.faults.push_back("line " + std::to_string(line) + ": the operation's name is not a text literal");
      continue;
    }
    size_t end = src.find('"', i + 1);
    Declared d;
    d.op = src.substr(i + 1, end - i - 1);
    d.line = line;
    // The arguments after the name: top-level commas up to the closing bracket.
    int depth = 0;
    char quote = 0;
    bool pending = false, spread = false;
    size_t k = end + 1;
    for (; k < src.size(); ++k) {
      char c = src[k];
      if (quote) {
        if (c == '\\') ++k;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'' || c == '`') {
        quote = c;
        pending = true;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth;
        pending = true;
      } else if (c == ')' || c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        if (pending) ++d.args;
        pending = false;
      } else if (c == '.' && depth == 0 && src.compare(k, 3, "...") == 0) {
        spread = true;
      } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        pending = true;
      }
    }
    if (pending) ++d.args;
    if (spread) {
      b.faults.push_back("line " + std::to_string(line) + ": " + d.op + " spreads its arguments");
      continue;
    }
    // The wrapper: the last exported constant that starts before the call.
    constexpr std::string_view kExport = "export const ";
    size_t ex = src.rfind(kExport, at);
    if (ex != std::string::npos) {
      size_t n = ex + kExport.size();
      while (n < src.size() && identChar(src[n])) ++n;
      d.wrapper = src.substr(ex + kExport.size(), n - ex - kExport.size());
    }
    b.calls.push_back(d);
  }
  return b;
}

// Where the page's declarations and the program's registry disagree, one
// text per fault.
std::vector<std::string> ContractFaults(const Binding& page, const shell::Bridge& program,
                                        const std::set<std::string>& notYetBuilt) {
  std::vector<std::string> faults = page.faults;
  std::set<std::string> declared;
  const auto registered = program.Names();
  auto isRegistered = [&](const std::string& op) {
    return std::find(registered.begin(), registered.end(), op) != registered.end();
  };
  for (const auto& d : page.calls) {
    const std::string where = "line " + std::to_string(d.line) + ": ";
    declared.insert(d.op);
    if (d.wrapper != d.op) faults.push_back(where + "wrapper " + d.wrapper + " calls " + d.op);
    if (notYetBuilt.contains(d.op)) {
      if (isRegistered(d.op)) faults.push_back(d.op + " is registered now: take it off the not-yet-built list");
      continue;
    }
    if (!isRegistered(d.op)) {
      faults.push_back(where + d.op + " is called by the page but the program does not register it");
      continue;
    }
    auto takes = program.Arity(d.op);
    if (!takes) faults.push_back(d.op + ": the program does not say how many arguments it takes");
    else if (*takes != d.args)
      faults.push_back(where + d.op + ": the page passes " + std::to_string(d.args) +
                       " argument(s), the program takes " + std::to_string(*takes));
  }
  for (const auto& op : notYetBuilt)
    if (!declared.contains(op)) faults.push_back(op + " is on the not-yet-built list but the page does not call it");
  return faults;
}

std::string ReadSource(const std::string& rel) {
  std::ifstream in(std::string(TUNIVO_FRONTEND_SRC) + "/" + rel);
  EXPECT_TRUE(in.good()) << "cannot read " << rel;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The operations the program registers, as main registers them.
struct Registry {
  shell::Bridge bridge;
  App app;
  Registry() {
    app.Bind(bridge);
    shell::RegisterRuntimeOps(bridge, shell::RuntimeDeps{});
  }
  ~Registry() { bridge.Shutdown(); }
};

TEST(PageContract, EveryOperationThePageCallsIsRegisteredWithItsArgumentCount) {
  const Binding app = ReadBinding(ReadSource("binding/app.ts"), "call");
  const Binding shellOps = ReadBinding(ReadSource("runtime/index.ts"), "shellCall");
  // The reader found the modules' wrappers, so an empty fault list means something.
  ASSERT_GE(app.calls.size(), 60u);
  ASSERT_GE(shellOps.calls.size(), 5u);

  Registry program;
  EXPECT_THAT(ContractFaults(app, program.bridge, kNotYetBuilt), IsEmpty());
  EXPECT_THAT(ContractFaults(shellOps, program.bridge, {}), IsEmpty());
}

// The reader and the comparison on a small binding of their own: each way a
// wrapper can go wrong is reported.
TEST(PageContract, FaultsOfASmallBindingAreEachReported) {
  const std::string source = R"ts(
import { call } from "../runtime";
// export const Commented = () => call("Commented");
/* export const Blocked = () => call("Blocked", 1); */
export const Fine = (a: number, b: { x: [number, string]; y: string }) => call("Fine", a, b);
export const Multi = (
  a: string,
  b: Record<string, unknown>,
): Reply =>
  call(
    "Multi",
    a,
    { k: f(1, 2), s: "x, y)" },
  );
export const Empty = (): Reply => call("Empty");
export const TooMany = (a: number, b: number) => call("TooMany", a, b);
export const Missing = () => call("Missing");
export const Later = (p: string) => call("Later", p);
export const Early = () => call("Early");
export const Renamed = () => call("Other");
export const Spread = (...xs: unknown[]) => call("Spread", ...xs);
export const Named = (n: string) => call(n);
)ts";
  const Binding page = ReadBinding(source, "call");
  std::vector<std::string> read;
  for (const auto& d : page.calls) read.push_back(d.wrapper + ":" + d.op + "/" + std::to_string(d.args));
  EXPECT_THAT(read, ElementsAre("Fine:Fine/2", "Multi:Multi/2", "Empty:Empty/0", "TooMany:TooMany/2",
                                "Missing:Missing/0", "Later:Later/1", "Early:Early/0", "Renamed:Other/0"));

  shell::Bridge program;
  program.Register("Fine", [](int, Json) {});
  program.Register("Multi", [](std::string, Json) {});
  program.Register("Empty", [] {});
  program.Register("TooMany", [](int) {});
  program.Register("Early", [] {});
  program.Register("Other", [] {});
  program.RegisterOperation("Raw", [](const Json&) { return shell::Outcome::None(); });
  EXPECT_THAT(ContractFaults(page, program, {"Later", "Early", "Gone"}),
              UnorderedElementsAre("line 16: TooMany: the page passes 2 argument(s), the program takes 1",
                                   "line 17: Missing is called by the page but the program does not register it",
                                   "Early is registered now: take it off the not-yet-built list",
                                   "line 20: wrapper Renamed calls Other", "line 21: Spread spreads its arguments",
                                   "line 22: the operation's name is not a text literal",
                                   "Gone is on the not-yet-built list but the page does not call it"));
  program.Shutdown();
}

}  // namespace
}  // namespace tunivo
