/*
 * Checks Base64 encoding and the rendering of mail messages, mostly by reading the output back
 * through the test reader and comparing it with what went in. The refusal tests hand malformed
 * addresses and content ids to the setters and expect a failed status. The large rendering test
 * builds one message with an HTML body, an inline part and two attachments, then walks the parsed
 * tree from the outer multipart down to its leaves.
 */
#include "tunivo/smtp/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/smtp/mime_reader_test_util.h"

namespace tunivo::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::Base64Decode;

TEST(Base64Encode, StandardVectorsAndLineBreaks) {
  // The input lengths cover each remainder modulo 3, and so two, one and no padding characters.
  // The last case needs its explicit length because a plain literal would stop at the zero byte;
  // its high bytes also reach the '/' end of the alphabet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want) << in;

  // 200 bytes make 67 groups of four characters, the last one padded, which fill three lines of 76
  // and one of 40.
  std::string data(200, '\x01');
  std::string enc = Base64Encode(data, 76);
  size_t lines = 0;
  for (size_t at = 0; at < enc.size();) {
    size_t nl = enc.find("\r\n", at);
    size_t len = (nl == std::string::npos ? enc.size() : nl) - at;
    EXPECT_LE(len, 76u);
    ++lines;
    // A line break at the very end would not count as a further line, since the loop stops once at
    // reaches the size.
    at = nl == std::string::npos ? enc.size() : nl + 2;
  }
  EXPECT_EQ(lines, 4u);  // 268 characters
  EXPECT_EQ(Base64Decode(enc), data);
}

// A line break would start a header of its own, and a comma or angle bracket would change how the
// address reads. Each bad value goes through both setters, since either one can reach the header
// block.
TEST(Message, AddressesThatWouldLeaveTheirHeaderAreRefused) {
  for (const char* bad :
       {"", "nobody", "@example.com", "a@", "a@example.com\r\nBcc: x@evil.test", "a@example.com\nX: y",
        "<a@example.com>", "a@example.com, b@example.com", "a b@example.com"}) {
    Message m;
    EXPECT_FALSE(m.SetFrom(bad).has_value()) << bad;
    EXPECT_FALSE(m.SetTo(bad).has_value()) << bad;
  }
  Message m;
  EXPECT_TRUE(m.SetFrom("support+fb@mail.example.com").has_value());
}

TEST(Message, RendersNestedPartsWithBase64BodiesAndContentIds) {
  Message m;
  ASSERT_TRUE(m.SetFrom("box@example.com").has_value());
  ASSERT_TRUE(m.SetTo("box@example.com").has_value());
  m.SetSubject("BUG反馈\r\nBcc: x@evil.test");
  m.SetHtmlBody("<p>类型</p>");
  // The length keeps the zero byte in. The CR and LF bytes inside would upset a part that was
  // written raw instead of in Base64.
  const std::string png("\x89PNG\r\n\x1A\n\x00\x01", 10);
  ASSERT_TRUE(m.Embed("pic-0.png", png, "application/octet-stream", "0").has_value());
  m.Attach("/var/tmp/logs/logs.zip", "PK\x03\x04zip", "application/zip");
  m.Attach("/home/u/报告 1.txt", "text", "text/plain; charset=utf-8");
  const std::string raw = m.Render();

  // Only CRLF line ends, and no header line injected through the subject.
  for (size_t at = raw.find('\n'); at != std::string::npos; at = raw.find('\n', at + 1)) ASSERT_EQ(raw[at - 1], '\r');
  EXPECT_THAT(raw, Not(HasSubstr("\r\nBcc:")));

  auto top = testutil::Parse(raw);
  EXPECT_EQ(top.H("From"), "box@example.com");
  EXPECT_EQ(top.H("To"), "box@example.com");
  EXPECT_EQ(top.H("MIME-Version"), "1.0");
  EXPECT_THAT(top.H("Message-ID"), HasSubstr("@example.com>"));
  // The subject travels as encoded words and decodes back, line break flattened.
  std::string subject;
  // A long subject may be spread over several encoded words, so each is decoded on its own and the
  // results are joined. The step of 10 is the length of "=?UTF-8?B?".
  for (size_t at = 0; (at = top.H("Subject").find("=?UTF-8?B?", at)) != std::string::npos;) {
    at += 10;
    size_t end = top.H("Subject").find("?=", at);
    subject += Base64Decode(top.H("Subject").substr(at, end - at));
    at = end;
  }
  // CR and LF each become one blank, hence the two blanks before "Bcc".
  EXPECT_EQ(subject, "BUG反馈  Bcc: x@evil.test");

  EXPECT_THAT(top.H("Content-Type"), HasSubstr("multipart/mixed; boundary="));
  ASSERT_EQ(top.parts.size(), 3u);
  const auto& related = top.parts[0];
  EXPECT_THAT(related.H("Content-Type"), HasSubstr("multipart/related; boundary="));
  // With equal boundaries, the end of the inner multipart would be taken for a delimiter of the
  // outer one.
  EXPECT_NE(testutil::ParamOf(related.H("Content-Type"), "boundary"),
            testutil::ParamOf(top.H("Content-Type"), "boundary"));
  ASSERT_EQ(related.parts.size(), 2u);
  EXPECT_EQ(related.parts[0].H("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(related.parts[0].H("Content-Transfer-Encoding"), "base64");
  EXPECT_EQ(related.parts[0].Decoded(), "<p>类型</p>");

  const auto& pic = related.parts[1];
  EXPECT_EQ(pic.H("Content-Type"), "application/octet-stream; name=\"pic-0.png\"");
  EXPECT_EQ(pic.H("Content-Disposition"), "inline; filename=\"pic-0.png\"");
  EXPECT_EQ(pic.H("Content-ID"), "<0>");
  EXPECT_EQ(pic.Decoded(), png);

  const auto& zip = top.parts[1];
  EXPECT_EQ(zip.H("Content-Disposition"), "attachment; filename=\"logs.zip\"");
  EXPECT_EQ(zip.Decoded(), "PK\x03\x04zip");
  const auto& txt = top.parts[2];
  // A name outside ASCII switches to the filename* form, with its UTF-8 bytes percent-encoded: the
  // first character becomes %E6%8A%A5 and the blank %20.
  EXPECT_EQ(txt.H("Content-Disposition"), "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A%201.txt");
  EXPECT_EQ(txt.Decoded(), "text");
}

// The id is written between angle brackets, so a '>' or a line break in it would end the value
// early.
TEST(Message, ContentIdsThatWouldBreakTheHeaderAreRefused) {
  Message m;
  for (const char* bad : {"", "a b", "a>b", "0\r\nX: y"})
    EXPECT_FALSE(m.Embed("p.png", "x", "application/octet-stream", bad).has_value()) << bad;
}

}  // namespace
}  // namespace tunivo::smtp
