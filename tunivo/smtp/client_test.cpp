/*
 * Exercises Client and the environment-driven UseSmtp without a mail server. Client::New is given
 * settings it must refuse, and Send is aimed at a loopback port where nothing listens, so the
 * error shows whether an address check, the context or the connection stopped it. The UseSmtp
 * tests change environment variables and read back the resulting client and mailbox, with the
 * default logger diverted meanwhile. Error texts and captured logs are searched for the password.
 */
#include "tunivo/smtp/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/smtp/smtp.h"
#include "utilx/logx/handler.h"
#include "utilx/logx/slog.h"
#include "utilx/testing/log_lines.h"

namespace tunivo::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Distinctive enough that finding it in an error or log text can only mean the password got there.
constexpr const char* kPass = "S3cr3t-pw-91";

// A loopback port with nothing listening: bound, read back, closed.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so sin_port is 0 and bind lets the kernel pick a free port; getsockname then
  // reads back which one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order, while ClientConfig takes a plain int.
  return ntohs(a.sin_port);
}

TEST(Client, RefusesSettingsThatCannotMakeASession) {
  struct Case {
    const char* name;
    ClientConfig cfg;
  };
  // Each row spoils one setting and leaves the others usable, so a refusal can be put down to that
  // setting.
  const std::vector<Case> cases = {
      {"empty host", {"", 465, "u@example.com", kPass}},
      {"host with path", {"mail.example.com/x", 465, "u@example.com", kPass}},
      {"host with user part", {"u:p@mail.example.com", 465, "u@example.com", kPass}},
      {"host with line break", {"mail.example.com\r\nX", 465, "u@example.com", kPass}},
      {"port", {"mail.example.com", 0, "u@example.com", kPass}},
      {"empty user", {"mail.example.com", 465, "", kPass}},
      {"empty password", {"mail.example.com", 465, "u@example.com", ""}},
  };
  for (const auto& c : cases) {
    auto got = Client::New(c.cfg);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_THAT(got.error().Text(), Not(HasSubstr(kPass))) << c.name;
  }
  // The host check must still let through a bare IPv4 address, a bracketed IPv6 address and a name
  // with an underscore.
  for (const char* host : {"smtp.example.com", "127.0.0.1", "[::1]", "mail-1.example_corp.com"})
    EXPECT_TRUE(Client::New({host, 465, "u@example.com", kPass}).has_value()) << host;
}

TEST(Client, UnreachableServerFailsWithoutThePassword) {
  auto c = Client::New({"127.0.0.1", ClosedPort(), "u@example.com", kPass});
  ASSERT_TRUE(c.has_value());
  auto st = (*c)->Send(utilx::Context::Background(), "u@example.com", {"u@example.com"}, "Subject: x\r\n\r\nx\r\n");
  ASSERT_FALSE(st.has_value());
  // The text must name the host, so that a failed connection can be traced to its setting.
  EXPECT_THAT(st.error().Text(), HasSubstr("127.0.0.1"));
  EXPECT_THAT(st.error().Text(), Not(HasSubstr(kPass)));
}

// The port is closed, so getting exactly these texts also proves that the addresses are checked
// before any connection is tried.
TEST(Client, EnvelopeAddressesThatCouldAddCommandsAreRefused) {
  auto c = Client::New({"127.0.0.1", ClosedPort(), "u@example.com", kPass});
  ASSERT_TRUE(c.has_value());
  const auto bg = utilx::Context::Background();
  EXPECT_EQ((*c)->Send(bg, "u@example.com\r\nRCPT TO:<x@evil.test>", {"u@example.com"}, "x").error().Text(),
            "smtp: invalid sender");
  // The bad address comes second, which shows that the check goes past the first recipient.
  EXPECT_EQ((*c)->Send(bg, "u@example.com", {"u@example.com", "a>\r\nDATA"}, "x").error().Text(),
            "smtp: invalid recipient");
  EXPECT_EQ((*c)->Send(bg, "u@example.com", {}, "x").error().Text(), "smtp: no recipient");
}

TEST(Client, EndedContextSendsNothing) {
  auto c = Client::New({"127.0.0.1", ClosedPort(), "u@example.com", kPass});
  ASSERT_TRUE(c.has_value());
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  // Cancelled before Send starts. A connection attempt would fail with another error, so
  // ErrCanceled shows that the context was looked at first.
  cancel();
  auto st = (*c)->Send(ctx, "u@example.com", {"u@example.com"}, "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(utilx::Is(st.error(), utilx::ErrCanceled));
}

using Captured = utilx::testing::LogLines;

// Routes the default logger into cap for the test's lifetime.
class DefaultLogCapture {
 public:
  // The old logger is saved in the initialiser list, before the body replaces it.
  explicit DefaultLogCapture(Captured& cap) : old_(utilx::logx::Default()) { utilx::logx::SetDefault(cap.Logger()); }
  ~DefaultLogCapture() { utilx::logx::SetDefault(old_); }

 private:
  std::shared_ptr<utilx::logx::Logger> old_;
};

TEST(UseSmtpDeathTest, FirstMissingSettingEndsTheProcess) {
  // EXPECT_EXIT runs the block in a child process, so these environment changes do not reach the
  // other tests. Host and password are both missing here, and the text names the host because it
  // is checked first.
  EXPECT_EXIT(
      {
        ::unsetenv("SMTP_HOST");
        ::setenv("SMTP_USER", "u@example.com", 1);
        ::unsetenv("SMTP_PASS");
        UseSmtp();
      },
      ::testing::ExitedWithCode(1), "\\[ENV\\] env:SMTP_HOST is unset\\.");
  // A variable that is set but empty counts as unset.
  EXPECT_EXIT(
      {
        ::setenv("SMTP_HOST", "smtp.example.com", 1);
        ::setenv("SMTP_USER", "u@example.com", 1);
        ::setenv("SMTP_PASS", "", 1);
        UseSmtp();
      },
      ::testing::ExitedWithCode(1), "\\[ENV\\] env:SMTP_PASS is unset\\.");
}

TEST(UseSmtp, ClientThatCannotBeBuiltLeavesNoneAndMailFails) {
  // Declared outside the inner block, so it outlives the capture and is read after the old logger
  // is back.
  Captured cap;
  {
    DefaultLogCapture capture(cap);
    ::setenv("SMTP_HOST", "bad host", 1);
    ::setenv("SMTP_USER", "box@example.com", 1);
    ::setenv("SMTP_PASS", kPass, 1);
    UseSmtp();
    EXPECT_EQ(MailClient(), nullptr);
    // The mailbox is kept even though no client could be built from the host with a space in it.
    EXPECT_EQ(Mailbox(), "box@example.com");
    FeedbackMessage msg;
    auto st = SendFeedbackMessage(utilx::Context::Background(), msg);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), ErrNoMailClient);

    ::setenv("SMTP_HOST", "smtp.example.com", 1);
    // A second call in the same process replaces the missing client once the host is usable.
    UseSmtp();
    ASSERT_NE(MailClient(), nullptr);
    EXPECT_EQ(MailClient()->Port(), 465);
  }
  EXPECT_THAT(cap.all, HasSubstr("create  mail client fail"));
  EXPECT_THAT(cap.all, HasSubstr("mail client is ready."));
  EXPECT_THAT(cap.all, Not(HasSubstr(kPass)));
}

}  // namespace
}  // namespace tunivo::smtp
