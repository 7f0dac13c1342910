// Feedback mail through the real client to a mail server on the loopback
// address, over TLS with certificates made for the test run.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/smtp/mime_reader_test_util.h"
#include "tunivo/smtp/smtp.h"
#include "tunivo/smtp/testing/fake_smtp_server.h"
#include "utilx/testing/log_lines.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::smtp {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves as login name and as mailbox, so the server should see it as user, sender and recipient.
constexpr const char* kUser = "box@example.com";
constexpr const char* kPass = "Pw-7f3#secret";

// A test authority, a server certificate it signed for "localhost" only, and
// a self-signed one for the same name.
class Certs {
 public:
  // Makes three certificates with the openssl command, which must be on the path. The order
  // matters: the authority comes first, then the server's request, then the signing that needs
  // both.
  Certs() {
    const std::string d = dir_.path().string();
    // The keys are left unencrypted (-nodes), so openssl does not stop to ask for a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir_.path() / "ext.cnf") << "subjectAltName=DNS:localhost\n";
    run(fmt::format("openssl req -x509 {0} -keyout {1}/ca.key -out {1}/ca.pem -days 1 -subj /CN=TestCA", ec, d));
    run(fmt::format("openssl req {0} -keyout {1}/srv.key -out {1}/srv.csr -subj /CN=localhost", ec, d));
    run(
        fmt::format("openssl x509 -req -in {0}/srv.csr -CA {0}/ca.pem -CAkey {0}/ca.key -CAcreateserial "
                    "-out {0}/srv.pem -days 1 -extfile {0}/ext.cnf",
                    d));
    run(
        fmt::format("openssl req -x509 {0} -keyout {1}/self.key -out {1}/self.pem -days 1 -subj /CN=localhost "
                    "-addext subjectAltName=DNS:localhost",
                    ec, d));
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  const fs::path& Dir() const { return dir_.path(); }

 private:
  // ASSERT_EQ returns from the function it stands in, which a constructor does not allow, hence
  // this void helper. The output is discarded, and the command is shown on failure.
  static void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  utilx::testing::TempDir dir_{"tunivo-mail-certs"};
};

// Created on first use and then shared, so the openssl commands run once per process.
Certs& TestCerts() {
  static Certs* c = new Certs;
  return *c;
}

std::string write(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
  return p.string();
}

FeedbackDeps depsOver(const std::shared_ptr<Client>& client, utilx::testing::LogLines& logs) {
  FeedbackDeps deps;
  deps.Mailbox = kUser;
  deps.Log = logs.Logger();
  // The lambda holds its own shared_ptr, so the client lives as long as deps or a copy of it.
  deps.Send = [client](const utilx::Context& ctx, std::string_view from, const std::vector<std::string>& to,
                       std::string_view message) { return client->Send(ctx, from, to, message); };
  return deps;
}

// The whole way from a filled-in message to what the server received, with user texts that would
// change headers or the SMTP dialogue if they were passed on raw.
TEST(MailServer, FeedbackArrivesWithItsPartsPicturesAndLogs) {
  auto& certs = TestCerts();
  testing::FakeSmtpServer server(certs.Path("srv.pem"), certs.Path("srv.key"));
  // The last field makes the test authority the trusted one; without it the handshake fails, as
  // the next test shows.
  auto client = Client::New({"localhost", server.Port(), kUser, kPass, certs.Path("ca.pem")});
  ASSERT_TRUE(client.has_value());
  utilx::testing::LogLines logs;
  FeedbackDeps deps = depsOver(*client, logs);
  const fs::path zip = certs.Dir() / "logs.zip";
  deps.ZipLogs = [&](const utilx::Context&) {
    write(zip, "PK\x03\x04app.log");
    return xlog::ZipOutcome{zip, {}};
  };

  FeedbackMessage msg;
  msg.Type = "bug";
  // Holds a header line, a lone dot, which ends the message in SMTP, and a command. They must
  // arrive as plain body text, which they do because the body is sent as Base64.
  msg.Desc = "stops <b>at once</b>\r\nBcc: x@evil.invalid\r\n.\r\nQUIT";
  msg.Contact = "tester";
  msg.ConnectType = "RS232";
  msg.Version = "0.9.0";
  msg.WithLog = true;
  // The line break is part of the real file name, so it reaches the attachment's headers through
  // Attach, which turns it into spaces.
  msg.Attachment = write(certs.Dir() / "trace\r\nX-Evil: 1.csv", "t,v\n0,1\n");
  msg.Pics = {write(certs.Dir() / "a.png", "\x89PNG-a"), (certs.Dir() / "missing.png").string(),
              write(certs.Dir() / "c.jpg", "\xFF\xD8\xFF-c")};
  auto st = SendFeedbackWith(utilx::Context::Background(), msg, deps);
  ASSERT_TRUE(st.has_value()) << st.error().Text() << "\n" << logs.Text();

  auto got = server.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].user, kUser);
  EXPECT_EQ(got[0].pass, kPass);
  EXPECT_EQ(got[0].from, "<box@example.com>");
  EXPECT_THAT(got[0].to, ElementsAre("<box@example.com>"));

  auto top = testutil::Parse(got[0].data);
  EXPECT_EQ(top.H("Subject"), "=?UTF-8?B?QlVH5Y+N6aaI?=");  // "BUG反馈"
  // The Bcc line from the description must not have become a header, nor the X-Evil line from the
  // file name.
  EXPECT_EQ(top.headers.count("Bcc"), 0u);
  EXPECT_EQ(top.headers.count("X-Evil"), 0u);
  // The body with its pictures, the log archive and the attachment.
  ASSERT_EQ(top.parts.size(), 3u);
  // The body with its inline pictures: ids 0 and 2, the missing one skipped.
  const auto& related = top.parts[0];
  ASSERT_EQ(related.parts.size(), 3u);
  EXPECT_EQ(related.parts[1].H("Content-ID"), "<0>");
  EXPECT_EQ(related.parts[1].Decoded(), "\x89PNG-a");
  EXPECT_EQ(related.parts[2].H("Content-ID"), "<2>");
  EXPECT_EQ(related.parts[2].Decoded(), "\xFF\xD8\xFF-c");
  const std::string html = related.parts[0].Decoded();
  EXPECT_THAT(html, HasSubstr("cid:0"));
  EXPECT_THAT(html, HasSubstr("cid:2"));
  EXPECT_THAT(html, Not(HasSubstr("cid:1")));
  // Markup typed by the user comes out as text.
  EXPECT_THAT(html, HasSubstr("stops &lt;b&gt;at once&lt;/b&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>at once")));
  // The log archive and the attachment, the archive gone afterwards.
  EXPECT_EQ(top.parts[1].H("Content-Disposition"), "attachment; filename=\"logs.zip\"");
  EXPECT_EQ(top.parts[1].Decoded(), "PK\x03\x04app.log");
  EXPECT_THAT(top.parts[2].H("Content-Disposition"), Not(HasSubstr("\r")));
  EXPECT_EQ(top.parts[2].Decoded(), "t,v\n0,1\n");
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_THAT(logs.Text(), Not(HasSubstr(kPass)));
}

