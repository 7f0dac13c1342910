/*
 * Races four logging threads against one that keeps forcing rotations, then reads back every file
 * in the folder and counts the records. A lost or doubled record gives a wrong count, and one
 * split between files gives a line that fails the pattern.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "tunivo/xlog/registry.h"
#include "tunivo/xlog/testing/test_support.h"
#include "utilx/clock.h"

namespace tunivo::xlog {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Writers and forced rotations race on one small file; the clock stands
// still, so every backup of the run shares one time stamp.
TEST(RotationUnderLoad, EveryRecordLandsWholeInExactlyOneFile) {
  utilx::ManualClock clock;
  utilx::Clock::SetDefault(&clock);
  TempDir dir;
  // Far less than 1600 records take up, so they cannot all fit in one file.
  constexpr uint64_t kMax = 4096;
  constexpr int kThreads = 4, kPerThread = 400;
  {
    Registry reg;
    auto log = NamedLogger(reg, dir.path(), "app", kMax);
    auto writer = reg.Writers().at(0);
    std::atomic<bool> done{false};
    std::thread rotator([&] {
      while (!done.load()) {
        (void)writer->Rotate();
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) log->Info("record with some padding text", "t", t, "i", i);
      });
    // The loggers are joined before done is set, so rotations go on for as long as records are
    // being written.
    for (auto& th : threads) th.join();
    done = true;
    rotator.join();
  }
  utilx::Clock::SetDefault(nullptr);

  std::regex lineRe(R"re(time="[^"]+" level=INFO msg="record with some padding text" t=(\d+) i=(\d+))re");
  std::map<std::pair<int, int>, int> seen;
  for (const auto& e : fs::directory_iterator(dir.path() / "logs")) {
    EXPECT_LE(fs::file_size(e.path()), kMax) << e.path();
    std::string text = ReadFile(e.path());
    // An empty file is fine, since two rotations can follow each other with no record in between.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << e.path();
    for (const auto& l : Lines(text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, lineRe)) << l;
      ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
    }
  }
  // 1600 distinct pairs mean that none is missing; the loop below rules out duplicates.
  EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
  for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k.first << "/" << k.second;
}

}  // namespace
}  // namespace tunivo::xlog
