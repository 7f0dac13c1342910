/*
 * Feeds a table of addresses to OpenURL with a Runner that records argument vectors instead of
 * starting programs. The fixture installs that Runner for the whole process, so nothing is opened
 * for real. An accepted address must leave exactly one recorded run; a refused one must give
 * ErrURLRefused, the expected reason and no run.
 */
#include "tunivo/binx/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tunivo/binx/runner.h"
#include "utilx/testing/matchers.h"

namespace tunivo::binx {
namespace {

using ::testing::ElementsAre;
using utilx::testing::ErrText;
using utilx::testing::IsErr;

// Keeps what would have been started.
class KeepingRunner final : public Runner {
 public:
  utilx::Status Run(const utilx::Context&, const std::vector<std::string>& argv,
                    const std::filesystem::path&) override {
    std::lock_guard lk(mu);
    runs.push_back(argv);
    return utilx::Ok();
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> runs;
};

struct OpenURLTest : ::testing::Test {
  std::shared_ptr<KeepingRunner> runner = std::make_shared<KeepingRunner>();
  OpenURLTest() { SetDefaultRunner(runner); }
  // nullptr makes SetDefaultRunner install a fresh SpawnRunner, so the recording one does not leak
  // into later tests of the same process.
  ~OpenURLTest() override { SetDefaultRunner(nullptr); }
};

TEST_F(OpenURLTest, OnlyWebAddressesReachTheOpener) {
  struct Case {
    std::string url;
    const char* why;  // nullptr: opened
  };
  // The NUL row states its length, 22: 20 bytes up to the last slash, the NUL and the x. Built
  // from the bare literal, the string would end at the NUL and the rest would pass as a plain
  // address.
  const std::vector<Case> cases = {
      {"https://www.example.com/", nullptr},
      {"http://example.com", nullptr},
      {"HTTPS://Example.com/docs?q=a b#top", nullptr},
      {"https://user@example.com:8443/x", nullptr},
      {"http://[::1]:8080/", nullptr},
      {"file:///etc/passwd", "only http:// and https:// addresses are opened"},
      {"/usr/bin/xterm", "only http:// and https:// addresses are opened"},
      {"javascript:alert(1)", "only http:// and https:// addresses are opened"},
      {"myapp://run?cmd=rm", "only http:// and https:// addresses are opened"},
      {"mailto:someone@example.com", "only http:// and https:// addresses are opened"},
      {"-e https://example.com", "only http:// and https:// addresses are opened"},
      {"www.example.com", "only http:// and https:// addresses are opened"},
      {"http:/example.com", "only http:// and https:// addresses are opened"},
      {" https://example.com", "only http:// and https:// addresses are opened"},
      {"", "only http:// and https:// addresses are opened"},
      {"https://", "the address names no host"},
      {"https:///path", "the address names no host"},
      {"http://:8080/", "the address names no host"},
      {"http://user@/", "the address names no host"},
      {"https://example.com/\nfile:///etc", "it holds a control character"},
      {std::string("https://example.com/\0x", 22), "it holds a control character"},
      {"https://example.com/\x7f", "it holds a control character"},
      {"https://example.com/\t", "it holds a control character"},
  };
  for (const auto& c : cases) {
    // The rows share one runner, so runs left by an earlier row would break the count of the next.
    runner->runs.clear();
    auto st = OpenURL(utilx::Context::Background(), c.url);
    if (!c.why) {
      EXPECT_TRUE(st.has_value()) << c.url;
      // The address must arrive unchanged as a single argument, even in the row with a space in
      // its query.
      EXPECT_THAT(runner->runs, ElementsAre(ElementsAre("xdg-open", c.url))) << c.url;
    } else {
      EXPECT_THAT(st, IsErr(ErrURLRefused)) << c.url;
      EXPECT_THAT(st, ErrText(std::string("refused to open the address: ") + c.why)) << c.url;
      EXPECT_TRUE(runner->runs.empty()) << c.url;
    }
  }
}

}  // namespace
}  // namespace tunivo::binx
