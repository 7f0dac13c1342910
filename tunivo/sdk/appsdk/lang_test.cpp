/*
 * Tests how the language is resolved, stored and shared between threads. The fixture tests use the
 * real database and move the process into a temporary folder, because resolution looks for
 * lang.txt in the working folder. The last two tests give AppLang a store made of lambdas instead,
 * to fake a failing read and to count reads. Log lines are checked as well, since a failed read
 * reaches the caller in no other way.
 */
#include "tunivo/sdk/appsdk/lang.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbx/ctxdb.h"
#include "tunivo/repo/dbm/usedb.h"
#include "tunivo/repo/repo.h"
#include "tunivo/repo/testing/store_fixture.h"
#include "tunivo/xlog/testing/app_log_file.h"
#include "utilx/testing/matchers.h"

namespace tunivo::appsdk {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using utilx::Context;
using utilx::testing::ErrText;
using utilx::testing::IsOk;

TEST(SimpleLang, ShortForms) {
  struct Case {
    std::string in, want;
  } cases[] = {{"zh-CN", "ZH"}, {"en-US", "EN"}, {"en", "EN"}, {"", ""}, {"pt-br-x", "PT"}};
  for (const auto& c : cases) EXPECT_EQ(SimpleLang(c.in), c.want) << c.in;
}

// The store is the real database; the working folder is the fixture's root.
class LangTest : public repo::testing::StoreFixture {
 protected:
  // The working folder belongs to the whole process, so the old one is saved here for TearDown to
  // restore.
  void SetUp() override {
    StoreFixture::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    saved_cwd_ = buf;
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the temporary folder before the fixture's members, and the folder with them, are
    // destroyed.
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
    StoreFixture::TearDown();
  }
  // Without a text, lang.txt is just removed, so no file from an earlier case is left.
  void langTxt(const std::optional<std::string>& text) {
    std::filesystem::remove(root_ + "/lang.txt");
    if (text) std::ofstream(root_ + "/lang.txt") << *text;
  }
  // Empties the whole table first; nullopt then means never stored, which is a different state
  // from a stored empty text.
  void store(const std::optional<std::string>& lang) {
    ASSERT_THAT(dbx::ToCtxDB(Context(), repo::dbm::DB()).Truncate(static_cast<repo::PJCfg*>(nullptr)), IsOk());
    if (lang) {
      ASSERT_THAT(repo::PutPjCFG(Context(), repo::PJCfg{"lang", *lang, 0}), IsOk());
    }
  }
  // Makes every write to pj_cfg fail.
  void refuseWrites() {
    // An upsert may insert or update, so both kinds of write get a trigger.
    for (const char* when : {"INSERT", "UPDATE"}) {
      auto r = repo::dbm::DB()->Run(Context(),
                                    std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                                        " ON pj_cfg BEGIN SELECT RAISE(ABORT, 'store refused'); END",
                                    {});
      ASSERT_THAT(r, IsOk());
    }
  }
  std::string saved_cwd_;
  xlog::testing::AppLogFile appLog_;
};

TEST_F(LangTest, ResolvesFromTheStoreThenLangTxtThenTheDefault) {
  // A stored language wins over the file: "en-US" with 2052 in lang.txt stays "en-US". Spaces and
  // line ends around the id are trimmed, as "  2052\r\n" shows.
  struct Case {
    std::optional<std::string> stored, file;
    std::string want, simple;
  } cases[] = {
      {std::nullopt, std::nullopt, "zh-CN", "ZH"},
      {std::nullopt, "1033\n", "en-US", "EN"},
      {std::nullopt, "  2052\r\n", "zh-CN", "ZH"},
      {std::nullopt, "1031", "zh-CN", "ZH"},  // unknown id: the default stays
      {"en-US", "2052", "en-US", "EN"},
      {"zh-CN", "1033", "zh-CN", "ZH"},
  };
  for (const auto& c : cases) {
    store(c.stored);
    langTxt(c.file);
    // A new object for each case, because one already resolved would keep its language and not
    // look at the changed store or file.
    AppLang lang;
    EXPECT_EQ(lang.Get(Context()), c.want) << c.stored.value_or("-") << " / " << c.file.value_or("-");
    EXPECT_EQ(lang.GetSimple(Context()), c.simple);
  }
  auto lines = appLog_.Lines();
  EXPECT_THAT(lines, Contains("level=INFO msg=\"[APP] Get lang.txt\" lang=en-US langCode=1033"));
  EXPECT_THAT(lines, Contains("level=INFO msg=\"[APP] Get lang.txt\" lang=\"\" langCode=1031"));
  EXPECT_THAT(lines, Contains(HasSubstr("level=ERROR msg=\"[APP] Get lang.txt\" err=\"open " + root_ +
                                        "/lang.txt: No such file")));
  EXPECT_THAT(lines, Contains("level=INFO msg=\"[APP] Get dat lang\" lang=en-US"));
}

TEST_F(LangTest, SetStoresAndTheNextResolutionReadsItBack) {
  AppLang lang;
  EXPECT_EQ(lang.Get(Context()), "zh-CN");
  ASSERT_THAT(lang.Set(Context(), "en-US"), IsOk());
  EXPECT_THAT(repo::GetPjCFG(Context(), "lang"), utilx::testing::HasValue(std::string("en-US")));
  EXPECT_EQ(lang.Get(Context()), "en-US");
  EXPECT_EQ(lang.GetSimple(Context()), "EN");

  // An empty choice is stored; resolution then keeps the language in use,
  // or takes lang.txt when there is one.
  ASSERT_THAT(lang.Set(Context(), ""), IsOk());
  EXPECT_EQ(lang.Get(Context()), "en-US");
  // Now lang.txt exists, so the empty choice leads to "zh-CN" in place of the "en-US" in use.
  langTxt("2052");
  ASSERT_THAT(lang.Set(Context(), ""), IsOk());
  EXPECT_EQ(lang.Get(Context()), "zh-CN");
  EXPECT_THAT(appLog_.Lines(), Contains("level=INFO msg=\"[APP] Set dat lang\" lang=en-US"));
}

TEST_F(LangTest, FailedSetKeepsWhatWasStored) {
  AppLang lang;
  ASSERT_THAT(lang.Set(Context(), "en-US"), IsOk());
  EXPECT_EQ(lang.Get(Context()), "en-US");
  // Comes after the first Set, so "en-US" is already stored when writes begin to fail.
  refuseWrites();
  EXPECT_THAT(lang.Set(Context(), "zh-CN"), ErrText("store refused"));
  EXPECT_THAT(appLog_.Lines(), Contains("level=ERROR msg=\"[APP] Set dat lang\" err=\"store refused\""));
  // The failed Set still cleared the mark, so this Get resolves anew and finds the old row.
  EXPECT_EQ(lang.Get(Context()), "en-US");
}

TEST_F(LangTest, ProcessFunctionsUseTheDatabase) {
  // The process-wide object may have been resolved earlier; Set clears its mark, so the Get below
  // reads this test's database.
  ASSERT_THAT(SetAppLang(Context(), "en-US"), IsOk());
  EXPECT_EQ(GetAppLang(Context()), "en-US");
  EXPECT_EQ(GetAppSimpleLang(Context()), "EN");
}

TEST(AppLang, StoreFailureFallsBackToLangTxtAndNeverFails) {
  xlog::testing::AppLogFile logs;
  // There is no fixture here, so lang.txt is sought in the process's own working folder; the
  // expected "zh-CN" counts on no file there choosing "en-US".
  AppLang lang(AppLang::Store{
      [](const Context&) -> utilx::Result<std::string> { return utilx::Fail(utilx::Error::New("db down")); },
      [](const Context&, const std::string&) { return utilx::Ok(); },
  });
  EXPECT_EQ(lang.Get(Context()), "zh-CN");
  EXPECT_THAT(logs.Lines(), Contains("level=ERROR msg=\"[APP] Get dat lang\" err=\"db down\""));
}

TEST(AppLang, ConcurrentFirstCallsShareOneResolution) {
  xlog::testing::AppLogFile logs;
  std::atomic<int> reads{0};
  // Holds the threads back until all are started, so that their first calls come close together.
  std::atomic<bool> go{false};
  AppLang lang(AppLang::Store{
      [&](const Context&) -> utilx::Result<std::string> {
        ++reads;
        // Give the other callers time to arrive while this one resolves.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string("en-US");
      },
      [](const Context&, const std::string&) { return utilx::Ok(); },
  });
  constexpr int kCallers = 8;
  std::vector<std::string> got(kCallers);
  {
    // The jthreads join at the end of this block, so reads and got are complete before they are
    // checked.
    std::vector<std::jthread> ts;
    for (int i = 0; i < kCallers; ++i)
      ts.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed.
        got[i] = lang.Get(Context());
      });
    go = true;
  }
  // The first caller resolves under the lock; the other seven wait for it and find the mark set.
  EXPECT_EQ(reads.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, "en-US");
  // A Set clears the mark: exactly one more resolution follows.
  ASSERT_THAT(lang.Set(Context(), "en-US"), IsOk());
  EXPECT_EQ(lang.Get(Context()), "en-US");
  EXPECT_EQ(lang.Get(Context()), "en-US");
  // One read before the Set and one after it; the second Get after the Set is answered from
  // memory.
  EXPECT_EQ(reads.load(), 2);
}

}  // namespace
}  // namespace tunivo::appsdk
