// embed --namespace NS --include HEADER --root DIR --out FILE.cpp
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/embed/embed.h"

// Takes the arguments as flag and value pairs, so a last flag without a value is not looked at; if
// it was a needed one, the empty check below prints the usage. Exit code 2 means a wrong command
// line, 1 a step that failed.
int main(int argc, char** argv) {
  std::string ns, include, root, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--namespace") ns = argv[i + 1];
    else if (flag == "--include") include = argv[i + 1];
    else if (flag == "--root") root = argv[i + 1];
    else if (flag == "--out") out = argv[i + 1];
    else {
      std::fprintf(stderr, "embed: unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  if (ns.empty() || include.empty() || root.empty() || out.empty()) {
    std::fprintf(stderr, "usage: embed --namespace NS --include HEADER --root DIR --out FILE.cpp\n");
    return 2;
  }
  auto files = embed::CollectTree(root);
  if (!files) {
    std::fprintf(stderr, "embed: %s\n", files.error().Text().c_str());
    return 1;
  }
  auto text = embed::RenderSource(ns, include, std::move(*files));
  if (!text) {
    std::fprintf(stderr, "embed: %s\n", text.error().Text().c_str());
    return 1;
  }
  // Writing comes last, so a tree that cannot be collected or rendered leaves the output file
  // untouched.
  if (auto st = embed::WriteIfChanged(out, *text); !st) {
    std::fprintf(stderr, "embed: %s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