// The first row has a trusted certificate for another name, the second a matching name but no
// trusted signer, and the third a proper certificate whose authority the client was not told
// about. Each leaves one reason for refusal.
TEST(MailServer, ServersThatCannotBeVerifiedAreRefused) {
  auto& certs = TestCerts();
  struct Case {
    const char* name;
    const char* cert;
    const char* key;
    const char* host;
    bool trustTestCA;
  };
  const std::vector<Case> cases = {
      {"another host name", "srv.pem", "srv.key", "127.0.0.1", true},
      {"self-signed", "self.pem", "self.key", "localhost", true},
      {"authority not trusted", "srv.pem", "srv.key", "localhost", false},
  };
  for (const auto& c : cases) {
    testing::FakeSmtpServer server(certs.Path(c.cert), certs.Path(c.key));
    auto client =
        Client::New({c.host, server.Port(), kUser, kPass, c.trustTestCA ? certs.Path("ca.pem") : std::string()});
    // New does not connect, so the client is built even here; the refusal has to come from Send.
    ASSERT_TRUE(client.has_value()) << c.name;
    utilx::testing::LogLines logs;
    FeedbackDeps deps = depsOver(*client, logs);
    FeedbackMessage msg;
    msg.Desc = "x";
    auto st = SendFeedbackWith(utilx::Context::Background(), msg, deps);
    ASSERT_FALSE(st.has_value()) << c.name;
    // The error must point at the TLS layer, so that a refused connection or a bad address does
    // not pass for a verification failure.
    EXPECT_THAT(st.error().Text(), HasSubstr("SSL")) << c.name;
    EXPECT_THAT(st.error().Text(), Not(HasSubstr(kPass))) << c.name;
    EXPECT_THAT(logs.Text(), HasSubstr("failed to send mail")) << c.name;
    EXPECT_THAT(logs.Text(), Not(HasSubstr(kPass))) << c.name;
    // The handshake fails before any mail is handed over, so the server has recorded nothing.
    EXPECT_TRUE(server.Messages().empty()) << c.name;
  }
}

}  // namespace
}  // namespace tunivo::smtp
