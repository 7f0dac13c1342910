/*
 * Pins the content types given for short byte samples, and how ResourceHandler answers, looks up
 * and logs. The handler reads from an in-memory map through a lambda that records the names asked
 * for, which tells a path refused by its prefix from one looked up and missed. The log is compared
 * once, after the last path, so its lines must follow the order of the cases.
 */
#include "tunivo/shell/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tunivo::shell {
namespace {

using namespace std::string_literals;

// The span does not own the bytes, so s must outlive it; a temporary string would leave it
// dangling.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(SniffContentType, Table) {
  struct Case {
    // A std::string, because many samples contain NUL bytes: "BM\x36\0"s keeps all 4 bytes, where
    // a C string would end after 3.
    std::string data;
    const char* want;
  };
  // The MP4 sample is split after "\x18" because a hex escape would also swallow the "f" of
  // "ftyp". That 0x18 is the box length, 24, which is the size of the whole sample. Empty data
  // counts as text, not as "application/octet-stream".
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a..."s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"BM\x36\0"s, "image/bmp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"wOF2\0\1"s, "font/woff2"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {" \n<!doctype html><html>"s, "text/html; charset=utf-8"},
      {"<HtMl>"s, "text/html; charset=utf-8"},
      {"<p class"s, "text/html; charset=utf-8"},
      {"<Paragraph>"s, "text/plain; charset=utf-8"},  // "<P" must end the tag name
      {"<?xml version"s, "text/xml; charset=utf-8"},
      {"\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
      {"\xFE\xFF\0a"s, "text/plain; charset=utf-16be"},
      {"{\"a\": 1}\n"s, "text/plain; charset=utf-8"},
      {""s, "text/plain; charset=utf-8"},
      {"\x01\x02\x03"s, "application/octet-stream"},
      {std::string(600, 'a') + "\x01"s, "text/plain; charset=utf-8"},  // beyond 512 bytes: not looked at
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(Bytes(c.data)), c.want) << ::testing::PrintToString(c.data);
}

// Keeps error lines as "msg key=value ...".
class Lines : public utilx::logx::Logger {
 public:
  void Debug(std::string_view, std::vector<utilx::logx::Arg>) override {}
  void Info(std::string_view, std::vector<utilx::logx::Arg>) override {}
  void Warn(std::string_view, std::vector<utilx::logx::Arg>) override {}
  // Declared [[noreturn]], so it must end the process rather than return.
  [[noreturn]] void Fatal(std::string_view, std::vector<utilx::logx::Arg>) override { std::abort(); }
  void Error(std::string_view msg, std::vector<utilx::logx::Arg> args) override {
    std::string line(msg);
    // The arguments arrive as a flat run of keys and values, "path", path, "err", text, and are
    // paired before printing.
    for (auto& a : utilx::logx::PairArgs(std::move(args))) line += " " + a.key + "=" + utilx::logx::ValueText(a.value);
    std::lock_guard lk(mu);
    lines.push_back(line);
  }
  // Null is enough here, since ResourceHandler calls nothing but Error on its logger.
  std::shared_ptr<Logger> With(std::vector<utilx::logx::Arg>) override { return nullptr; }
  std::shared_ptr<Logger> WithGroup(std::string) override { return nullptr; }
  void WithScope(std::string) override {}
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(ResourceHandler, ServesEmbeddedResourcesOnly) {
  // "index.html" is present on purpose: its 404 must come from the prefix check, not from a
  // missing file. The transparent std::less<> lets find take a string_view.
  static const std::map<std::string, std::string, std::less<>> files = {
      {"resources/logo.png", "\x89PNG\r\n\x1a\nrest"s}, {"resources/readme", "plain words"}, {"index.html", "<html>"}};
  std::vector<std::string> looked;
  auto log = std::make_shared<Lines>();
  ResourceHandler h(
      [&](std::string_view name) -> std::optional<std::span<const uint8_t>> {
        looked.emplace_back(name);
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return Bytes(it->second);
      },
      log);
  struct Case {
    const char* path;
    int status;
    const char* type;
    std::string body;
    bool looksUp;
  };
  // "/resources/" has the prefix, so "resources/" is looked up and missed; "/resource" lacks the
  // final slash and never reaches the lookup.
  const Case cases[] = {
      {"/resources/logo.png", 200, "image/png", "\x89PNG\r\n\x1a\nrest"s, true},
      {"/resources/readme", 200, "text/plain; charset=utf-8", "plain words", true},
      {"/resources/none.png", 404, "text/plain; charset=utf-8", "404 page not found\n", true},
      {"/resources/", 404, "text/plain; charset=utf-8", "404 page not found\n", true},
      {"/resource", 404, "text/plain; charset=utf-8", "404 page not found\n", false},
      {"/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n", false},
  };
  for (const auto& c : cases) {
    looked.clear();
    HttpResponse r = h.Handle(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_THAT(r.headers, ::testing::Contains(std::pair<std::string, std::string>("Content-Type", c.type))) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(!looked.empty(), c.looksUp) << c.path;
  }
  // Two lines for four 404 answers: the paths refused by their prefix log nothing.
  EXPECT_THAT(
      log->lines,
      ::testing::ElementsAre(
          "read embedded resource error path=/resources/none.png err=open resources/none.png: file does not exist",
          "read embedded resource error path=/resources/ err=open resources/: file does not exist"));
}

}  // namespace
}  // namespace tunivo::shell
