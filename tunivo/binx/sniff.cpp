#include "tunivo/binx/sniff.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tunivo::binx {
namespace {

using Bytes = std::string_view;

bool IsWhitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool IsTagEnd(unsigned char c) { return c == 0x20 || c == 0x3E; }
bool IsBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c; }

Bytes SkipWhitespace(Bytes d) {
  size_t i = 0;
  while (i < d.size() && IsWhitespace(static_cast<unsigned char>(d[i]))) ++i;
  return d.substr(i);
}

// A markup tag opening: the pattern (upper case, compared case-insensitively)
// after leading whitespace, followed by a tag-terminating byte.
bool MatchesTag(Bytes d, Bytes tag) {
  d = SkipWhitespace(d);
  if (d.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i)
    if (Upper(static_cast<unsigned char>(d[i])) != static_cast<unsigned char>(tag[i])) return false;
  return IsTagEnd(static_cast<unsigned char>(d[tag.size()]));
}

// A pattern with a mask: byte i matches when (d[i] & mask[i]) == pat[i].
bool MatchesMasked(Bytes d, Bytes pat, Bytes mask) {
  if (d.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i)
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(mask[i])) != static_cast<unsigned char>(pat[i]))
      return false;
  return true;
}

struct Exact {
  Bytes prefix;
  const char* type;
};

using namespace std::string_view_literals;

// Fixed signatures at offset 0, in the standard's order within each group.
constexpr std::array kExact = {
    Exact{"%PDF-"sv, "application/pdf"},
    Exact{"%!PS-Adobe-"sv, "application/postscript"},
    Exact{"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    Exact{"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    Exact{"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
    // Images.
    Exact{"\x00\x00\x01\x00"sv, "image/x-icon"},
    Exact{"\x00\x00\x02\x00"sv, "image/x-icon"},
    Exact{"BM"sv, "image/bmp"},
    Exact{"GIF87a"sv, "image/gif"},
    Exact{"GIF89a"sv, "image/gif"},
    Exact{"\x89PNG\r\n\x1A\n"sv, "image/png"},
    Exact{"\xFF\xD8\xFF"sv, "image/jpeg"},
    // Audio and video.
    Exact{".snd"sv, "audio/basic"},
    Exact{"ID3"sv, "audio/mpeg"},
    Exact{"OggS\x00"sv, "application/ogg"},
    Exact{"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    // Fonts.
    Exact{"\x00\x01\x00\x00"sv, "font/ttf"},
    Exact{"OTTO"sv, "font/otf"},
    Exact{"ttcf"sv, "font/collection"},
    Exact{"wOFF"sv, "font/woff"},
    Exact{"wOF2"sv, "font/woff2"},
    // Archives.
    Exact{"\x1F\x8B\x08"sv, "application/x-gzip"},
    Exact{"PK\x03\x04"sv, "application/zip"},
    Exact{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    Exact{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
};

// Container formats whose type sits behind a size field: RIFF and IFF.
std::optional<const char*> MatchContainer(Bytes d) {
  if (d.size() >= 12 && d.substr(0, 4) == "RIFF") {
    Bytes kind = d.substr(8, 4);
    if (kind == "AVI ") return "video/avi";
    if (kind == "WAVE") return "audio/wave";
    if (kind == "WEBP" && d.size() >= 14 && d.substr(12, 2) == "VP") return "image/webp";
  }
  if (d.size() >= 12 && d.substr(0, 4) == "FORM" && d.substr(8, 4) == "AIFF") return "audio/aiff";
  return std::nullopt;
}

uint32_t BigEndian32(Bytes d, size_t at) {
  return (uint32_t(static_cast<unsigned char>(d[at])) << 24) | (uint32_t(static_cast<unsigned char>(d[at + 1])) << 16) |
         (uint32_t(static_cast<unsigned char>(d[at + 2])) << 8) | uint32_t(static_cast<unsigned char>(d[at + 3]));
}

// An ISO base media file whose major or a compatible brand starts "mp4".
bool IsMp4(Bytes d) {
  if (d.size() < 12) return false;
  uint32_t boxSize = BigEndian32(d, 0);
  if (boxSize < 12 || d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at + 3 <= boxSize; at += 4)
    if (d.substr(at, 3) == "mp4") return true;
  return false;
}

// An EBML header whose DocType element reads "webm".
bool IsWebm(Bytes d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
    if (d.substr(i, 2) != "\x42\x82"sv) continue;
    size_t at = i + 2;
    if (at >= d.size()) return false;
    // Variable-length size: the count of leading zero bits gives its length.
    unsigned char first = static_cast<unsigned char>(d[at]);
    size_t len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    if (len > 8) return false;
    at += len;
    return d.size() >= at + 4 && d.substr(at, 4) == "webm";
  }
  return false;
}

// Embedded OpenType: a zero-masked header with "LP" at offset 34.
bool IsEot(Bytes d) {
  static constexpr char pat[36] = {};
  static constexpr auto mask = [] {
    std::array<char, 36> m{};
    m[34] = m[35] = '\xFF';
    return m;
  }();
  std::array<char, 36> want{};
  for (size_t i = 0; i < 36; ++i) want[i] = pat[i];
  want[34] = 'L';
  want[35] = 'P';
  return MatchesMasked(d, Bytes(want.data(), want.size()), Bytes(mask.data(), mask.size()));
}

constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
    "<!--"sv,
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  Bytes d = data.substr(0, kSniffLen);

  for (Bytes tag : kHtmlTags)
    if (MatchesTag(d, tag)) return "text/html; charset=utf-8";
  if (SkipWhitespace(d).starts_with("<?xml")) return "text/xml; charset=utf-8";

  for (const Exact& e : kExact)
    if (d.starts_with(e.prefix)) return e.type;
  if (auto t = MatchContainer(d)) return *t;
  if (IsMp4(d)) return "video/mp4";
  if (IsWebm(d)) return "video/webm";

  for (char c : d)
    if (IsBinary(static_cast<unsigned char>(c))) {
      // The font header pattern is only "LP" at offset 34; plain text may
      // hold that too, so it counts only for binary data.
      return IsEot(d) ? "application/vnd.ms-fontobject" : "application/octet-stream";
    }
  return "text/plain; charset=utf-8";
}

std::string DetectContentType(std::span<const std::byte> data) {
  return DetectContentType(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace tunivo::binx
