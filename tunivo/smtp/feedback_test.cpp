/*
 * Runs SendFeedbackWith against a fake Send that records the envelope and the message, then parses
 * the recorded text back into its MIME parts. The fixture gives each test its own directory for
 * pictures, attachments and archives, and collects the log in a string. Tests swap single members
 * of deps_ to bring about a failing mailer, a failing archive or two mails at once. The last test
 * covers the JSON form of a feedback message on its own.
 */
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/smtp/mime_reader_test_util.h"
#include "tunivo/smtp/smtp.h"
#include "utilx/logx/handler.h"
#include "utilx/logx/slog.h"

namespace tunivo::smtp {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// SetUp wires deps_ to members of the fixture: the log sink appends to log_, and Send fills from_,
// to_ and sent_ and counts in sends_. Both lambdas hold this, so deps_ and its copies must not be
// used after the test object is gone.
class FeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("tv-feedback-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    utilx::logx::TextHandler::Options o;
    o.withTime = false;
    auto sink = [this](std::string_view l) {
      // Mails may log from several threads, so log_ is written and read under mu_.
      std::lock_guard g(mu_);
      log_ += l;
    };
    deps_.Log = utilx::logx::NewLogger(
        std::make_shared<utilx::logx::Slog>(std::make_shared<utilx::logx::TextHandler>(sink, o)));
    deps_.Mailbox = "box@example.com";
    deps_.Send = [this](const utilx::Context&, std::string_view from, const std::vector<std::string>& to,
                        std::string_view message) -> utilx::Status {
      ++sends_;
      from_ = from;
      to_ = to;
      sent_ = message;
      // Checked after recording, so a test can still inspect the message of a send that failed. A
      // default-constructed sendErr_ means success.
      if (sendErr_) return utilx::Fail(sendErr_);
      return utilx::Ok();
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the data is in the
    // file before the path is returned.
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  std::string Log() {
    std::lock_guard g(mu_);
    return log_;
  }
  // The HTML part of the sent message.
  std::string Html(const testutil::Entity& top) { return top.parts.at(0).parts.at(0).Decoded(); }

  fs::path dir_;
  FeedbackDeps deps_;
  std::mutex mu_;
  std::string log_;
  int sends_ = 0;
  std::string from_, sent_;
  std::vector<std::string> to_;
  utilx::Error sendErr_;
};

TEST_F(FeedbackTest, UnreadablePictureIsSkippedButKeepsItsIndex) {
  FeedbackMessage msg;
  msg.Type = "bug";
  msg.ConnectType = "RS485";
  msg.Version = "1.2.3";
  // Only index 1 is missing, so the mail must carry ids 0 and 2, and the HTML must not mention 1.
  msg.Pics = {Write("a.png", "\x89PNG-a"), (dir_ / "missing.png").string(), Write("c.jpg", "\xFF\xD8\xFF-c")};
  ASSERT_TRUE(SendFeedbackWith(utilx::Context::Background(), msg, deps_).has_value()) << Log();

  EXPECT_EQ(msg.Subject, "BUG反馈");
  EXPECT_THAT(msg.PicCids, ElementsAre("0", "2"));
  EXPECT_EQ(from_, "box@example.com");
  EXPECT_THAT(to_, ElementsAre("box@example.com"));
  auto top = testutil::Parse(sent_);
  const auto& related = top.parts.at(0);
  // The HTML body plus the two readable pictures.
  ASSERT_EQ(related.parts.size(), 3u);
  EXPECT_EQ(related.parts[1].H("Content-ID"), "<0>");
  EXPECT_EQ(related.parts[1].H("Content-Type"), "application/octet-stream; name=\"pic-0.png\"");
  EXPECT_EQ(related.parts[1].Decoded(), "\x89PNG-a");
  EXPECT_EQ(related.parts[2].H("Content-ID"), "<2>");
  // The part is named after its index and always ends in .png, even though the source file is
  // c.jpg; its type is the generic one.
  EXPECT_EQ(related.parts[2].H("Content-Type"), "application/octet-stream; name=\"pic-2.png\"");

  std::string html = Html(top);
  EXPECT_THAT(html, HasSubstr("cid:0"));
  EXPECT_THAT(html, HasSubstr("cid:2"));
  EXPECT_THAT(html, Not(HasSubstr("cid:1")));
  EXPECT_THAT(html, HasSubstr("连接方式："));
  EXPECT_THAT(html, HasSubstr("BUG描述："));
  EXPECT_THAT(html, HasSubstr("BUG截图："));
  EXPECT_THAT(Log(), HasSubstr("failed to read pic file"));
  EXPECT_THAT(Log(), HasSubstr("send feedback message success"));
}

TEST_F(FeedbackTest, OnlyLowerCaseBugIsAFaultReport) {
  for (const char* type : {"Bug", "feature", ""}) {
    FeedbackMessage msg;
    msg.Type = type;
    // Set although these are not bug reports, to show that the template leaves the connection line
    // out for them.
    msg.ConnectType = "CAN";
    ASSERT_TRUE(SendFeedbackWith(utilx::Context::Background(), msg, deps_).has_value());
    EXPECT_EQ(msg.Subject, "需求反馈") << type;
    std::string html = Html(testutil::Parse(sent_));
    EXPECT_THAT(html, Not(HasSubstr("连接方式："))) << type;
    EXPECT_THAT(html, HasSubstr("需求描述："));
    EXPECT_THAT(html, HasSubstr("需求截图："));
    EXPECT_THAT(html, HasSubstr("类型：<span class=\"val\">需求反馈</span>"));
  }
}

// Each user field carries markup of its own, so a field the template fails to escape shows up in
// the decoded HTML.
TEST_F(FeedbackTest, UserTextsAreEscapedInTheBody) {
  FeedbackMessage msg;
  msg.Type = "bug";
  msg.Desc = "<script>alert(1)</script>";
  // Starts with a quote and a closing bracket, the characters that would end an attribute value
  // and its tag.
  msg.Contact = "\"><img src=x onerror=y>";
  msg.ConnectType = "<b>";
  msg.Version = "1&2";
  ASSERT_TRUE(SendFeedbackWith(utilx::Context::Background(), msg, deps_).has_value());
  std::string html = Html(testutil::Parse(sent_));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(html, HasSubstr("&#34;&gt;&lt;img src=x onerror=y&gt;"));
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;"));
  EXPECT_THAT(html, HasSubstr("1&amp;2"));
  EXPECT_THAT(html, Not(HasSubstr("<script>")));
  EXPECT_THAT(html, Not(HasSubstr("<img src=x")));
}

TEST_F(FeedbackTest, LogArchiveIsAttachedAndRemovedWhateverTheOutcome) {
  const fs::path zip = dir_ / "logs.zip";
  deps_.ZipLogs = [&](const utilx::Context&) {
    // Writes a real file on each call, so the second round starts with a new archive after the
    // first one was removed.
    std::ofstream(zip, std::ios::binary) << "PK\x03\x04logs";
    return xlog::ZipOutcome{zip, {}};
  };
  const std::string att = Write("motor.csv", "a,b\n1,2\n");
  for (bool fail : {false, true}) {
    // An empty error lets the fake Send succeed; the other round makes it fail after it has
    // recorded the message.
    sendErr_ = fail ? utilx::Error::New("smtp down") : utilx::Error();
    FeedbackMessage msg;
    msg.WithLog = true;
    msg.Attachment = att;
    auto st = SendFeedbackWith(utilx::Context::Background(), msg, deps_);
    EXPECT_EQ(st.has_value(), !fail);
    // Checked in both rounds: the archive must go after a failed send as well as after a good one.
    EXPECT_FALSE(fs::exists(zip)) << "fail=" << fail;
    auto top = testutil::Parse(sent_);
    // The order is fixed: the body with its pictures, then the log archive, then the user's
    // attachment.
    ASSERT_EQ(top.parts.size(), 3u);
    EXPECT_EQ(top.parts[1].H("Content-Disposition"), "attachment; filename=\"logs.zip\"");
    EXPECT_EQ(top.parts[1].Decoded(), "PK\x03\x04logs");
    EXPECT_EQ(top.parts[2].H("Content-Disposition"), "attachment; filename=\"motor.csv\"");
    EXPECT_EQ(top.parts[2].Decoded(), "a,b\n1,2\n");
  }
  EXPECT_THAT(Log(), HasSubstr("failed to send mail"));
  EXPECT_THAT(Log(), HasSubstr("smtp down"));
}

TEST_F(FeedbackTest, TwoMailsWithLogsAtOnceEachSendTheirArchive) {
  // The archive has one path: packed, sent and removed by one mail at a time.
  const fs::path zip = dir_ / "logs.zip";
  // Numbers the archives, so each mail's content tells which packing run it came from.
  std::atomic<int> packed{0};
  deps_.ZipLogs = [&](const utilx::Context&) {
    std::ofstream(zip, std::ios::binary) << "PK\x03\x04logs-" << ++packed;
    // Leaves the packed file lying for a while, so that a second mail packing at the same time
    // would overwrite it before it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return xlog::ZipOutcome{zip, {}};
  };
  // Guards archives, since Send is called from both threads.
  std::mutex sentMu;
  std::vector<std::string> archives;
  deps_.Send = [&](const utilx::Context&, std::string_view, const std::vector<std::string>&,
                   std::string_view message) -> utilx::Status {
    // Slow enough for the other mail to try to pack meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto top = testutil::Parse(std::string(message));
    std::lock_guard g(sentMu);
    // A mail without the archive shows up as a readable entry instead of an out-of-range access.
    archives.push_back(top.parts.size() > 1 ? top.parts[1].Decoded() : "<none>");
    return utilx::Ok();
  };
  std::vector<std::thread> mails;
  std::atomic<int> ok{0};
  for (int i = 0; i < 2; ++i)
    mails.emplace_back([&] {
      FeedbackMessage msg;
      msg.WithLog = true;
      if (SendFeedbackWith(utilx::Context::Background(), msg, deps_)) ++ok;
    });
  for (auto& t : mails) t.join();
  EXPECT_EQ(ok, 2);
  // Either thread may be first, so the order is evened out before comparing. Two equal entries
  // would mean that one mail sent the other's archive.
  std::sort(archives.begin(), archives.end());
  EXPECT_THAT(archives, ElementsAre("PK\x03\x04logs-1", "PK\x03\x04logs-2"));
  EXPECT_FALSE(fs::exists(zip));
}

// Each case breaks one thing on the way to Send, and the counter at the end shows that none of
// them got that far.
TEST_F(FeedbackTest, FailuresBeforeSendingSendNothing) {
  struct Case {
    const char* name;
    std::function<void(FeedbackMessage&, FeedbackDeps&)> setup;
    const char* logged;  // "" when the failure is only returned
  };
  const fs::path zip = dir_ / "logs.zip";
  const std::vector<Case> cases = {
      {"no mail client", [](FeedbackMessage&, FeedbackDeps& d) { d.Send = nullptr; }, ""},
      {"bad mailbox", [](FeedbackMessage&, FeedbackDeps& d) { d.Mailbox = "box@example.com\r\nBcc: x@y"; },
       "failed to set From user"},
      {"zip fails after creating the archive",
       [&](FeedbackMessage& m, FeedbackDeps& d) {
         m.WithLog = true;
         d.ZipLogs = [&](const utilx::Context&) {
           // The file is created before the error is returned, so the case checks that a partial
           // archive is removed too.
           std::ofstream(zip) << "partial";
           return xlog::ZipOutcome{zip, utilx::Error::New("disk full")};
         };
       },
       "failed to zip app logs"},
      {"missing attachment", [&](FeedbackMessage& m, FeedbackDeps&) { m.Attachment = (dir_ / "nope.bin").string(); },
       ""},
  };
  for (const auto& c : cases) {
    // A copy, so that one case's change does not carry over to the next. The copied Send still
    // counts in this fixture's sends_.
    FeedbackDeps deps = deps_;
    FeedbackMessage msg;
    c.setup(msg, deps);
    EXPECT_FALSE(SendFeedbackWith(utilx::Context::Background(), msg, deps).has_value()) << c.name;
    if (*c.logged) {
      // The log grows over all cases, which is fine because each expected text differs from the
      // others.
      EXPECT_THAT(Log(), HasSubstr(c.logged)) << c.name;
    }
    EXPECT_FALSE(fs::exists(zip)) << c.name;
  }
  EXPECT_EQ(sends_, 0);
}

TEST(FeedbackJson, KeysAndDefaults) {
  auto m = FeedbackFromJson(
      nlohmann::json::parse(R"({"type":"bug","desc":"d","contact":"c","pics":["p1"],"attachment":"a","withLog":true,)"
                            R"("connect_type":"RS232","version":"v1"})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Type, "bug");
  EXPECT_THAT(m->Pics, ElementsAre("p1"));
  EXPECT_TRUE(m->WithLog);
  EXPECT_EQ(m->ConnectType, "RS232");
  nlohmann::json back = *m;
  EXPECT_EQ(back["connect_type"], "RS232");
  // Subject is worked out while sending and is not part of the JSON.
  EXPECT_FALSE(back.contains("Subject"));

  // Missing keys keep their defaults, and a null list is accepted like a missing one.
  auto partial = FeedbackFromJson(nlohmann::json::parse(R"({"desc":"only","pics":null})"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->Desc, "only");
  EXPECT_FALSE(partial->WithLog);
  // A value of the wrong type is an error and is not converted; so is a document that is not an
  // object.
  EXPECT_FALSE(FeedbackFromJson(nlohmann::json::parse(R"({"withLog":"yes"})")).has_value());
  EXPECT_FALSE(FeedbackFromJson(nlohmann::json::parse("[1]")).has_value());
}

}  // namespace
}  // namespace tunivo::smtp
