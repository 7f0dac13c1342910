// The local object store of the tests as a program, for the browser tests:
// every file under --dir becomes an object keyed by its path below it.
// Prints the store's endpoint, then serves until its standard input closes.
//
//   tunivo-fake-store --dir FOLDER [--bucket NAME] [--chunk BYTES --pause-ms MS]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tunivo/sdk/newsdk/testing/fake_store.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string dir, bucket = tunivo::newsdk::testing::FakeStore::kBucket;
  size_t chunk = 0;
  int pauseMs = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--dir") dir = v;
    else if (k == "--bucket") bucket = v;
    else if (k == "--chunk") chunk = std::stoul(v);
    else if (k == "--pause-ms") pauseMs = std::stoi(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "--dir is required\n");
    return 2;
  }
  tunivo::newsdk::testing::FakeStore store(bucket);
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    store.Put(fs::relative(e.path(), dir).generic_string(), ss.str());
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  store.Throttle(chunk, pauseMs);
  std::cout << store.Endpoint() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
