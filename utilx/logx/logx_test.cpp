/*
 * Follows log records from the Logger interface down to the finished line. The first tests check
 * value quoting and handler state directly; the later ones go through loggers whose sinks collect
 * lines in memory. Two tests replace process-wide state, the plain sink and the default structured
 * logger, and put it back or clear it before they end.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "utilx/logx/logger.h"

namespace utilx::logx {
namespace {

// Collects lines for comparison. The sink keeps a pointer to this object, so a Lines must outlive
// the handlers that use it. It takes the lock itself, as TextHandler does none, and copies each
// line because the view is only lent for the call.
struct Lines {
  std::mutex mu;
  std::vector<std::string> v;
  TextHandler::Sink sink() {
    return [this](std::string_view l) {
      std::lock_guard lk(mu);
      v.emplace_back(l);
    };
  }
};

Record rec(Level l, std::string msg, std::vector<Attr> a = {}) {
  return Record{WallTime(), l, std::move(msg), std::move(a)};
}

TEST(LogLine, QuotingRules) {
  // Spaces, equals signs, quotes, line breaks and invalid UTF-8 force quotes around a value; a
  // lone backslash or valid non-ASCII text does not.
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {std::string("plain"), "k=plain"},
      {std::string(""), "k=\"\""},
      {std::string("two words"), "k=\"two words\""},
      {std::string("a=b"), "k=\"a=b\""},
      {std::string("say \"hi\""), "k=\"say \\\"hi\\\"\""},
      {std::string("line\nbreak"), "k=\"line\\nbreak\""},
      {std::string("back\\slash"), "k=back\\slash"},
      {std::string("参数读取"), "k=参数读取"},
      {std::string("\xff"), "k=\"\\xff\""},
      {int64_t(-3), "k=-3"},
      {uint64_t(3), "k=3"},
      {true, "k=true"},
      {Nil{}, "k=<nil>"},
      {Error::New("no acknowledge from device"), "k=\"no acknowledge from device\""},
      {std::chrono::nanoseconds(std::chrono::milliseconds(1500)), "k=1.5s"},
      {std::chrono::nanoseconds(std::chrono::milliseconds(300)), "k=300ms"},
  };
  for (auto& c : cases) {
    std::string out;
    AppendAttr(out, "k", c.v);
    EXPECT_EQ(out, c.want);
  }
}

TEST(LogLine, KeyedLineWithGroupsAndWithAttrs) {
  Lines lines;
  TextHandler h(lines.sink(), {});
  // dev is added before the group opens and stays bare, while no and the record's own od come
  // after it and get "uart.".
  auto g = h.WithAttrs({{"dev", int64_t(1)}})->WithGroup("uart")->WithAttrs({{"no", int64_t(3)}});
  Record r = rec(Level::Warn, "读取失败", {{"od", std::string("604100")}});
  // The epoch's local text depends on the time zone, so only the opening of the time value is
  // checked; its quote comes from the space between date and time.
  r.time = std::chrono::system_clock::from_time_t(0);
  g->Handle(r);
  ASSERT_EQ(lines.v.size(), 1u);
  std::string line = lines.v[0];
  EXPECT_EQ(line.substr(0, 6), "time=\"");
  EXPECT_NE(line.find("\" level=WARN msg=读取失败 dev=1 uart.no=3 uart.od=604100\n"), std::string::npos) << line;
}

TEST(Logger, ErrorPutsErrKeyBeforeALeadingError) {
  Lines lines;
  TextHandler::Options o;
  o.withTime = false;
  auto log = NewLogger(std::make_shared<Slog>(std::make_shared<TextHandler>(lines.sink(), o)));
  log->Error("close db err.", Args(Error::New("disk full"), "dev", 3));
  // The leading argument here is a string, not an error value, so no "err" key is inserted.
  log->Error("plain", Args("dev", 3));
  ASSERT_EQ(lines.v.size(), 2u);
  EXPECT_EQ(lines.v[0], "level=ERROR msg=\"close db err.\" err=\"disk full\" dev=3\n");
  EXPECT_EQ(lines.v[1], "level=ERROR msg=plain dev=3\n");
}

TEST(Logger, WithScopeChangesOnlyThisInstance) {
  Lines lines;
  TextHandler::Options o;
  o.withTime = false;
  auto log = NewLogger(std::make_shared<Slog>(std::make_shared<TextHandler>(lines.sink(), o)));
  // With copies the prefix as it is now, still empty, into a new logger; the later WithScope
  // therefore cannot reach it.
  auto before = log->With(Args("a", 1));
  log->WithScope("[X] ");
  log->Info("one");
  before->Info("two");
  ASSERT_EQ(lines.v.size(), 2u);
  EXPECT_EQ(lines.v[0], "level=INFO msg=\"[X] one\"\n");
  EXPECT_EQ(lines.v[1], "level=INFO msg=two a=1\n");
}

TEST(Logger, DefaultWritesThroughThePlainLoggerAndDropsDebug) {
  std::vector<std::string> got;
  // The lambda holds got by reference, so it must not be called after the test returns.
  SetPlainSink([&](std::string_view l) { got.emplace_back(l); });
  Default()->Debug("hidden");
  // Error( calls the logging function of this namespace, while Error::New names the utilx class,
  // because name lookup before :: ignores functions.
  Error("close db err.", Error::New("locked"));
  Info("[APP] start", "lang", "zh-CN");
  SetPlainSink(nullptr);
  ASSERT_EQ(got.size(), 2u);
  // Lines reach the plain sink without a newline, and the message stays unquoted despite its
  // spaces.
  EXPECT_EQ(got[0], "ERROR close db err. err=locked");
  EXPECT_EQ(got[1], "INFO [APP] start lang=zh-CN");
}

// Structured follows the default structured logger as it is when it is
// called, so a package that logged before start-up moved the default to a file
// logs into that file afterwards, at its records' levels.
TEST(Logger, StructuredKeepsLevelsOfTheCurrentDefault) {
  Lines lines;
  TextHandler::Options o;
  o.withTime = false;
  std::vector<std::string> plain;
  SetPlainSink([&](std::string_view l) { plain.emplace_back(l); });
  // Kept so that later tests get back the default they would otherwise have had.
  auto saved = DefaultSlog();
  SetDefaultSlog(std::make_shared<Slog>(std::make_shared<TextHandler>(lines.sink(), o)));
  // Structured is called afresh for each record, and debug passes because the options keep the
  // default minimum level.
  Structured()->Debug("sqlite data", Args("path", "/w/data.db"));
  Structured()->Warn("hide folder error", Args("err", Error::New("attrib failed")));
  Structured()->Error("remove dpj file error", Args(Error::New("gone")));
  SetDefaultSlog(saved);
  SetPlainSink(nullptr);
  // An empty plain list proves that no record took the route through the plain logger.
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(lines.v, (std::vector<std::string>{
                         "level=DEBUG msg=\"sqlite data\" path=/w/data.db\n",
                         "level=WARN msg=\"hide folder error\" err=\"attrib failed\"\n",
                         "level=ERROR msg=\"remove dpj file error\" err=gone\n",
                     }));
}

TEST(Logger, LoneValueGetsBadKey) {
  // "k" pairs with 1, which leaves 2 without a key; it is kept under a marker key, not dropped.
  auto attrs = Attrs("k", 1, 2);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[1].key, "!BADKEY");
}

}  // namespace
}  // namespace utilx::logx
