// datgen --src DIR --out DIR: writes every shipped workbook of the source tree.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/datgen/generator.h"

int main(int argc, char** argv) {
  std::string src, out;
  // Arguments are taken in pairs. A last flag without a value is not read, so "--src a --out"
  // leaves out empty and ends in the usage message.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--src") src = argv[i + 1];
    else if (flag == "--out") out = argv[i + 1];
    else {
      std::fprintf(stderr, "datgen: unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  if (src.empty() || out.empty()) {
    std::fprintf(stderr, "usage: datgen --src DIR --out DIR\n");
    return 2;
  }
  auto outputs = datgen::BuildAll(datgen::SourceTree(src));
  if (!outputs) {
    std::fprintf(stderr, "datgen: %s\n", outputs.error().Text().c_str());
    return 1;
  }
  // Runs only after every workbook was built, so a failed build writes nothing. Failures here exit
  // with 1, a bad command line with 2.
  if (auto st = datgen::WriteAll(*outputs, out); !st) {
    std::fprintf(stderr, "datgen: %s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
