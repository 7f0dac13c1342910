/*
 * Table-driven checks of DetectContentType: a row pairs input bytes with the MIME string expected
 * back, and a loop compares the two and prints the row's name on a mismatch. The tables cover
 * binary signatures, then markup patterns, then the fallback between plain text and octet-stream.
 * A last test goes through the byte-span overload instead of the string one.
 */
#include "tunivo/binx/sniff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tunivo::binx {
namespace {

using namespace std::string_literals;

// data is a std::string so that NUL bytes count. A plain literal would be cut at its first NUL on
// conversion, so rows holding \x00 need the s suffix.
struct Case {
  const char* name;
  std::string data;
  const char* want;
};

// Also shortens a head longer than len. In the eot row 8 bytes grow to 34, which puts the "LP"
// appended afterwards at offsets 34 and 35.
std::string Pad(std::string head, size_t len, char fill = '\0') {
  head.resize(len, fill);
  return head;
}

// An "ftyp" box of the given size with a major brand and one compatible brand.
std::string Ftyp(std::string major, std::string compat) {
  // The size field 0x18 is 24: the size itself, "ftyp", major, four zero bytes, "isom" and compat,
  // 4 bytes each. It is right only for brands of four characters.
  std::string box = "\x00\x00\x00\x18"s + "ftyp" + major + "\x00\x00\x00\x00"s + "isom" + compat;
  return box + "\x00\x00\x00\x08moov"s;
}

// Near misses stand beside the hits. The "qt  " box still carries "isom", so that brand alone must
// not give video/mp4.
TEST(DetectContentType, KnownSignatures) {
  // The avi and aiff literals are split after their last hex escape because an escape swallows
  // every hex digit that follows, and the leading A would be one.
  const std::vector<Case> cases = {
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
      {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
      {"bmp", "BM\x3A\x00\x00\x00"s, "image/bmp"},
      {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cur", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"riff webp without VP chunk", "RIFF\x24\x00\x00\x00WEBPXX"s, "application/octet-stream"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi",
       "RIFF\x24\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"aiff",
       "FORM\x00\x00\x00\x20"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with tag", "ID3\x04\x00\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"au", ".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"mp4 major brand", Ftyp("mp42", "avc1"), "video/mp4"},
      {"mp4 compatible brand", Ftyp("isom", "mp41"), "video/mp4"},
      {"ftyp without mp4 brand", Ftyp("qt  ", "qt  "), "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"otf", "OTTO\x00\x0A"s, "font/otf"},
      {"ttc", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"eot", Pad("\x10\x20\x00\x00\x02\x00\x01\x00"s, 34) + "LP\x00\x00"s, "application/vnd.ms-fontobject"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"rar4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3"s, "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
}

TEST(DetectContentType, MarkupNeedsATagEndAndIgnoresCaseAndLeadingBlanks) {
  // "<abbr>" begins like the "<a" pattern, but the next byte is "b", neither a blank nor ">".
  // "<html" at the very end has no byte left to end the tag. The vertical tab is not skipped and
  // also counts as binary, hence octet-stream.
  const std::vector<Case> cases = {
      {"doctype", "<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {"lower case after blanks", " \t\r\n\x0C<html lang=en>", "text/html; charset=utf-8"},
      {"bare anchor", "<a href=x>", "text/html; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag end '>'", "<P>hello", "text/html; charset=utf-8"},
      {"longer tag name is no match", "<abbr>", "text/plain; charset=utf-8"},
      {"pattern at the very end", "<html", "text/plain; charset=utf-8"},
      {"vertical tab is no blank", "\x0B<html>", "application/octet-stream"},
      {"xml", "  <?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
      {"svg without prolog", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
}

TEST(DetectContentType, FallbacksAndTheFirst512Bytes) {
  // Offset 511 is the last byte looked at and 512 the first one ignored, so the same NUL gives
  // octet-stream in one row and text in the other. ESC counts as text, while 0x01 does not.
  const std::vector<Case> cases = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"text with tabs and line ends", "a\tb\r\nc\x1B[0m", "text/plain; charset=utf-8"},
      {"utf-8 text", "类型：反馈", "text/plain; charset=utf-8"},
      {"one NUL byte", "abc\x00"s, "application/octet-stream"},
      {"control byte", "abc\x01", "application/octet-stream"},
      {"text with LP at 34", Pad("", 34, 'x') + "LP more text", "text/plain; charset=utf-8"},
      {"binary byte past 512", Pad("", 512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
      {"binary byte at 511", Pad("", 511, 'a') + "\x00"s, "application/octet-stream"},
      {"tag after 512 blanks", Pad("", 512, ' ') + "<html>", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
}

TEST(DetectContentType, ByteSpanOverload) {
  // An array without a terminator: exactly these eight bytes reach the function, and they are
  // enough for a match.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(DetectContentType(std::as_bytes(std::span(png))), "image/png");
}

}  // namespace
}  // namespace tunivo::binx
